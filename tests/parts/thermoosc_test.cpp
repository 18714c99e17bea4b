// The thermometer's oscillator: through every measured point, strictly rising and smooth
// between them, on along the end slopes beyond, and a wave on its net at that rate.
#include <gtest/gtest.h>

#include <cmath>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/thermoosc.h"

namespace lpcsim {
namespace {

TEST(ThermoOsc, PassesThroughTheMeasuredPoints) {
  const struct {
    double celsius, hz;
  } rows[] = {{-41.0, 361},  {-31.0, 612},  {-21.0, 1006}, {-11.0, 1602}, {-1.0, 2485},
              {0.0, 2592},   {4.0, 3064},   {9.0, 3750},   {14.0, 4563},  {19.0, 5512},
              {24.0, 6617},  {29.0, 7893},  {34.0, 9361},  {39.0, 11023}, {41.9, 12087}};
  for (const auto& r : rows) EXPECT_NEAR(ThermoOsc::hzAt(r.celsius), r.hz, 1e-9) << r.celsius;
}

TEST(ThermoOsc, RisesSmoothlyEverywhereAndBeyondTheEnds) {
  double last = ThermoOsc::hzAt(-60.0), lastSlope = 0;
  for (int t = -599; t <= 600; ++t) {
    const double c = t / 10.0, f = ThermoOsc::hzAt(c);
    ASSERT_GT(f, last) << c;
    // Tenths of a degree apart, the rounded frequencies stay apart in the table range.
    if (c > -41.0 && c <= 41.9) {
      EXPECT_GE(std::lround(f) - std::lround(last), 1) << c;
    }
    // No kinks: the slope moves by little from one tenth to the next.
    const double slope = (f - last) / 0.1;
    if (t > -598) {
      EXPECT_LT(std::fabs(slope - lastSlope), 0.05 * slope + 2) << c;
    }
    lastSlope = slope;
    last = f;
  }
}

TEST(ThermoOsc, ItsWaveFollowsTheTemperature) {
  Scheduler sched;
  Net out("PIO0_4");
  unsigned rises = 0;
  out.onChange([&](Ticks, bool high) { rises += high; });
  ThermoOsc osc("oscillator", out, sched, 0.0);
  sched.runDue(seconds(1) - 1);
  EXPECT_EQ(rises, 2592u);
  osc.setTemperature(24.0, sched.lastFired());
  rises = 0;
  const Ticks from = sched.lastFired();
  sched.runDue(from + seconds(1));
  EXPECT_NEAR(rises, 6617, 1);
  EXPECT_DOUBLE_EQ(osc.frequency(), 6617.0);
}

}  // namespace
}  // namespace lpcsim
