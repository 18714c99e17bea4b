// The humidity oscillator: the sensor's curve, the range switches on the node's open-drain
// outputs, and the wave it puts out.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/humidityosc.h"

namespace lpcsim {
namespace {

struct HumidityOscTest : ::testing::Test {
  Scheduler sched;
  Net out{"PIO0_1"};
  std::array<Net, 3> range{Net{"PIO0_2"}, Net{"PIO0_3"}, Net{"PIO0_4"}};
  std::array<Net::DriverId, 3> pin{range[0].attach("chip"), range[1].attach("chip"), range[2].attach("chip")};
  // An open-drain output: pulls low or lets go.
  void pull(size_t i, bool low) { range[i].drive(pin[i], low ? Drive::low() : Drive::off(), sched.lastFired()); }
  HumidityOsc make(const HumidityOsc::Params& p = {}) {
    return HumidityOsc("osc", out, {&range[0], &range[1], &range[2]}, sched, p);
  }
  static double expected(double r, double c) { return 1.0 / (2.0 * std::log(2.0) * r * c); }
};

TEST_F(HumidityOscTest, TheSensorFollowsItsCurveAndTheFrequencyFallsAsHumidityRises) {
  HumidityOsc osc("osc", out, {&range[0], &range[1], &range[2]}, sched, {});
  EXPECT_NEAR(osc.capacitance(55.0), 180e-12, 0.1e-12);
  EXPECT_NEAR(osc.capacitance(0.0), 162e-12, 0.01e-12);
  EXPECT_NEAR(osc.capacitance(100.0), 199.44e-12, 0.01e-12);
  double last = 1e12;
  for (double rh : {0.0, 20.0, 40.0, 55.0, 70.0, 90.0, 100.0}) {
    double f = osc.frequencyFor(rh, {false, true, false});
    EXPECT_LT(f, last) << rh << " %RH";
    last = f;
  }
}

// The sensor starts discharged, below the 555's trigger level, and nothing charges it: the
// output stays high.
TEST_F(HumidityOscTest, NoRangeSelectedStopsTheOscillatorHigh) {
  auto osc = make();
  // Released outputs are pulled up by the board: every switch open.
  for (const Net& n : range) EXPECT_TRUE(n.level()) << n.name();
  EXPECT_EQ(osc.selected(), (std::array<bool, 3>{false, false, false}));
  sched.runDue(millis(100));
  EXPECT_EQ(osc.frequency(), 0.0);
  EXPECT_EQ(osc.wave().rises(), 0u);
  EXPECT_TRUE(out.level());
}

TEST_F(HumidityOscTest, TheOutputPulledLowPicksTheRangeResistor) {
  struct Case {
    std::array<bool, 3> low;
    double ohms;
  };
  const Case cases[] = {
      {{true, false, false}, 2.2e6},
      {{false, true, false}, 470e3},
      {{false, false, true}, 100e3},
      {{true, false, true}, 1.0 / (1.0 / 2.2e6 + 1.0 / 100e3)},  // both switches closed: in parallel
  };
  const double c = 180e-12 * (1.25e-7 * 166375 - 1.36e-5 * 3025 + 2.19e-3 * 55 + 0.9);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.ohms << " ohms");
    Scheduler s;
    Net o("out");
    std::array<Net, 3> r{Net{"a"}, Net{"b"}, Net{"c"}};
    HumidityOsc osc("osc", o, {&r[0], &r[1], &r[2]}, s, {});
    for (size_t i = 0; i < 3; ++i) r[i].drive(r[i].attach("chip"), k.low[i] ? Drive::low() : Drive::off(), 0);
    EXPECT_EQ(osc.selected(), k.low);
    double f = expected(k.ohms, c);
    EXPECT_NEAR(osc.frequency(), f, f * 1e-9);
    s.runDue(seconds(1) - 1);
    EXPECT_NEAR(double(osc.wave().rises()), f, 1.0);
  }
}

TEST_F(HumidityOscTest, RangeAndHumidityChangesRetuneAtOnce) {
  HumidityOsc::Params p;
  p.humidity = 30.0;
  p.cStray = 10e-12;
  auto osc = make(p);
  pull(1, true);
  const double f30 = 1.0 / (2.0 * std::log(2.0) * 470e3 * (osc.capacitance(30.0) + 10e-12));
  EXPECT_NEAR(osc.frequency(), f30, 1e-6);
  sched.runDue(millis(500));
  uint64_t atHalf = osc.wave().rises();
  EXPECT_NEAR(double(atHalf), f30 / 2, 1.0);

  // Range 1 to range 2: the node pulls PIO0_4 low and lets PIO0_3 go.
  pull(2, true);
  pull(1, false);
  const double f30r2 = 1.0 / (2.0 * std::log(2.0) * 100e3 * (osc.capacitance(30.0) + 10e-12));
  EXPECT_NEAR(osc.frequency(), f30r2, 1e-6);
  sched.runDue(seconds(1));
  EXPECT_NEAR(double(osc.wave().rises() - atHalf), f30r2 / 2, 2.0);

  osc.setHumidity(90.0);
  EXPECT_NEAR(osc.frequency(), 1.0 / (2.0 * std::log(2.0) * 100e3 * (osc.capacitance(90.0) + 10e-12)), 1e-6);
  EXPECT_LT(osc.frequency(), f30r2);
  EXPECT_THROW(osc.setHumidity(101.0), std::invalid_argument);
}

}  // namespace
}  // namespace lpcsim
