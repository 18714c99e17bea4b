// The delta-sigma network: the capacitor node follows the RC solution between feedback changes,
// is shown on its net at each change and at each threshold crossing, and, closed through a
// comparator and a feedback latch, settles to the duty cycle the current balance asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/rcnetwork.h"

namespace lpcsim {
namespace {

struct RcNetworkTest : ::testing::Test {
  Scheduler sched;
  Net node{"PIO0_0"}, fb{"PIO0_2"};
  Net::DriverId pin = fb.attach("CTOUT_0");
  RcNetwork::Params p;
  RcNetworkTest() { fb.drive(pin, Drive::low(), 0); }
  double tauTicks() const { return p.cap * (p.rin * p.rfb / (p.rin + p.rfb)) * double(kTicksPerSecond); }
};

TEST_F(RcNetworkTest, ChargesInClosedFormAndShowsTheThresholdCrossing) {
  p.inputVolts = 3.3;
  RcNetwork ds("adc", node, fb, sched, p);
  // Feedback low: the node heads for 1.65 V with tau = 10 nF * 50 kohm = 0.5 ms.
  const double tau = tauTicks();
  EXPECT_NEAR(ds.volts(Ticks(tau)), 1.65 * (1 - std::exp(-1.0)), 1e-9);
  EXPECT_DOUBLE_EQ(node.voltage(), 0.0);
  // The crossing of 15/31 of 3.3 V: t = tau * ln(1.65 / (1.65 - vth)).
  const double vth = p.thresholdVolts;
  const Ticks expected = Ticks(std::ceil(tau * std::log(1.65 / (1.65 - vth - 1e-6))));
  std::vector<Ticks> changes;
  node.onVoltage([&](Ticks when, double) { changes.push_back(when); });
  sched.runDue(expected - 1);
  EXPECT_TRUE(changes.empty());
  sched.runDue(expected);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], expected);
  EXPECT_GT(node.voltage(), vth);
  EXPECT_LT(node.voltage(), vth + 1e-4);
  EXPECT_EQ(ds.crossings(), 1u);
  // With nothing answering, the net still follows towards the final value.
  sched.runDue(expected + Ticks(10 * tau));
  EXPECT_NEAR(node.voltage(), 1.65, 2e-3);
}

TEST_F(RcNetworkTest, FeedbackChangeStartsANewExponentialFromWhereItWas) {
  p.inputVolts = 0.0;
  p.startVolts = 1.0;
  RcNetwork ds("adc", node, fb, sched, p);
  const Ticks t1 = micros(100);
  sched.runDue(t1);
  const double v1 = ds.volts(t1);
  EXPECT_NEAR(v1, 1.0 * std::exp(-double(t1) / tauTicks()), 1e-9);
  fb.drive(pin, Drive::high(), t1);  // 3.3 V through 40 ohm
  EXPECT_NEAR(node.voltage(), v1, 1e-9);
  const double vinf = fb.voltage() / 2;
  const Ticks t2 = t1 + micros(200);
  EXPECT_NEAR(ds.volts(t2), vinf + (v1 - vinf) * std::exp(-double(t2 - t1) / tauTicks()), 1e-9);
  ds.setInputVolts(3.3, t2);
  EXPECT_NEAR(node.voltage(), vinf + (v1 - vinf) * std::exp(-double(t2 - t1) / tauTicks()), 1e-9);
}

TEST_F(RcNetworkTest, NoCrossingWhenTheFinalValueStaysOnOneSide) {
  p.inputVolts = 0.0;  // heads for 0 V, threshold never reached from 0
  RcNetwork ds("adc", node, fb, sched, p);
  sched.runDue(millis(50));
  EXPECT_EQ(ds.crossings(), 0u);
}

// An ideal loop: a comparator (1 while the node is below the threshold) whose output is taken
// over by the feedback pin 100 ns later. The high fraction of the pin over a long time is what
// the current balance at the threshold gives: vfb = vth - (vin - vth) * rfb / rin.
struct Loop {
  const char* what;
  double vin, rin, rfb;
};
class RcNetworkLoopTest : public RcNetworkTest, public ::testing::WithParamInterface<Loop> {};

TEST_P(RcNetworkLoopTest, DutyFollowsTheCurrentBalance) {
  p.inputVolts = GetParam().vin;
  p.rin = GetParam().rin;
  p.rfb = GetParam().rfb;
  p.startVolts = p.thresholdVolts;
  RcNetwork ds("adc", node, fb, sched, p);
  Event latch("latch");
  bool want = false, level = false;
  Ticks highSince = 0, high = 0;
  const Ticks from = millis(2), to = millis(12);
  latch.setAction([&](Ticks when) {
    if (want == level) return;
    level = want;
    if (level) highSince = when;
    else if (when > from) high += when - std::max(highSince, from);
    fb.drive(pin, level ? Drive::high() : Drive::low(), when);
  });
  node.onVoltage([&](Ticks when, double v) {
    want = v < p.thresholdVolts;
    sched.schedule(latch, when + 24);  // 100 ns
  });
  want = true;
  sched.schedule(latch, 1);
  sched.runDue(to);
  if (level) high += to - std::max(highSince, from);
  const double duty = double(high) / double(to - from);
  const double vth = p.thresholdVolts;
  const double vfb = vth - (p.inputVolts - vth) * p.rfb / p.rin;
  EXPECT_NEAR(duty, vfb / 3.3, 0.003) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Inputs, RcNetworkLoopTest,
                         ::testing::Values(Loop{"half duty", 3.3 * 30 / 31 - 1.65, 100e3, 100e3},
                                           Loop{"low input", 0.2, 100e3, 100e3},
                                           Loop{"high input", 3.0, 100e3, 100e3},
                                           Loop{"unequal resistors", 1.0, 47e3, 100e3}));

}  // namespace
}  // namespace lpcsim
