// The state-configurable timer at its registers and pins: PWM with exact period and duty,
// match reload at the limit, up-down counting, capture of input edges, input edges as the
// clock, halt/stop/start by events, the two 16-bit halves, states, output conflicts, flags and
// the interrupt, the clock gate and the reset.
#include "chip_fixture.h"

namespace lpcsim::test {
namespace {

namespace sct {
constexpr uint32_t BASE = 0x50004000;
constexpr uint32_t CONFIG = BASE + 0x000, CTRL = BASE + 0x004, CTRL_L = BASE + 0x004, CTRL_H = BASE + 0x006,
                   LIMIT = BASE + 0x008, LIMIT_L = BASE + 0x008, LIMIT_H = BASE + 0x00A, HALT = BASE + 0x00C,
                   STOP = BASE + 0x010, START = BASE + 0x014, COUNT = BASE + 0x040, COUNT_L = BASE + 0x040,
                   COUNT_H = BASE + 0x042, STATE = BASE + 0x044, INPUT = BASE + 0x048, REGMODE = BASE + 0x04C,
                   OUTPUT = BASE + 0x050, OUTPUTDIRCTRL = BASE + 0x054, RES = BASE + 0x058, EVEN = BASE + 0x0F0,
                   EVFLAG = BASE + 0x0F4, CONEN = BASE + 0x0F8, CONFLAG = BASE + 0x0FC;
constexpr uint32_t MATCH(unsigned n) { return BASE + 0x100 + 4 * n; }
constexpr uint32_t CAP(unsigned n) { return BASE + 0x100 + 4 * n; }
constexpr uint32_t MATCHREL(unsigned n) { return BASE + 0x200 + 4 * n; }
constexpr uint32_t CAPCTRL(unsigned n) { return BASE + 0x200 + 4 * n; }
constexpr uint32_t EV_STATE(unsigned n) { return BASE + 0x300 + 8 * n; }
constexpr uint32_t EV_CTRL(unsigned n) { return BASE + 0x304 + 8 * n; }
constexpr uint32_t OUT_SET(unsigned n) { return BASE + 0x500 + 8 * n; }
constexpr uint32_t OUT_CLR(unsigned n) { return BASE + 0x504 + 8 * n; }

// CONFIG.
constexpr uint32_t UNIFY = 1u << 0, CLKMODE_INPUT = 2u << 1, CLKMODE_PRESCALED_INPUT = 1u << 1,
                   NORELOAD_L = 1u << 7, AUTOLIMIT_L = 1u << 17;
constexpr uint32_t CKSEL(unsigned n) { return n << 3; }
// CTRL halves.
constexpr uint32_t DOWN = 1u << 0, STOP_ = 1u << 1, HALT_ = 1u << 2, CLRCTR = 1u << 3, BIDIR = 1u << 4;
constexpr uint32_t PRE(unsigned n) { return n << 5; }
// EVn_CTRL.
constexpr uint32_t MATCHSEL(unsigned n) { return n; }
constexpr uint32_t HEVENT = 1u << 4, OUTSEL = 1u << 5;
constexpr uint32_t IOSEL(unsigned n) { return n << 6; }
constexpr uint32_t IO_LOW = 0u << 10, IO_RISE = 1u << 10, IO_FALL = 2u << 10, IO_HIGH = 3u << 10;
constexpr uint32_t COMB_OR = 0u << 12, COMB_MATCH = 1u << 12, COMB_IO = 2u << 12, COMB_AND = 3u << 12;
constexpr uint32_t STATELD = 1u << 14;
constexpr uint32_t STATEV(unsigned n) { return n << 15; }
}  // namespace sct

constexpr unsigned kSctClock = 8, kSctReset = 8, kSctIrq = 9;
constexpr unsigned CTIN_0 = 23, CTOUT_0 = 27;  // movable function numbers
constexpr unsigned SWCLK_OFF = 1u << 2, SWDIO_OFF = 1u << 3;

class Sct : public ChipTest {
 protected:
  Sct() {
    setBits(reg::PINENABLE0, SWCLK_OFF | SWDIO_OFF);  // PIO0_2 and PIO0_3 free
    clockOn(kSctClock);
    clearBits(reg::PRESETCTRL, 1u << kSctReset);
    setBits(reg::PRESETCTRL, 1u << kSctReset);
  }
  // A movable function to PIO0_pin (one byte of its PINASSIGN register).
  void assign(unsigned function, unsigned pin) { wr(reg::PINASSIGN(function / 4) + function % 4, pin, 1); }
  Ticks cycles(uint64_t n) const { return n * kIrcCycle; }

  // The PWM set-up of the chip layer: halted and cleared unified counter, match 0 as the
  // auto-limit (period), event 0 on match 0 sets output `out`, event `index` on match
  // `index` clears it, a conflict sets.
  void pwm(uint32_t period, unsigned index, uint32_t duty, unsigned out = 0) {
    setBits(sct::CTRL_L, sct::HALT_ | sct::CLRCTR);
    wr(sct::CONFIG, sct::UNIFY | sct::AUTOLIMIT_L);
    wr(sct::MATCH(0), 0);
    wr(sct::MATCHREL(0), period);
    wr(sct::EV_CTRL(0), sct::COMB_MATCH | sct::MATCHSEL(0));
    wr(sct::EV_STATE(0), 1);
    wr(sct::MATCH(index), duty);
    wr(sct::MATCHREL(index), duty);
    wr(sct::EV_CTRL(index), sct::COMB_MATCH | sct::MATCHSEL(index));
    wr(sct::EV_STATE(index), 1);
    wr(sct::OUT_SET(out), 1);
    wr(sct::OUT_CLR(out), 1u << index);
    wr(sct::RES, (rd(sct::RES) & ~(3u << (2 * out))) | (1u << (2 * out)));
  }
  void startL() { clearBits(sct::CTRL_L, sct::HALT_ | sct::STOP_); }

