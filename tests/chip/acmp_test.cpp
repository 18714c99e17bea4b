// The analog comparator at its registers and pins: input selection, the voltage ladder,
// hysteresis, edge detection and its interrupt, power and clock, and ACMP_O on a pin read back
// by the SCT through CTIN_0.
#include "chip_fixture.h"

namespace lpcsim::test {
namespace {

namespace acmp {
constexpr uint32_t BASE = 0x40024000;
constexpr uint32_t CTRL = BASE + 0x0, LAD = BASE + 0x4;
constexpr uint32_t EDGE_FALLING = 0u << 3, EDGE_RISING = 1u << 3, EDGE_BOTH = 2u << 3;
constexpr uint32_t VP(unsigned n) { return n << 8; }
constexpr uint32_t VM(unsigned n) { return n << 11; }
constexpr unsigned LADDER = 0, I1 = 1, I2 = 2, BANDGAP = 6;
constexpr uint32_t EDGECLR = 1u << 20, COMPSTAT = 1u << 21, COMPEDGE = 1u << 23;
constexpr uint32_t HYS(unsigned n) { return n << 25; }
constexpr uint32_t LADEN = 1u << 0, LADREF_VDDCMP = 1u << 6;
constexpr uint32_t LADSEL(unsigned n) { return n << 1; }
}  // namespace acmp

constexpr unsigned kAcmpClock = 19, kAcmpReset = 12, kAcmpIrq = 11, ACMP_PD = 15;
constexpr unsigned ACMP_I1_OFF = 1u << 0, ACMP_I2_OFF = 1u << 1, SWCLK_OFF = 1u << 2, SWDIO_OFF = 1u << 3;
constexpr double kVdd = 3.3;

class Acmp : public ChipTest {
 protected:
  Acmp() {
    clockOn(gate::IOCON);
    wr(reg::IOCON_PIO[0], 0x80);  // no pull resistors on the analog inputs
    wr(reg::IOCON_PIO[1], 0x80);
    // The comparator as the chip layer starts it: powered, clocked, out of reset.
    clearBits(reg::PDRUNCFG, 1u << ACMP_PD);
    clockOn(kAcmpClock);
    clearBits(reg::PRESETCTRL, 1u << kAcmpReset);
    setBits(reg::PRESETCTRL, 1u << kAcmpReset);
    clearBits(reg::PINENABLE0, ACMP_I1_OFF | ACMP_I2_OFF);
    in1 = attach(0, Drive::source(0.0, 1000.0), "sensor");
    in2 = attach(1, Drive::source(0.0, 1000.0), "reference");
  }
  void volts(unsigned pin, double v) { net(pin).drive(pin == 0 ? in1 : in2, Drive::source(v, 1000.0), now()); }
  bool out() { return rd(acmp::CTRL) & acmp::COMPSTAT; }
  void assign(unsigned function, unsigned pin) { wr(reg::PINASSIGN(function / 4) + function % 4, pin, 1); }

