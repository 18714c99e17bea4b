// The self wake-up timer: its two clocks, the alarm flag and interrupt, clearing.
#include "chip_fixture.h"

namespace lpcsim::test {
namespace {

constexpr uint32_t CLKSEL = 1, ALARMFLAG = 2, CLEARCTR = 4;
constexpr uint32_t LPOSCEN = 1u << 2;
constexpr unsigned kWktIrq = 15;

class Wkt : public ChipTest {
 protected:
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
  runUntil(t0 + seconds(1));
  EXPECT_EQ(rd(reg::WKT_COUNT), 10u) << "no low-power oscillator, no count";
  wr(reg::DPDCTRL, LPOSCEN);
  Ticks t1 = now();
  runUntil(t1 + millis(1));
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
  runFor(millis(5));
  EXPECT_TRUE(irqRises(kWktIrq).empty());
}

TEST_F(Wkt, ANewCountRestartsIt) {
  Ticks t0 = now();
  wr(reg::WKT_COUNT, 750);
  runUntil(t0 + micros(400));
  wr(reg::WKT_COUNT, 75);
  runUntil(t0 + millis(5));
  EXPECT_EQ(irqRises(kWktIrq), std::vector<Ticks>{t0 + micros(500)});
}

}  // namespace
}  // namespace lpcsim::test