  // A signal source of the test's own on a pin.
  Net::DriverId source(unsigned pin, bool level) { return attach(pin, level ? Drive::high() : Drive::low()); }
  void set(unsigned pin, Net::DriverId id, bool level) { net(pin).drive(id, level ? Drive::high() : Drive::low(), now()); }
  // `n` pulses: high for `high` cycles, low for `low` cycles.
  void pulses(unsigned pin, Net::DriverId id, unsigned n, uint64_t high, uint64_t low) {
    for (unsigned i = 0; i < n; ++i) {
      set(pin, id, true);
      runFor(cycles(high));
      set(pin, id, false);
      runFor(cycles(low));
    }
  }

  // High times and periods of a pin from its edges, from the second rising edge on.
  struct Wave {
    std::vector<Ticks> highs, periods;
  };
  static Wave wave(const Trace& tr) {
    Wave w;
    std::vector<Ticks> rises = tr.times(true), falls = tr.times(false);
    for (size_t i = 1; i < rises.size(); ++i) w.periods.push_back(rises[i] - rises[i - 1]);
    for (Ticks r : rises)
      for (Ticks f : falls)
        if (f > r) {
          w.highs.push_back(f - r);
          break;
        }
    return w;
  }
};

TEST_F(Sct, PwmHasTheExactPeriodAndDutyOnThePin) {
  assign(CTOUT_0, 2);
  Trace tr(net(2));
  const uint32_t period = 300, duty = 120;  // counter 0..300: 301 clocks; high from 300 to 120
  pwm(period, 1, duty);
  Ticks t0 = now();
  startL();
  runFor(cycles(301 * 20 + 10));
  Wave w = wave(tr);
  ASSERT_GE(w.periods.size(), 19u);
  for (Ticks p : w.periods) EXPECT_EQ(p, cycles(period + 1));
  for (Ticks h : w.highs) EXPECT_EQ(h, cycles(duty + 1));
  // Match 0 starts at 0: the first period is set at once, then the reloaded period follows.
  ASSERT_FALSE(tr.edges().empty());
  EXPECT_EQ(tr.edges().front().when, t0);
  EXPECT_TRUE(tr.edges().front().level);
  EXPECT_EQ(chip.pinOwner(2), "CTOUT_0");
}

TEST_F(Sct, AnotherPwmIndexDrivesAnotherOutputWithTheSamePeriod) {
  assign(CTOUT_0 + 1, 3);
  Trace tr(net(3));
  pwm(99, 3, 24, 1);  // event 3 (match 3) clears output 1
  startL();
  runFor(cycles(100 * 10));
  Wave w = wave(tr);
  ASSERT_GE(w.periods.size(), 8u);
  for (Ticks p : w.periods) EXPECT_EQ(p, cycles(100));
  for (Ticks h : w.highs) EXPECT_EQ(h, cycles(25));
}

TEST_F(Sct, ANewDutyTakesEffectAtTheLimitWithoutAGlitch) {
  assign(CTOUT_0, 2);
  Trace tr(net(2));
  pwm(199, 1, 150);
  startL();
  runFor(cycles(200 * 3 + 20));  // 20 clocks into a period: before the clear at 150
  wr(sct::MATCHREL(1), 50);      // shorter duty, written mid-period
  wr(sct::MATCHREL(0), 99);      // and a shorter period
  runFor(cycles(200 + 100 * 4));
  Wave w = wave(tr);
  // Periods before the write: 200 clocks, high 151; the period in progress finishes with the
  // old values; then 100 clocks, high 51. Nothing in between.
  ASSERT_GE(w.highs.size(), 7u);
  std::vector<Ticks> expectHigh = {cycles(151), cycles(151), cycles(151), cycles(151), cycles(51), cycles(51)};
  std::vector<Ticks> expectPeriod = {cycles(200), cycles(200), cycles(200), cycles(200), cycles(100), cycles(100)};
  for (size_t i = 0; i < expectHigh.size(); ++i) EXPECT_EQ(w.highs[i], expectHigh[i]) << "pulse " << i;
  for (size_t i = 0; i < expectPeriod.size(); ++i) EXPECT_EQ(w.periods[i], expectPeriod[i]) << "period " << i;
}

TEST_F(Sct, NoReloadKeepsTheMatchValues) {
  assign(CTOUT_0, 2);
  Trace tr(net(2));
  pwm(99, 1, 30);
  startL();
  runFor(cycles(250));
  setBits(sct::CONFIG, sct::NORELOAD_L);
  wr(sct::MATCHREL(1), 60);
  runFor(cycles(500));
  for (Ticks h : wave(tr).highs) EXPECT_EQ(h, cycles(31));
  EXPECT_EQ(rd(sct::MATCH(1)), 30u);
  clearBits(sct::CONFIG, sct::NORELOAD_L);
  runFor(cycles(200));
  EXPECT_EQ(rd(sct::MATCH(1)), 60u);
  EXPECT_EQ(wave(tr).highs.back(), cycles(61));
}

TEST_F(Sct, UpDownCountingCentresThePulseAndShowsTheDirection) {
  runUntil(micros(50));  // the blank chip's boot ROM asleep: no instruction straddles the reads
  assign(CTOUT_0, 2);
  Trace tr(net(2));
  const uint32_t top = 100, at = 70;
  wr(sct::CONFIG, sct::UNIFY | sct::AUTOLIMIT_L);
  wr(sct::MATCH(0), top);
  wr(sct::MATCHREL(0), top);
  wr(sct::MATCH(1), at);
  wr(sct::MATCHREL(1), at);
  wr(sct::EV_CTRL(1), sct::COMB_MATCH | sct::MATCHSEL(1));
  wr(sct::EV_STATE(1), 1);
  wr(sct::OUT_SET(0), 1u << 1);    // match 1 counting up sets,
  wr(sct::OUTPUTDIRCTRL, 1);       // counting down it clears
  setBits(sct::CTRL_L, sct::BIDIR);
  startL();
  runFor(cycles(top + 20));
  EXPECT_EQ(rd(sct::COUNT), top - 20);
  EXPECT_TRUE(rd(sct::CTRL_L, 2) & sct::DOWN);
  runFor(cycles(2 * top * 5 - 40));
  EXPECT_FALSE(rd(sct::CTRL_L, 2) & sct::DOWN) << "counting up again";
  EXPECT_EQ(rd(sct::COUNT), 80u);
  Wave w = wave(tr);
  ASSERT_GE(w.periods.size(), 4u);
  for (Ticks p : w.periods) EXPECT_EQ(p, cycles(2 * top));
  for (Ticks h : w.highs) EXPECT_EQ(h, cycles(2 * (top - at)));
}

// A match fires in the clock in which the counter advances (or would advance) from the match
// value: the last of its PRE + 1 prescaled clocks, not the first. The period stays (LIMIT + 1)
// prescaled ticks; only the edges move, all by PRE clocks.
class SctPrescaledMatch : public Sct, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SctPrescaledMatch, AMatchFiresInTheLastPrescaledClockOfItsValue) {
  const uint32_t pre = GetParam(), p = pre + 1;
  runUntil(micros(50));  // the blank chip's boot ROM asleep: no instruction straddles the reads
  assign(CTOUT_0, 2);
  Trace tr(net(2));
  // The chip layer's set-up: the limit (match 0, setting the output) is 0 until the first limit
  // reloads it with 9; match 4 clears. So: 0, then 0 to 9 over and over.
  pwm(9, 1, 4);
  setBits(sct::CTRL_L, sct::PRE(pre));
  const Ticks t0 = now();
  startL();
  runFor(cycles(30 * p + 3));
  const std::vector<Ticks> rises = tr.times(true), falls = tr.times(false);
  ASSERT_GE(rises.size(), 3u);
  ASSERT_GE(falls.size(), 3u);
  for (uint64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(rises[k] - t0, cycles(10 * p * k + pre)) << "set in the last clock of 0 (the limit), period " << k;
    EXPECT_EQ(falls[k] - t0, cycles(10 * p * k + 5 * p + pre)) << "cleared in the last clock of 4, period " << k;
  }
  // Released at a match value, the counter compares it in that value's last prescaled clock.
  setBits(sct::CTRL_L, sct::HALT_);
  wr(sct::CTRL_L, (rd(sct::CTRL_L, 2) | sct::CLRCTR) & ~sct::STOP_, 2);
  wr(sct::COUNT, 4);
  wr(sct::OUTPUT, 1);
  const Ticks t1 = now();
  clearBits(sct::CTRL_L, sct::HALT_);
  runFor(cycles(p + 2));
  ASSERT_EQ(tr.times(false).size(), falls.size() + 1);
  EXPECT_EQ(tr.times(false).back() - t1, cycles(pre));
}
INSTANTIATE_TEST_SUITE_P(Prescalers, SctPrescaledMatch, ::testing::Values(0u, 1u, 3u, 11u),
                         [](const auto& p) { return "Pre" + std::to_string(p.param); });

// The period timer of the beat counter: a rising input edge captures the counter and restarts it.
class SctCapture : public Sct, public ::testing::WithParamInterface<bool> {};

TEST_P(SctCapture, ARisingEdgeCapturesTheClocksSinceThePreviousOne) {
  bool insync = GetParam();
  Net::DriverId sig = source(2, false);
  assign(CTIN_0, 2);
  wr(sct::CONFIG, sct::UNIFY | (insync ? 1u << 9 : 0));
  setBits(sct::REGMODE, 1);
  wr(sct::EV_CTRL(0), sct::COMB_IO | sct::IO_RISE | sct::IOSEL(0));
  wr(sct::EV_STATE(0), 3);
  wr(sct::CAPCTRL(0), 1);
  wr(sct::LIMIT_L, 1);
  wr(sct::EVEN, 1);
  startL();
  std::vector<uint32_t> caps;
  std::vector<Ticks> edges;
  IrqService handler(chip, sched, kSctIrq, [&](Ticks) {
    caps.push_back(rd(sct::CAP(0)));
    wr(sct::EVFLAG, 1);
  });
  runFor(cycles(1000));
  for (uint64_t gap : {5000u, 7000u, 123u, 40000u}) {
    set(2, sig, true);
    edges.push_back(now());
    runFor(cycles(gap / 2));
    set(2, sig, false);
    runFor(cycles(gap - gap / 2));
  }
  set(2, sig, true);
  edges.push_back(now());
  runFor(cycles(10));
  ASSERT_EQ(caps.size(), 5u);
  EXPECT_EQ(caps[1], 5000u - 1);
  EXPECT_EQ(caps[2], 7000u - 1);
  EXPECT_EQ(caps[3], 123u - 1);
  EXPECT_EQ(caps[4], 40000u - 1);
  // The event comes on the next bus clock, two more through the synchroniser.
  std::vector<Ticks> irqs = irqRises(kSctIrq);
  ASSERT_EQ(irqs.size(), 5u);
  for (size_t i = 0; i < irqs.size(); ++i) EXPECT_EQ(irqs[i] - edges[i], cycles(insync ? 3 : 1));
  EXPECT_EQ(rd(sct::INPUT) & 0x10001, 0x10001u) << "input 0 high, raw and synchronised";
}
INSTANTIATE_TEST_SUITE_P(Sync, SctCapture, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Synchronised" : "Direct"; });

// Frequency counting: the counter clocked by edges of input 0.
struct EdgeClockCase {
  const char* name;
  uint32_t config;
  uint32_t pre;
  unsigned pulses;
  uint32_t expect;
};
class SctEdgeClock : public Sct, public ::testing::WithParamInterface<EdgeClockCase> {};

TEST_P(SctEdgeClock, TheCounterCountsInputEdges) {
  const EdgeClockCase& c = GetParam();
  Net::DriverId sig = source(4, false);
  assign(CTIN_0, 4);
  wr(sct::CONFIG, c.config);
  wr(sct::CTRL_L, sct::PRE(c.pre) | sct::HALT_, 2);
  clearBits(sct::CTRL_L, sct::HALT_);
  runFor(cycles(3000));
  EXPECT_EQ(rd(sct::COUNT), 0u) << "no edges, no counts, whatever the bus clock does";
  pulses(4, sig, c.pulses, 7, 13);
  EXPECT_EQ(rd(sct::COUNT), c.expect);
  // The gate: halt, read, clear, release.
  setBits(sct::CTRL_L, sct::HALT_);
  EXPECT_EQ(rd(sct::COUNT), c.expect);
  wr(sct::COUNT, 0);
  clearBits(sct::CTRL_L, sct::HALT_);
  pulses(4, sig, 10 * (c.pre + 1), 7, 13);
  EXPECT_EQ(rd(sct::COUNT), 10u);
}
INSTANTIATE_TEST_SUITE_P(
    Modes, SctEdgeClock,
    ::testing::Values(EdgeClockCase{"InputClockRising", sct::UNIFY | sct::CLKMODE_INPUT | sct::CKSEL(0), 0, 1000, 1000},
                      EdgeClockCase{"InputClockFalling", sct::UNIFY | sct::CLKMODE_INPUT | sct::CKSEL(1), 0, 321, 321},
                      EdgeClockCase{"PrescaledByFour", sct::UNIFY | sct::CLKMODE_INPUT, 3, 1001, 250},
                      EdgeClockCase{"BusClockGatedByEdges",
                                    sct::UNIFY | sct::CLKMODE_PRESCALED_INPUT | sct::CKSEL(0) | (0xFu << 9), 0, 77,
                                    77}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Sct, TheSplitCountersRunOnTheirOwnAndEventsStopAndStartOne) {
  // The comparator ADC's set-up: H counts windows, L accumulates the input's high time.
  Net::DriverId sig = source(3, false);
  assign(CTIN_0, 3);
  for (unsigned n = 0; n < 6; ++n) wr(sct::EV_STATE(n), 3);
  wr(sct::MATCH(0) + 2, 3193, 2);
  wr(sct::MATCHREL(0) + 2, 3193, 2);
  wr(sct::EV_CTRL(0), 0x1010);  // match 0, H counter
  wr(sct::LIMIT_H, 1, 2);
  wr(sct::EVEN, 1);
  wr(sct::EV_CTRL(1), 0x2400);  // rising edge of input 0
  wr(sct::START, 2, 2);
  wr(sct::OUT_SET(0), 2);
  wr(sct::EV_CTRL(2), 0x2800);  // falling edge
  wr(sct::STOP + 0, 4, 2);
  wr(sct::OUT_CLR(0), 4);
  wr(sct::CTRL_H, 0x168, 2);
  wr(sct::CTRL_L, 0x16A, 2);
  Ticks t0 = now();
  runFor(cycles(12 * 100));
  EXPECT_EQ(rd(sct::COUNT_L, 2), 0u) << "L stays stopped until event 1";
  EXPECT_EQ(rd(sct::COUNT_H, 2), 100u);
  // Two pulses of 12 * 40 + 6 clocks: the prescaler phase carries over the stop.
  pulses(3, sig, 2, 12 * 40 + 6, 12 * 30);
  EXPECT_EQ(rd(sct::COUNT_L, 2), 81u);
  EXPECT_EQ(rd(sct::OUTPUT) & 1, 0u);
  set(3, sig, true);
  runFor(cycles(12 * 10));
  EXPECT_EQ(rd(sct::OUTPUT) & 1, 1u) << "event 1 set output 0";
  // The window event: every 3194 prescaled ticks of H, whatever L does, in the last of the 12
  // prescaled clocks of the match value.
  runUntil(t0 + cycles(12ull * 3194 + 100));
  std::vector<Ticks> irqs = irqRises(kSctIrq);
  ASSERT_GE(irqs.size(), 1u);
  EXPECT_EQ(irqs[0], t0 + cycles(12ull * 3193 + 11));
  wr(sct::EVFLAG, 0x3F);
  runUntil(t0 + cycles(12ull * 3194 * 2 + 100));
  irqs = irqRises(kSctIrq);
  ASSERT_EQ(irqs.size(), 2u);
  EXPECT_EQ(irqs[1], t0 + cycles(12ull * (3193 + 3194) + 11));
}

TEST_F(Sct, AHaltEventFreezesTheCounterUntilSoftwareReleasesIt) {
  wr(sct::CONFIG, sct::UNIFY);
  wr(sct::MATCH(2), 500);
  wr(sct::EV_CTRL(4), sct::COMB_MATCH | sct::MATCHSEL(2));
  wr(sct::EV_STATE(4), 1);
  wr(sct::HALT, 1u << 4);
  startL();
  runFor(cycles(2000));
  EXPECT_EQ(rd(sct::COUNT), 500u);
  EXPECT_TRUE(rd(sct::CTRL_L, 2) & sct::HALT_);
  wr(sct::COUNT, 1000);  // halted: the counter may be written
  EXPECT_EQ(rd(sct::COUNT), 1000u);
  clearBits(sct::CTRL_L, sct::HALT_);
  runFor(cycles(100));
  EXPECT_EQ(rd(sct::COUNT), 1100u);
  wr(sct::COUNT, 5);  // running: the write is ignored
  EXPECT_EQ(rd(sct::COUNT), 1100u);
}

// While HALT is 1, STOP is 0: setting HALT (by a write or an event) clears STOP, so a stopped
// counter that is halted runs again once the halt alone is released; one write that clears
// HALT and sets STOP leaves it stopped until a start event.
TEST_F(Sct, WhileHaltIsSetStopIsClear) {
  Net::DriverId sig = source(3, false);
  assign(CTIN_0, 3);
  wr(sct::CONFIG, sct::UNIFY);
  wr(sct::EV_CTRL(0), sct::COMB_IO | sct::IO_RISE | sct::IOSEL(0));
  wr(sct::EV_STATE(0), 1);
  auto runs = [&] {
    const uint32_t before = rd(sct::COUNT);
    runFor(cycles(50));
    return rd(sct::COUNT) != before;
  };
  wr(sct::CTRL_L, sct::HALT_ | sct::STOP_, 2);
  EXPECT_EQ(rd(sct::CTRL_L, 2) & (sct::HALT_ | sct::STOP_), sct::HALT_) << "written together, STOP reads 0";
  wr(sct::CTRL_L, sct::STOP_, 2);  // one write: out of the halt, stopped
  EXPECT_EQ(rd(sct::CTRL_L, 2) & (sct::HALT_ | sct::STOP_), sct::STOP_);
  EXPECT_FALSE(runs());
  wr(sct::START, 1);
  pulses(3, sig, 1, 10, 10);
  EXPECT_TRUE(runs()) << "the start event";
  setBits(sct::CTRL_L, sct::STOP_);
  EXPECT_FALSE(runs());
  setBits(sct::CTRL_L, sct::HALT_);  // halting the stopped counter clears STOP
  EXPECT_EQ(rd(sct::CTRL_L, 2) & sct::STOP_, 0u);
  clearBits(sct::CTRL_L, sct::HALT_);
  EXPECT_TRUE(runs()) << "released from the halt alone, it runs";
  // A halt event on a stopped counter (input events still fire while stopped) clears STOP too.
  wr(sct::START, 0);
  wr(sct::HALT, 1);
  setBits(sct::CTRL_L, sct::STOP_);
  pulses(3, sig, 1, 10, 10);
  EXPECT_EQ(rd(sct::CTRL_L, 2) & (sct::HALT_ | sct::STOP_), sct::HALT_);
  clearBits(sct::CTRL_L, sct::HALT_);
  EXPECT_TRUE(runs());
}

TEST_F(Sct, ARunningCounterRefusesWritesToCountStateMatchAndOutput) {
  wr(sct::CONFIG, sct::UNIFY);
  wr(sct::MATCH(1), 77);
  startL();
  runFor(cycles(10));
  wr(sct::MATCH(1), 5);
  wr(sct::STATE, 1);
  wr(sct::OUTPUT, 0xF);
  wr(sct::MATCHREL(1), 5);  // the reload register is there to be written while running
  EXPECT_EQ(rd(sct::MATCH(1)), 77u);
  EXPECT_EQ(rd(sct::STATE), 0u);
  EXPECT_EQ(rd(sct::OUTPUT), 0u);
  EXPECT_EQ(rd(sct::MATCHREL(1)), 5u);
  EXPECT_EQ(rd(sct::CONFLAG), 1u << 30) << "BUSERRL";
  wr(sct::CONFLAG, 1u << 30);
  EXPECT_EQ(rd(sct::CONFLAG), 0u);
  setBits(sct::CTRL_L, sct::HALT_);
  wr(sct::OUTPUT, 0xF);
  EXPECT_EQ(rd(sct::OUTPUT), 0xFu);
  EXPECT_EQ(rd(sct::CONFLAG), 0u);
}

TEST_F(Sct, StopAndStartEventsFromMatchesMakeAStopwatch) {
  // H runs freely; its match at 100 stops L, its match at 300 starts L again (in state 0).
  wr(sct::MATCH(1) + 2, 100, 2);
  wr(sct::MATCHREL(1) + 2, 100, 2);
  wr(sct::MATCH(2) + 2, 300, 2);
  wr(sct::MATCHREL(2) + 2, 300, 2);
  wr(sct::EV_CTRL(0), sct::HEVENT | sct::COMB_MATCH | sct::MATCHSEL(1));
  wr(sct::EV_CTRL(1), sct::HEVENT | sct::COMB_MATCH | sct::MATCHSEL(2));
  wr(sct::EV_STATE(0), 1);
  wr(sct::EV_STATE(1), 1);
  wr(sct::STOP, 1, 2);
  wr(sct::START, 2, 2);
  wr(sct::CTRL, 0);  // both halves running at once
  runFor(cycles(200));
  EXPECT_EQ(rd(sct::COUNT_L, 2), 100u);
  EXPECT_TRUE(rd(sct::CTRL_L, 2) & sct::STOP_);
  runFor(cycles(200));
  EXPECT_EQ(rd(sct::COUNT_L, 2), 200u) << "stopped from 100 to 300, running again for 100";
  EXPECT_EQ(rd(sct::COUNT_H, 2), 400u);
}

TEST_F(Sct, StatesDecideWhichEventsFire) {
  assign(CTOUT_0, 2);
  Trace tr(net(2));
  wr(sct::CONFIG, sct::UNIFY | sct::AUTOLIMIT_L);
  wr(sct::MATCH(0), 49);
  wr(sct::MATCHREL(0), 49);
  // Both events on match 0; event 0 only in state 0 (sets, goes to 1), event 1 only in state 1
  // (clears, back to 0): the output toggles once per period.
  wr(sct::EV_CTRL(0), sct::COMB_MATCH | sct::STATELD | sct::STATEV(1));
  wr(sct::EV_STATE(0), 1);
  wr(sct::EV_CTRL(1), sct::COMB_MATCH | sct::STATELD | sct::STATEV(0));
  wr(sct::EV_STATE(1), 2);
  wr(sct::OUT_SET(0), 1);
  wr(sct::OUT_CLR(0), 2);
  startL();
  runFor(cycles(50 * 8 + 10));
  Wave w = wave(tr);
  ASSERT_GE(w.periods.size(), 3u);
  for (Ticks p : w.periods) EXPECT_EQ(p, cycles(100));
  for (Ticks h : w.highs) EXPECT_EQ(h, cycles(50));
  EXPECT_EQ(rd(sct::EVFLAG), 3u);
  // Adding instead of loading: event 0 now adds 1 and leads to state 2, where nothing fires.
  wr(sct::EV_CTRL(0), sct::COMB_MATCH | sct::STATEV(1));
  wr(sct::EV_CTRL(1), sct::COMB_MATCH | sct::STATEV(1));
  runFor(cycles(50 * 4));
  EXPECT_EQ(rd(sct::STATE), 2u);
  size_t edges = tr.edges().size();
  runFor(cycles(50 * 4));
  EXPECT_EQ(tr.edges().size(), edges);
}

// Several events at once: the highest-numbered one that fires on a counter alone sets that
// counter's state (loading or adding its STATEV; an event with STATELD and STATEV both 0 leaves
// the state as it is, even when a lower one would change it).
constexpr uint32_t kNoEvent = 1u << 31, kLoad1 = sct::STATELD | sct::STATEV(1), kAdd1 = sct::STATEV(1);
struct StateCase {
  const char* name;
  uint32_t ev[3];    // EVn_CTRL's state part of events 0..2 on match 0, or kNoEvent
  bool split;        // event 2 on the H counter, the counters split
  uint32_t stateL, stateH;
};
class SctStates : public Sct, public ::testing::WithParamInterface<StateCase> {};

TEST_P(SctStates, TheHighestNumberedEventSetsTheState) {
  const StateCase& c = GetParam();
  wr(sct::CONFIG, c.split ? 0 : sct::UNIFY);
  if (c.split) {
    wr(sct::MATCH(0), 9, 2);
    wr(sct::MATCH(0) + 2, 9, 2);
  } else {
    wr(sct::MATCH(0), 9);
  }
  for (unsigned n = 0; n < 3; ++n) {
    if (c.ev[n] == kNoEvent) continue;
    const bool h = c.split && n == 2;
    wr(sct::EV_CTRL(n), sct::COMB_MATCH | sct::MATCHSEL(0) | (h ? sct::HEVENT : 0) | c.ev[n]);
    wr(sct::EV_STATE(n), 1);  // in state 0 only: after one change nothing fires again
  }
  clearBits(sct::CTRL_L, sct::HALT_ | sct::STOP_);
  if (c.split) clearBits(sct::CTRL_H, sct::HALT_ | sct::STOP_);
  runFor(cycles(40));
  EXPECT_NE(rd(sct::EVFLAG) & 1u, 0u);
  EXPECT_EQ(rd(sct::STATE, 2), c.stateL);
  EXPECT_EQ(rd(sct::STATE + 2, 2), c.stateH);
}
INSTANTIATE_TEST_SUITE_P(
    AtOnce, SctStates,
    ::testing::Values(StateCase{"LoadThenAdd", {kLoad1, kNoEvent, kAdd1}, false, 1, 0},
                      StateCase{"AddAndAdd", {kAdd1, kAdd1, kNoEvent}, false, 1, 0},
                      StateCase{"AddThenLoad", {kAdd1, kNoEvent, sct::STATELD | sct::STATEV(5)}, false, 5, 0},
                      StateCase{"AHigherEventWithoutAChangeLeavesIt", {kLoad1, 0, kNoEvent}, false, 0, 0},
                      StateCase{"EachCounterItsOwn", {kLoad1, 0, sct::STATELD | sct::STATEV(1)}, true, 0, 1},
                      StateCase{"LowOnLAndHighOnH", {kAdd1, kNoEvent, kLoad1}, true, 1, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// Counting down with the output's set and clear reversed (OUTPUTDIRCTRL), RES's "set" and
// "clear" are reversed with them; a toggle stays a toggle.
struct ResolveCase {
  const char* name;
  uint32_t res;      // RES for output 0
  bool reversed;     // OUTPUTDIRCTRL: reversed while L counts down
  uint32_t up, down;  // output 0 after the event counting up, then counting down
};
class SctResolve : public Sct, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(SctResolve, ASetAndAClearAtOnceCountingDown) {
  const ResolveCase& c = GetParam();
  runUntil(micros(50));  // the blank chip's boot ROM asleep: no instruction straddles the reads
  wr(sct::CONFIG, sct::UNIFY | sct::AUTOLIMIT_L);
  wr(sct::MATCH(0), 9);
  wr(sct::MATCHREL(0), 9);
  wr(sct::MATCH(1), 5);
  wr(sct::MATCHREL(1), 5);
  wr(sct::EV_CTRL(1), sct::COMB_MATCH | sct::MATCHSEL(1));  // at 5 going up (clock 5) and down (13)
  wr(sct::EV_STATE(1), 1);
  wr(sct::OUT_SET(0), 1u << 1);
  wr(sct::OUT_CLR(0), 1u << 1);
  wr(sct::RES, c.res);
  wr(sct::OUTPUTDIRCTRL, c.reversed ? 1 : 0);
  setBits(sct::CTRL_L, sct::BIDIR);
  const Ticks t0 = now();
  startL();
  runUntil(t0 + cycles(9));
  EXPECT_EQ(rd(sct::OUTPUT) & 1u, c.up);
  runUntil(t0 + cycles(17));
  EXPECT_TRUE(rd(sct::CTRL_L, 2) & sct::DOWN);
  EXPECT_EQ(rd(sct::OUTPUT) & 1u, c.down);
  EXPECT_EQ(rd(sct::CONFLAG) & 1u, c.res == 0 ? 1u : 0u);
}
INSTANTIATE_TEST_SUITE_P(
    Down, SctResolve,
    ::testing::Values(ResolveCase{"SetReversedClears", 1, true, 1, 0}, ResolveCase{"ClearReversedSets", 2, true, 0, 1},
                      ResolveCase{"ToggleToggles", 3, true, 1, 0}, ResolveCase{"NoChangeIsFlagged", 0, true, 0, 0},
                      ResolveCase{"SetNotReversedSets", 1, false, 1, 1},
                      ResolveCase{"ClearNotReversedClears", 2, false, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Sct, ASetAndAClearAtOnceAreResolvedPerOutput) {
  wr(sct::CONFIG, sct::UNIFY | sct::AUTOLIMIT_L);
  wr(sct::MATCH(0), 9);
  wr(sct::MATCHREL(0), 9);
  wr(sct::EV_CTRL(0), sct::COMB_MATCH);
  wr(sct::EV_STATE(0), 1);
  for (unsigned j = 0; j < 4; ++j) {
    wr(sct::OUT_SET(j), 1);
    wr(sct::OUT_CLR(j), 1);
  }
  wr(sct::RES, 0b11100100);  // out 0 no change, 1 set, 2 clear, 3 toggle
  wr(sct::OUTPUT, 0b0100);
  wr(sct::CONEN, 1);
  assign(CTOUT_0 + 3, 4);
  startL();
  runFor(cycles(10) + 1);
  EXPECT_EQ(rd(sct::OUTPUT), 0b1010u);
  EXPECT_TRUE(net(4).level()) << "output 3 toggled on its pin";
  EXPECT_EQ(rd(sct::CONFLAG) & 0xF, 1u) << "the no-change conflict is flagged";
  EXPECT_TRUE(chip.irqLine(kSctIrq)) << "CONEN passes it to the interrupt";
  runFor(cycles(10));
  EXPECT_EQ(rd(sct::OUTPUT), 0b0010u) << "only the toggle changes again";
  wr(sct::CONEN, 0);
  EXPECT_FALSE(chip.irqLine(kSctIrq));
  wr(sct::CONFLAG, 1);
  EXPECT_EQ(rd(sct::CONFLAG) & 0xF, 0u);
}

TEST_F(Sct, EventFlagsAreSetAlwaysAndInterruptOnlyWhenEnabled) {
  wr(sct::CONFIG, sct::UNIFY | sct::AUTOLIMIT_L);
  wr(sct::MATCH(0), 99);
  wr(sct::MATCH(1), 10);
  wr(sct::MATCHREL(0), 99);
  wr(sct::MATCHREL(1), 10);
  wr(sct::EV_CTRL(0), sct::COMB_MATCH | sct::MATCHSEL(0));
  wr(sct::EV_CTRL(1), sct::COMB_MATCH | sct::MATCHSEL(1));
  wr(sct::EV_STATE(0), 1);
  wr(sct::EV_STATE(1), 1);
  wr(sct::EVEN, 2);
  Ticks t0 = now();
  startL();
  runFor(cycles(50));
  EXPECT_EQ(rd(sct::EVFLAG), 2u);
  EXPECT_TRUE(chip.irqLine(kSctIrq));
  ASSERT_EQ(irqRises(kSctIrq).size(), 1u);
  EXPECT_EQ(irqRises(kSctIrq)[0], t0 + cycles(10));
  runFor(cycles(60));
  EXPECT_EQ(rd(sct::EVFLAG), 3u) << "event 0 flagged, not enabled";
  wr(sct::EVFLAG, 2);
  EXPECT_EQ(rd(sct::EVFLAG), 1u);
  EXPECT_FALSE(chip.irqLine(kSctIrq));
  wr(sct::EVEN, 3);
  EXPECT_TRUE(chip.irqLine(kSctIrq)) << "a pending flag interrupts once enabled";
}

TEST_F(Sct, AnEventOnAnOutputEdgeFollowsOneClockLater) {
  // Event 0 (match 0 at 20) sets output 0; event 1 on the rise of output 0 captures the
  // counter: it fires on the next clock.
  wr(sct::CONFIG, sct::UNIFY);
  wr(sct::MATCH(0), 20);
  wr(sct::EV_CTRL(0), sct::COMB_MATCH);
  wr(sct::EV_STATE(0), 1);
  wr(sct::OUT_SET(0), 1);
  setBits(sct::REGMODE, 1u << 3);
  wr(sct::CAPCTRL(3), 2);
  wr(sct::EV_CTRL(1), sct::COMB_IO | sct::OUTSEL | sct::IOSEL(0) | sct::IO_RISE);
  wr(sct::EV_STATE(1), 1);
  startL();
  runFor(cycles(100));
  EXPECT_EQ(rd(sct::CAP(3)), 21u);
  EXPECT_EQ(rd(sct::EVFLAG), 3u);
}

TEST_F(Sct, ALevelConditionAndAMatchMustHoldTogether) {
  Net::DriverId sig = source(1, false);
  assign(CTIN_0 + 1, 1);  // CTIN_1 on PIO0_1
  wr(sct::CONFIG, sct::UNIFY | sct::AUTOLIMIT_L);
  wr(sct::MATCH(0), 99);
  wr(sct::MATCHREL(0), 99);
  wr(sct::MATCH(1), 50);
  wr(sct::MATCHREL(1), 50);
  wr(sct::EV_CTRL(2), sct::COMB_AND | sct::MATCHSEL(1) | sct::IOSEL(1) | sct::IO_HIGH);
  wr(sct::EV_STATE(2), 1);
  startL();
  runFor(cycles(300));
  EXPECT_EQ(rd(sct::EVFLAG), 0u) << "input low: the match alone does not fire";
  set(1, sig, true);
  runFor(cycles(100));
  EXPECT_EQ(rd(sct::EVFLAG), 4u);
}

TEST_F(Sct, AnOrEventFiresOnEitherConditionAndALowLevelHalts) {
  Net::DriverId in1 = source(1, true), in2 = source(4, true);
  assign(CTIN_0 + 1, 1);
  assign(CTIN_0 + 2, 4);
  wr(sct::CONFIG, sct::UNIFY | sct::AUTOLIMIT_L);
  wr(sct::MATCH(0), 999);
  wr(sct::MATCHREL(0), 999);
  wr(sct::MATCH(1), 100);
  wr(sct::MATCHREL(1), 100);
  wr(sct::EV_CTRL(0), sct::COMB_OR | sct::MATCHSEL(1) | sct::IOSEL(1) | sct::IO_FALL);
  wr(sct::EV_STATE(0), 1);
  wr(sct::EVEN, 1);
  wr(sct::EV_CTRL(1), sct::COMB_IO | sct::IOSEL(2) | sct::IO_LOW);
  wr(sct::EV_STATE(1), 1);
  wr(sct::HALT, 2);
  IrqService handler(chip, sched, kSctIrq, [&](Ticks) { wr(sct::EVFLAG, 1); });
  runFor(cycles(10));  // the synchronisers see the inputs high
  Ticks t0 = now();
  startL();
  runFor(cycles(1500));
  set(1, in1, false);
  Ticks fall = now();
  runFor(cycles(700));
  std::vector<Ticks> irqs = irqRises(kSctIrq);
  ASSERT_EQ(irqs.size(), 4u);
  EXPECT_EQ(irqs[0], t0 + cycles(100)) << "match";
  EXPECT_EQ(irqs[1], t0 + cycles(1100)) << "match, next period";
  EXPECT_EQ(irqs[2], fall + cycles(1)) << "input edge";
  EXPECT_EQ(irqs[3], t0 + cycles(2100)) << "match again";
  set(4, in2, false);
  runFor(cycles(5));
  uint32_t held = rd(sct::COUNT);
  EXPECT_TRUE(rd(sct::CTRL_L, 2) & sct::HALT_);
  runFor(cycles(1000));
  EXPECT_EQ(rd(sct::COUNT), held) << "halted by the low level";
}

TEST_F(Sct, TheClockGateFreezesTheTimerAndTheResetClearsIt) {
  assign(CTOUT_0, 2);
  wr(sct::CONFIG, sct::UNIFY);
  wr(sct::OUTPUT, 1);
  EXPECT_TRUE(net(2).level());
  startL();
  runFor(cycles(1000));
  clearBits(reg::SYSAHBCLKCTRL, 1u << kSctClock);
  EXPECT_EQ(rd(sct::COUNT), 0u) << "no clock: reads 0";
  wr(sct::CONFIG, 0);           // ignored
  runFor(cycles(5000));
  setBits(reg::SYSAHBCLKCTRL, 1u << kSctClock);
  EXPECT_EQ(rd(sct::COUNT), 1000u) << "the counter stood still while its clock was off";
  EXPECT_EQ(rd(sct::CONFIG), sct::UNIFY);
  runFor(cycles(10));
  EXPECT_EQ(rd(sct::COUNT), 1010u);

  clearBits(reg::PRESETCTRL, 1u << kSctReset);
  wr(sct::CONFIG, sct::UNIFY);  // held in reset: ignored
  setBits(reg::PRESETCTRL, 1u << kSctReset);
  EXPECT_EQ(rd(sct::CONFIG), 0x1E00u);
  EXPECT_EQ(rd(sct::CTRL), 0x00040004u);
  EXPECT_EQ(rd(sct::COUNT), 0u);
  EXPECT_EQ(rd(sct::OUTPUT), 0u);
  EXPECT_FALSE(net(2).level()) << "the output pin returns low";
  runFor(cycles(100));
  EXPECT_EQ(rd(sct::COUNT), 0u) << "halted after reset";
}

TEST_F(Sct, TheCounterFollowsAChangeOfTheSystemClock) {
  const uint32_t match = 100'000;
  wr(sct::CONFIG, sct::UNIFY);
  wr(sct::MATCH(0), match);
  wr(sct::EV_CTRL(0), sct::COMB_MATCH);
  wr(sct::EV_STATE(0), 1);
  wr(sct::EVEN, 1);
  startL();
  clockTo30MHz();  // counts on at 12 MHz while the PLL locks, then at 30 MHz
  Ticks switched = now();
  uint32_t counted = rd(sct::COUNT);
  ASSERT_GT(counted, 0u);
  ASSERT_LT(counted, match);
  runFor(millis(10));
  ASSERT_EQ(irqRises(kSctIrq).size(), 1u);
  EXPECT_EQ(irqRises(kSctIrq)[0], switched + Ticks{match - counted} * 8);
}

}  // namespace
}  // namespace lpcsim::test
