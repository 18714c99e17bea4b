// The self wake-up timer: its two clocks, the alarm flag and interrupt, clearing.
#include "chip_fixture.h"

namespace lpcsim::test {
namespace {

// With CLKSEL clear, the timer counts the divided IRC at 750 kHz instead of the 10 kHz low-power
// clock.
constexpr uint32_t CLKSEL = 1, ALARMFLAG = 2, CLEARCTR = 4;
constexpr uint32_t LPOSCEN = 1u << 2;
constexpr unsigned kWktIrq = 15;

class Wkt : public ChipTest {
 protected:
  // Clearing and then setting the active-low reset bit pulses the timer's reset after its clock is
  // on.
  Wkt() {
    clockOn(gate::WKT);
    clearBits(reg::PRESETCTRL, 1u << rst::WKT);
    setBits(reg::PRESETCTRL, 1u << rst::WKT);
  }
};

TEST_F(Wkt, LowPowerClockCounts10kHzExactly) {
  wr(reg::DPDCTRL, LPOSCEN);
  wr(reg::WKT_CTRL, CLKSEL);
  Ticks t0 = now();
  wr(reg::WKT_COUNT, 5000);
  // One 10 kHz period is 100 µs, or 24,000 ticks, so 4999 periods leave a count of 1 with the
  // alarm still to come.
  runUntil(t0 + 4999 * Ticks{24'000});
  EXPECT_EQ(rd(reg::WKT_COUNT), 1u);
  EXPECT_FALSE(chip.irqLine(kWktIrq));
  runUntil(t0 + 5000 * Ticks{24'000});
  EXPECT_EQ(irqRises(kWktIrq), std::vector<Ticks>{t0 + millis(500)});
  EXPECT_EQ(rd(reg::WKT_CTRL), CLKSEL | ALARMFLAG);
  EXPECT_EQ(rd(reg::WKT_COUNT), 0u);
  wr(reg::WKT_CTRL, CLKSEL | ALARMFLAG);  // write 1 to clear
  EXPECT_EQ(rd(reg::WKT_CTRL), CLKSEL);
  EXPECT_FALSE(chip.irqLine(kWktIrq));
}

TEST_F(Wkt, LowPowerClockRunsOnlyWhenThePmuEnablesIt) {
  wr(reg::WKT_CTRL, CLKSEL);
  Ticks t0 = now();
  wr(reg::WKT_COUNT, 10);
  // A second holds 10,000 periods, so a count still at 10 can only mean a stopped clock.
  runUntil(t0 + seconds(1));
  EXPECT_EQ(rd(reg::WKT_COUNT), 10u) << "no low-power oscillator, no count";
  wr(reg::DPDCTRL, LPOSCEN);
  Ticks t1 = now();
  runUntil(t1 + millis(1));
  // All 10 counts run from the enabling write: 10 x 100 µs after t1.
  EXPECT_EQ(irqRises(kWktIrq), std::vector<Ticks>{t1 + millis(1)});
}

TEST_F(Wkt, DividedIrcCounts750kHz) {
  Ticks t0 = now();
  wr(reg::WKT_COUNT, 750);
  runUntil(t0 + micros(500));
  EXPECT_EQ(rd(reg::WKT_COUNT), 375u);
  runUntil(t0 + millis(2));
  EXPECT_EQ(irqRises(kWktIrq), std::vector<Ticks>{t0 + millis(1)});
}

TEST_F(Wkt, ClearCounterStopsIt) {
  wr(reg::WKT_COUNT, 750);
  runFor(micros(100));
  wr(reg::WKT_CTRL, CLEARCTR);
  EXPECT_EQ(rd(reg::WKT_COUNT), 0u);
  EXPECT_EQ(rd(reg::WKT_CTRL), 0u) << "CLEARCTR reads 0";
  // The old count would have ended 1 ms after its write, well inside this wait.
  runFor(millis(5));
  EXPECT_TRUE(irqRises(kWktIrq).empty());
}

TEST_F(Wkt, ANewCountRestartsIt) {
  Ticks t0 = now();
  wr(reg::WKT_COUNT, 750);
  runUntil(t0 + micros(400));
  wr(reg::WKT_COUNT, 75);
  runUntil(t0 + millis(5));
  // 400 µs plus 75 counts at 750 kHz (100 µs); the single edge also shows that the first count's 1
  // ms alarm was dropped.
  EXPECT_EQ(irqRises(kWktIrq), std::vector<Ticks>{t0 + micros(500)});
}

// The IRC is off in deep-sleep and power-down, so the count clocked from it holds there and
// goes on after the wake-up.
TEST_F(Wkt, DividedIrcStopsInDeepSleepAndPowerDown) {
  for (uint32_t pm : {1u, 2u}) {
    SCOPED_TRACE(pm == 1 ? "deep-sleep" : "power-down");
    // The reset undoes the fixture's setup, so the clock gate is opened again, and old edges are
    // dropped to keep the rounds independent.
    chip.reset();
    clockOn(gate::WKT);
    irqEdges.clear();
    wr(reg::PDAWAKECFG, rd(reg::PDRUNCFG));
    wr(reg::PCON, pm);
    Ticks t0 = now();
    wr(reg::WKT_COUNT, 750);  // 1 ms
    runUntil(t0 + micros(400));
    chip.sleepEntered(true);
    runUntil(t0 + millis(10));
    EXPECT_TRUE(irqRises(kWktIrq).empty()) << "the count went on without the IRC";
    chip.sleepExited();  // woken by some other source
    Ticks woke = now();
    EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::Run);
    uint32_t left = rd(reg::WKT_COUNT);
    // 400 µs used 300 of the 750 counts; the remaining 450 take 600 µs after waking.
    EXPECT_NEAR(left, 450u, 1u);
    runUntil(woke + millis(2));
    ASSERT_EQ(irqRises(kWktIrq).size(), 1u);
    EXPECT_NEAR(static_cast<double>(irqRises(kWktIrq)[0] - woke), static_cast<double>(micros(600)), micros(2));
  }
}

}  // namespace
}  // namespace lpcsim::test