  Net::DriverId in1 = 0, in2 = 0;
};

struct SelectCase {
  const char* name;
  unsigned vp, vm;
  double i1, i2;
  uint32_t lad;
  bool expect;
};
class AcmpSelect : public Acmp, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(AcmpSelect, TheOutputSaysWhetherThePositiveInputIsAbove) {
  const SelectCase& c = GetParam();
  volts(0, c.i1);
  volts(1, c.i2);
  wr(acmp::LAD, c.lad);
  wr(acmp::CTRL, acmp::VP(c.vp) | acmp::VM(c.vm));
  EXPECT_EQ(out(), c.expect);
}
INSTANTIATE_TEST_SUITE_P(
    Inputs, AcmpSelect,
    ::testing::Values(
        SelectCase{"I1AboveI2", acmp::I1, acmp::I2, 1.5, 1.4, 0, true},
        SelectCase{"I1BelowI2", acmp::I1, acmp::I2, 1.4, 1.5, 0, false},
        SelectCase{"I2AboveI1", acmp::I2, acmp::I1, 1.4, 1.5, 0, true},
        SelectCase{"I1AboveBandgap", acmp::I1, acmp::BANDGAP, 0.95, 3.0, 0, true},
        SelectCase{"I1BelowBandgap", acmp::I1, acmp::BANDGAP, 0.85, 0.0, 0, false},
        SelectCase{"BandgapAboveI2", acmp::BANDGAP, acmp::I2, 3.0, 0.85, 0, true},
        SelectCase{"LadderAboveI1", acmp::LADDER, acmp::I1, 1.5, 0.0, acmp::LADEN | acmp::LADSEL(15), true},
        SelectCase{"LadderBelowI1", acmp::LADDER, acmp::I1, 1.65, 0.0, acmp::LADEN | acmp::LADSEL(15), false},
        SelectCase{"LadderOffIsZero", acmp::I1, acmp::LADDER, 0.01, 0.0, acmp::LADSEL(31), true},
        SelectCase{"LadderOnVddcmpHasNoReference", acmp::I1, acmp::LADDER, 0.01, 0.0,
                   acmp::LADEN | acmp::LADSEL(31) | acmp::LADREF_VDDCMP, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Acmp, EachLadderStepIsAThirtyFirstOfTheSupply) {
  wr(acmp::CTRL, acmp::VP(acmp::I1) | acmp::VM(acmp::LADDER));
  for (unsigned step : {0u, 1u, 7u, 15u, 20u, 30u, 31u}) {
    wr(acmp::LAD, acmp::LADEN | acmp::LADSEL(step));
    double threshold = kVdd * step / 31.0;
    volts(0, threshold + 0.002);
    EXPECT_TRUE(out()) << "step " << step << ", 2 mV above";
    volts(0, threshold - 0.002);
    EXPECT_FALSE(out()) << "step " << step << ", 2 mV below";
  }
}

class AcmpHysteresis : public Acmp, public ::testing::WithParamInterface<unsigned> {};

// The trip points sit HYS either side of the other input: the output rises once the positive
// input is HYS above it and falls once it is HYS below (a band 2 HYS wide).
TEST_P(AcmpHysteresis, TheOutputSwitchesOnlyOnceTheDifferenceExceedsHys) {
  const unsigned field = GetParam();
  const double hys = field == 0 ? 0.0 : 0.005 * (1u << (field - 1));
  const double threshold = 0.9;
  wr(acmp::CTRL, acmp::VP(acmp::I1) | acmp::VM(acmp::BANDGAP) | acmp::HYS(field));
  volts(0, 0.5);
  ASSERT_FALSE(out());
  // Rising: nothing until HYS above the threshold (past half of it too).
  if (hys > 0) {
    volts(0, threshold + hys / 2 + 0.001);
    EXPECT_FALSE(out()) << "half the hysteresis above: still low";
    volts(0, threshold + hys - 0.001);
    EXPECT_FALSE(out()) << "just inside the band going up";
  }
  volts(0, threshold + hys + 0.001);
  EXPECT_TRUE(out());
  // Falling: it stays high through the band.
  if (hys > 0) {
    volts(0, threshold - hys / 2 - 0.001);
    EXPECT_TRUE(out()) << "half the hysteresis below: still high";
    volts(0, threshold - hys + 0.001);
    EXPECT_TRUE(out()) << "just inside the band going down";
  }
  volts(0, threshold - hys - 0.001);
  EXPECT_FALSE(out());
}
INSTANTIATE_TEST_SUITE_P(Widths, AcmpHysteresis, ::testing::Values(0u, 1u, 2u, 3u),
                         [](const auto& p) { return "HYS" + std::to_string(p.param); });

struct EdgeCase {
  const char* name;
  uint32_t edgesel;
  bool onRise, onFall;
};
class AcmpEdge : public Acmp, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(AcmpEdge, TheSelectedEdgeSetsCompedgeAndInterrupts) {
  const EdgeCase& c = GetParam();
  const uint32_t ctrl = acmp::VP(acmp::I1) | acmp::VM(acmp::BANDGAP) | c.edgesel;
  wr(acmp::CTRL, ctrl);
  runFor(micros(10));
  volts(0, 1.2);
  Ticks rise = now();
  EXPECT_EQ(bool(rd(acmp::CTRL) & acmp::COMPEDGE), c.onRise);
  EXPECT_EQ(chip.irqLine(kAcmpIrq), c.onRise);
  if (c.onRise) {
    ASSERT_FALSE(irqRises(kAcmpIrq).empty());
    EXPECT_EQ(irqRises(kAcmpIrq).back(), rise);
  }
  // EDGECLR toggled: cleared, and held clear while the bit is 1.
  wr(acmp::CTRL, ctrl | acmp::EDGECLR);
  EXPECT_FALSE(rd(acmp::CTRL) & acmp::COMPEDGE);
  EXPECT_FALSE(chip.irqLine(kAcmpIrq));
  wr(acmp::CTRL, ctrl);
  runFor(micros(10));
  volts(0, 0.3);
  EXPECT_EQ(bool(rd(acmp::CTRL) & acmp::COMPEDGE), c.onFall);
  EXPECT_EQ(chip.irqLine(kAcmpIrq), c.onFall);
}
INSTANTIATE_TEST_SUITE_P(Edges, AcmpEdge,
                         ::testing::Values(EdgeCase{"Falling", acmp::EDGE_FALLING, false, true},
                                           EdgeCase{"Rising", acmp::EDGE_RISING, true, false},
                                           EdgeCase{"Both", acmp::EDGE_BOTH, true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Acmp, AnInputPinReachesTheComparatorOnlyWithItsFixedFunction) {
  wr(acmp::CTRL, acmp::VP(acmp::I1) | acmp::VM(acmp::BANDGAP));
  volts(0, 2.0);
  EXPECT_TRUE(out());
  EXPECT_EQ(chip.pinOwner(0), "ACMP_I1");
  // With the analog function on, GPIO cannot drive the pin.
  wr(reg::DIR0, 1);
  wr(reg::CLR0, 1);
  EXPECT_EQ(net(0).driveOf(0), Drive::off());
  EXPECT_NEAR(net(0).voltage(), 2.0, 1e-9);
  setBits(reg::PINENABLE0, ACMP_I1_OFF);
  EXPECT_FALSE(out()) << "ACMP_I1 released: the comparator no longer sees PIO0_0";
  EXPECT_EQ(net(0).driveOf(0), Drive::low()) << "and GPIO drives the pin again";
}

TEST_F(Acmp, PoweredDownItOutputsZeroAndItsRegisterClockOnlyGatesTheBus) {
  assign(33, 4);  // ACMP_O on PIO0_4
  wr(acmp::CTRL, acmp::VP(acmp::I1) | acmp::VM(acmp::BANDGAP));
  volts(0, 2.0);
  EXPECT_TRUE(net(4).level());
  // Register clock off: reads 0, but it still compares and drives ACMP_O.
  clearBits(reg::SYSAHBCLKCTRL, 1u << kAcmpClock);
  EXPECT_EQ(rd(acmp::CTRL), 0u);
  volts(0, 0.2);
  EXPECT_FALSE(net(4).level());
  volts(0, 2.0);
  EXPECT_TRUE(net(4).level());
  clockOn(kAcmpClock);
  setBits(reg::PDRUNCFG, 1u << ACMP_PD);
  EXPECT_FALSE(out());
  EXPECT_FALSE(net(4).level()) << "powered down";
  clearBits(reg::PDRUNCFG, 1u << ACMP_PD);
  EXPECT_TRUE(out());
  // The reset line returns the registers to 0 (inputs: the ladder, off, against itself).
  clearBits(reg::PRESETCTRL, 1u << kAcmpReset);
  setBits(reg::PRESETCTRL, 1u << kAcmpReset);
  EXPECT_EQ(rd(acmp::CTRL), 0u);
  EXPECT_EQ(rd(acmp::LAD), 0u);
}

TEST_F(Acmp, TheSctReadsTheComparatorBackThroughCtin0OnTheSamePin) {
  // The beat counter's wiring: ACMP_O and CTIN_0 on PIO0_2; the SCT captures the clocks
  // between rising edges of the comparator output.
  setBits(reg::PINENABLE0, SWCLK_OFF | SWDIO_OFF);
  assign(33, 2);  // ACMP_O
  assign(23, 2);  // CTIN_0
  EXPECT_EQ(chip.pinOwner(2), "ACMP_O");
  wr(acmp::LAD, acmp::LADEN | acmp::LADSEL(20));  // 20 / 31 of the supply: 2.129 V
  wr(acmp::CTRL, acmp::VP(acmp::I1) | acmp::VM(acmp::LADDER) | acmp::HYS(2));
  constexpr uint32_t SCT = 0x50004000;
  clockOn(8);
  clearBits(reg::PRESETCTRL, 1u << 8);
  setBits(reg::PRESETCTRL, 1u << 8);
  wr(SCT + 0x000, 1);             // CONFIG: unified, bus clock, inputs not synchronised
  wr(SCT + 0x04C, 1);             // REGMODE: register 0 captures
  wr(SCT + 0x304, 0x2400);        // EV0_CTRL: rising edge of input 0
  wr(SCT + 0x300, 3);             // EV0_STATE
  wr(SCT + 0x200, 1);             // CAPCTRL0: event 0
  wr(SCT + 0x008, 1);             // LIMIT: event 0 restarts the counter
  wr(SCT + 0x0F0, 1);             // EVEN
  wr(SCT + 0x004, rd(SCT + 0x004) & 0x1FFF1FFB);
  std::vector<uint32_t> caps;
  IrqService handler(chip, sched, 9, [&](Ticks) {
    caps.push_back(rd(SCT + 0x100));
    wr(SCT + 0x0F4, 1);
  });
  Trace pin(net(2));
  // A pulse train on PIO0_0: 2.5 V beats (above the threshold), 1.0 V between them, with
  // ripple inside the hysteresis band around each crossing.
  const uint64_t beat = 1'200'000;  // IRC clocks: 0.1 s
  for (int i = 0; i < 4; ++i) {
    volts(0, 2.5);
    runFor(millis(20));
    volts(0, 2.127);  // within 5 mV below the threshold: stays high
    runFor(millis(1));
    volts(0, 1.0);
    runFor(millis(100) - millis(21));
  }
  ASSERT_EQ(caps.size(), 4u);
  for (size_t i = 1; i < caps.size(); ++i) EXPECT_EQ(caps[i], beat - 1) << "beat " << i;
  EXPECT_EQ(pin.times(true).size(), 4u) << "one rising edge per beat on the pin";
  EXPECT_EQ(pin.times(false).size(), 4u);
}

TEST_F(Acmp, TheSctMeasuresTheComparatorsHighTimePerWindow) {
  // The comparator ADC's wiring: ACMP_O and CTIN_0 on PIO0_3, CTOUT_0 (a copy) on PIO0_2; the
  // H counter makes windows of 3194 ticks of the system clock / 12, the L counter runs while
  // the comparator output is high.
  setBits(reg::PINENABLE0, SWCLK_OFF | SWDIO_OFF);
  assign(33, 3);  // ACMP_O
  assign(23, 3);  // CTIN_0
  assign(27, 2);  // CTOUT_0
  constexpr uint32_t SCT = 0x50004000;
  clockOn(8);
  clearBits(reg::PRESETCTRL, 1u << 8);
  setBits(reg::PRESETCTRL, 1u << 8);
  for (unsigned n = 0; n < 6; ++n) wr(SCT + 0x300 + 8 * n, 3);
  wr(SCT + 0x102, 3193, 2);  // MATCH0_H
  wr(SCT + 0x202, 3193, 2);  // MATCHREL0_H
  wr(SCT + 0x304, 0x1010);   // EV0: match 0 of H
  wr(SCT + 0x00A, 1, 2);     // LIMIT_H
  wr(SCT + 0x0F0, 1);        // EVEN
  wr(SCT + 0x30C, 0x2400);   // EV1: rise of input 0 starts L, sets CTOUT_0
  wr(SCT + 0x014, 2, 2);
  wr(SCT + 0x500, 2);
  wr(SCT + 0x314, 0x2800);   // EV2: fall stops L, clears CTOUT_0
  wr(SCT + 0x010, 4, 2);
  wr(SCT + 0x504, 4);
  wr(SCT + 0x006, 0x168, 2);  // CTRL_H: prescale 12, cleared, running
  wr(SCT + 0x004, 0x16A, 2);  // CTRL_L: prescale 12, cleared, stopped
  wr(acmp::LAD, acmp::LADEN | acmp::LADSEL(15));
  wr(acmp::CTRL, acmp::VP(acmp::LADDER) | acmp::VM(acmp::I1));
  clearBits(reg::SYSAHBCLKCTRL, 1u << kAcmpClock);  // the comparator keeps working
  std::vector<uint32_t> deltas;
  uint32_t old = 0;
  IrqService handler(chip, sched, 9, [&](Ticks) {
    if (!(rd(SCT + 0x0F4) & 1)) return;
    uint32_t v = rd(SCT + 0x040, 2);
    deltas.push_back((v - old) & 0xFFFF);
    old = v;
    wr(SCT + 0x0F4, (rd(SCT + 0x0F4) & 0x3F) | 1);
  });
  Trace fb(net(2)), out(net(3));
  // Four pulses per window, the comparator high (input below the threshold) half the time.
  const uint64_t half = 3194 * 12 / 8;
  for (int i = 0; i < 4 * 8; ++i) {
    volts(0, 1.0);
    runFor(half * kIrcCycle);
    volts(0, 2.5);
    runFor(half * kIrcCycle);
  }
  ASSERT_GE(deltas.size(), 7u);
  for (size_t i = 1; i < deltas.size(); ++i) EXPECT_EQ(3194 - deltas[i], 1597u) << "window " << i;
  // The feedback pin copies the comparator output three clocks later (sampling, synchroniser);
  // its first edge copies the rise of the set-up, before the traces began.
  ASSERT_EQ(fb.edges().size(), out.edges().size() + 1);
  EXPECT_TRUE(fb.edges()[0].level);
  for (size_t i = 0; i < out.edges().size(); ++i) {
    EXPECT_EQ(fb.edges()[i + 1].when - out.edges()[i].when, 3 * kIrcCycle);
    EXPECT_EQ(fb.edges()[i + 1].level, out.edges()[i].level);
  }
}

}  // namespace
}  // namespace lpcsim::test
