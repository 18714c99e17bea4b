#include "chip/mrt.h"

#include "chip/context.h"

namespace lpcsim {

namespace {
constexpr uint32_t INTFLAG = 1u << 0, RUN = 1u << 1;
constexpr uint32_t LOAD = 1u << 31, IVALUE = 0x7FFFFFFF;
}  // namespace

Mrt::Mrt(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  RegisterMap& r = regs();
  for (unsigned n = 0; n < kChannels; ++n) {
    std::string i = std::to_string(n);
    uint32_t base = 0x10 * n;
    Channel& c = ch_[n];
    // INTVAL reads back IVALUE; LOAD is write-only.
    c.intval = &r.define(base + 0x0, "INTVAL" + i, 0)
                    .onRead([](uint32_t v) { return v & IVALUE; })
                    .steady()
                    .onWrite([this, n](const Register::Write& w) { writeIntval(n, w.value); });
    r.define(base + 0x4, "TIMER" + i, IVALUE, Access::RO).onRead([this, n](uint32_t) { return timer(n); });
    c.ctrl = &r.define(base + 0x8, "CTRL" + i, 0).mask(0x7).onWrite([this](const Register::Write&) {
      updateIrq(now());
    });
    c.stat = &r.define(base + 0xC, "STAT" + i, 0, Access::W1C)
                  .mask(INTFLAG)
                  .onRead([this, n](uint32_t v) { return (v & INTFLAG) | (ch_[n].running ? RUN : 0); })
                  .steady()
                  .onWrite([this](const Register::Write&) { updateIrq(now()); });
    c.expiry = &addEvent("ch" + i, [this, n](Ticks when) { expire(n, when); });
  }
  // Lowest idle channel (neither running nor flagged) in bits 7:4; 4 when none is idle.
  r.define(0xF4, "IDLE_CH", 0, Access::RO).onRead([this](uint32_t) {
    unsigned n = 0;
    while (n < kChannels && (ch_[n].running || ch_[n].stat->bit(0))) ++n;
    return uint32_t{n} << 4;
  }).steady();
  r.define(0xF8, "IRQ_FLAG", 0, Access::W1C)
      .mask(0xF)
      .onRead([this](uint32_t) {
        uint32_t f = 0;
        for (unsigned n = 0; n < kChannels; ++n) f |= uint32_t{ch_[n].stat->bit(0)} << n;
        return f;
      })
      .steady()
      .onWrite([this](const Register::Write& w) {
        for (unsigned n = 0; n < kChannels; ++n)
          if ((w.written >> n) & 1u) ch_[n].stat->setBits(INTFLAG, false);
        updateIrq(now());
      });
  chip.onClockChange([this](Ticks when) { clockChanged(when); });
}

// Peripheral::reset has already cancelled the expiry events and reset the registers, so updateIrq
// finds no flag set and drops the line if it was high.
void Mrt::onReset() {
  for (Channel& c : ch_) {
    c.running = false;
    c.reloadPending = false;
    c.interval = c.reload = 0;
  }
  updateIrq(now());
}

void Mrt::writeIntval(unsigned n, uint32_t v) {
  Channel& c = ch_[n];
  uint32_t value = v & IVALUE;
  // The bus write stored LOAD along with the count; only the 31 count bits are kept.
  c.intval->set(value);
  if (!c.running) {
    if (value != 0) start(n, value, chip_.sysclk.cyclesAt(now()));
    return;
  }
  if (v & LOAD) {
    c.reloadPending = false;
    if (value == 0) {
      c.running = false;  // stopped at once, no interrupt
      chip_.sched.cancel(*c.expiry);
    } else {
      start(n, value, chip_.sysclk.cyclesAt(now()));
    }
    return;
  }
  // Without LOAD a running repeat channel takes the value at the end of the interval (0: it
  // stops there, with its interrupt); a one-shot count just runs out.
  if (mode(n) == kRepeat) {
    c.reloadPending = true;
    c.reload = value;
  }
}

void Mrt::start(unsigned n, uint32_t interval, uint64_t cycle) {
  Channel& c = ch_[n];
  c.running = true;
  c.start = cycle;
  c.interval = interval;
  c.reloadPending = false;
  arm(n);
  // The write that starts a bus-stall count does not complete until the count has run out and
  // the MRT has let the bus go: INTVAL + 3 clocks in all.
  if (mode(n) == kBusStall && c.expiry->armed())
    chip_.cpu.stallUntil(chip_.sysclk.timeOf(c.start + c.interval + kStallRelease));
}

// The sum is a 64-bit cycle number, so it does not wrap at 32 bits: a start at cycle 1000 with
// interval 500 is due at the time of cycle 1500.
void Mrt::arm(unsigned n) {
  Channel& c = ch_[n];
  Ticks t = chip_.sysclk.timeOf(c.start + c.interval);
  if (t == kNever) chip_.sched.cancel(*c.expiry);  // the clock is stopped: the count waits
  else schedule(*c.expiry, t);
}

void Mrt::expire(unsigned n, Ticks when) {
  (void)when;
  Channel& c = ch_[n];
  // A bus-stall count ends in the core going on, not in an interrupt: it sets no flag.
  if (mode(n) != kBusStall) c.stat->setBits(INTFLAG, true);
  if (mode(n) == kRepeat) {
    uint64_t next = c.start + c.interval;
    if (c.reloadPending) {
      c.reloadPending = false;
      c.interval = c.reload;
    }
    if (c.interval == 0) {
      c.running = false;
    } else {
      c.start = next;
      arm(n);
    }
  } else {
    c.running = false;
  }
  updateIrq(when);
}

bool Mrt::readCountsDown(uint32_t offset, unsigned size) const {
  const unsigned n = offset / 0x10;
  return size == 4 && n < kChannels && offset % 0x10 == 0x4 && ch_[n].running;
}

// The reading starts one below the interval: with interval 5 it gives 4, 3, 2, 1, 0 over five
// cycles, and stays 0 until expire has run. An idle channel reads all ones in its 31 bits.
uint32_t Mrt::timer(unsigned n) const {
  const Channel& c = ch_[n];
  if (!c.running) return IVALUE;
  uint64_t cycle = chip_.sysclk.cyclesAt(now());
  uint64_t elapsed = cycle > c.start ? cycle - c.start : 0;
  if (elapsed >= c.interval) return 0;
  return static_cast<uint32_t>(c.interval - 1 - elapsed);
}

// The channels share one line, so clearing one flag leaves it high while another enabled channel
// is still flagged. Only changes of level are passed on.
void Mrt::updateIrq(Ticks when) {
  bool level = false;
  for (const Channel& c : ch_) level = level || (c.stat->bit(0) && c.ctrl->bit(0));
  if (level == irq_) return;
  irq_ = level;
  driveIrq(level, when);
}

// Start and interval are in cycles and stay valid across a clock change; only the time at which
// the final cycle falls has to be worked out again.
void Mrt::clockChanged(Ticks when) {
  (void)when;
  for (unsigned n = 0; n < kChannels; ++n)
    if (ch_[n].running) arm(n);
}

}  // namespace lpcsim
