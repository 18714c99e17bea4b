// The motor behind its H-bridge: PWM on one input sets the speed in that direction, the
// response has the motor's time constant, both inputs high brake it (and are counted).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/motor.h"
#include "parts/signalsource.h"

namespace lpcsim {
namespace {

TEST(Motor, SettlesAtItsFullSpeedTimesTheDutyInTheDirectionOfTheDrivenInput) {
  struct Case {
    double duty;
    bool reverse;
    double rpm;
    const char* direction;
  };
  // Full speed here is 6000 rpm, so a duty of 0.35 gives 2100; reverse speeds are negative. The 30
  // rpm of the last case is too slow to count as a direction and must read as stopped.
  const Case cases[] = {
      {0.35, false, 2100.0, "forward"}, {0.65, true, -3900.0, "reverse"}, {0.95, false, 5700.0, "forward"},
      {0.005, false, 30.0, "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.duty << (c.reverse ? " reverse" : " forward"));
    Scheduler s;
    Net a("A"), b("B");
    SignalSource pwm("pwm", c.reverse ? b : a, s, {20000.0, c.duty});
    Motor m("motor", a, b, s);
    s.runDue(millis(500));  // ten time constants
    // The tolerance is 0.5 % of full speed, 30 rpm; after ten time constants the start-up
    // remainder is only about 0.3 rpm.
    EXPECT_NEAR(m.rpm(millis(500)), c.rpm, 0.005 * 6000.0);
    EXPECT_EQ(m.direction(millis(500)), c.direction);
    EXPECT_EQ(m.bothOn(), 0u);
  }
}

TEST(Motor, FollowsAStepWithItsTimeConstantAndBrakesWithBothInputsHigh) {
  Scheduler s;
  Net a("A"), b("B");
  Net::DriverId da = a.attach("a"), db = b.attach("b");
  a.drive(da, Drive::low(), 0);
  b.drive(db, Drive::low(), 0);
  Motor m("motor", a, b, s, {.maxRpm = 1000.0, .timeConstant = millis(20)});
  std::vector<std::pair<Ticks, std::string>> told;
  m.setObserver([&](Ticks t, const std::string& w) { told.emplace_back(t, w); });
  a.drive(da, Drive::high(), millis(10));
  // One time constant after the step, about 632 rpm. The scheduler has not run yet, so the speed
  // must follow from the time asked for.
  EXPECT_NEAR(m.rpm(millis(30)), 1000.0 * (1 - std::exp(-1.0)), 1e-6);
  // Runs the reports due at 100 and 200 ms before the inputs change.
  s.runDue(millis(200));
  b.drive(db, Drive::high(), millis(200));  // both high: brake
  // Braking decays with the same 20 ms constant, to about 368 rpm.
  EXPECT_NEAR(m.rpm(millis(220)), 1000.0 * std::exp(-1.0), 1.0);
  a.drive(da, Drive::low(), millis(250));
  EXPECT_EQ(m.bothOn(), millis(50));
  EXPECT_EQ(m.longestBothOn(), millis(50));
  m.resetOverlap(millis(260));
  EXPECT_EQ(m.bothOn(), 0u);
  EXPECT_EQ(m.longestBothOn(), 0u);
  s.runDue(millis(400));  // B alone: reverse
  EXPECT_EQ(m.direction(millis(400)), "reverse");
  // Speeds are told rounded to tens. Reverse drive starts at 250 ms from the 82 rpm braking left,
  // so at 300 ms the speed is -1000 + 1082 * exp(-2.5), about -911, told as 910.
  const std::vector<std::pair<Ticks, std::string>> expected = {
      {millis(100), "forward 990 rpm"}, {millis(200), "forward 1000 rpm"}, {millis(300), "reverse 910 rpm"},
      {millis(400), "reverse 1000 rpm"}};
  EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace lpcsim
