// The ultrasonic pair answers only a real 40 kHz push-pull burst, with ringing right after it
// and an echo after the time of flight, as a voltage above the receiver's idle level.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/signalsource.h"
#include "parts/ultrasonic.h"

namespace lpcsim {
namespace {

struct Sample {
  Ticks when;
  double volts;
};

struct UltrasonicTest : ::testing::Test {
  Scheduler sched;
  Net a{"PIO0_2"}, b{"PIO0_3"}, out{"PIO0_0"};
  std::vector<Sample> trace;
  std::unique_ptr<SignalSource> srcA, srcB;

  UltrasonicTest() {
    out.onVoltage([this](Ticks when, double v) { trace.push_back({when, v}); });
  }
  // Both drive lines at `hz` from 1 ms on, B `phaseB` of a period behind A, for `length`.
  void burst(double hz, double phaseB, Ticks length) {
    srcA = std::make_unique<SignalSource>("a", a, sched, SignalSource::Params{hz, 0.5, millis(1), 0.0});
    srcB = std::make_unique<SignalSource>("b", b, sched, SignalSource::Params{hz, 0.5, millis(1), phaseB});
    sched.runDue(millis(1) + length);
    srcA->setFrequency(0, millis(1) + length);
    srcB->setFrequency(0, millis(1) + length);
  }
  // The first time after `from` the output is above `volts` (kNever if never).
  Ticks firstAbove(double volts, Ticks from = 0) const {
    for (const Sample& s : trace)
      if (s.when >= from && s.volts > volts) return s.when;
    return kNever;
  }
  double maxBetween(Ticks from, Ticks to) const {
    double m = -1;
    for (const Sample& s : trace)
      if (s.when >= from && s.when < to) m = std::max(m, s.volts);
    return m;
  }
};

TEST_F(UltrasonicTest, AntiPhaseBurstRingsThenEchoesAfterTheTimeOfFlight) {
  Ultrasonic::Params p;
  p.distanceMm = 850;
  p.soundSpeed = 340;
  Ultrasonic us("sonar", a, b, out, sched, p);
  EXPECT_DOUBLE_EQ(out.voltage(), p.idleVolts);
  burst(40000, 0.5, micros(320));
  sched.runDue(millis(20));
  ASSERT_EQ(us.bursts(), 1u);
  // The drive's first edge opens the burst; its last good cycle closes it.
  EXPECT_EQ(us.burstStart(), millis(1));
  EXPECT_GE(us.burstEnd(), millis(1) + micros(300));
  EXPECT_LE(us.burstEnd(), millis(1) + micros(320));
  EXPECT_EQ(us.echoArrival(), us.burstStart() + millis(5));  // 2 * 0.85 m / 340 m/s
  // Ringing: well above idle at the burst end, back near idle within the 50 us blanking.
  EXPECT_GT(maxBetween(us.burstStart(), us.burstEnd() + micros(5)), p.idleVolts + 1.0);
  EXPECT_LT(maxBetween(us.burstEnd() + micros(50), us.echoArrival()), p.idleVolts + 0.01);
  // The echo: nothing before its arrival, then its envelope builds up over the burst's length.
  const Ticks rise = firstAbove(p.idleVolts + 0.3, us.burstEnd() + micros(50));
  ASSERT_NE(rise, kNever);
  EXPECT_GT(rise, us.echoArrival());
  EXPECT_LT(rise, us.echoArrival() + micros(30));
  EXPECT_GT(maxBetween(us.echoArrival(), us.echoArrival() + micros(400)), p.idleVolts + 1.4);
  // It dies away: idle again, and no update after that.
  EXPECT_DOUBLE_EQ(trace.back().volts, p.idleVolts);
  EXPECT_LT(trace.back().when, us.echoArrival() + millis(2));
}

TEST_F(UltrasonicTest, SpeedOfSoundSetsTheDelay) {
  Ultrasonic::Params p;
  p.distanceMm = 1715;  // 10 ms at the default 343 m/s
  Ultrasonic us("sonar", a, b, out, sched, p);
  burst(40000, 0.5, micros(320));
  sched.runDue(millis(20));
  EXPECT_EQ(us.echoArrival() - us.burstStart(), millis(10));
}

struct NoEcho {
  const char* what;
  double hz;
  double phaseB;
  Ticks length;
};

class UltrasonicDriveTest : public UltrasonicTest, public ::testing::WithParamInterface<NoEcho> {};

// The transducer does not move for a drive off its resonance, for both lines in phase, or for a
// burst too short to build up.
TEST_P(UltrasonicDriveTest, WrongDriveMakesNoSound) {
  Ultrasonic us("sonar", a, b, out, sched, Ultrasonic::Params{});
  burst(GetParam().hz, GetParam().phaseB, GetParam().length);
  sched.runDue(millis(30));
  EXPECT_EQ(us.bursts(), 0u) << GetParam().what;
  EXPECT_EQ(us.echoArrival(), kNever);
  EXPECT_EQ(firstAbove(Ultrasonic::Params{}.idleVolts + 0.01), kNever) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Drives, UltrasonicDriveTest,
                         ::testing::Values(NoEcho{"in phase", 40000, 0.0, micros(320)},
                                           NoEcho{"30 kHz", 30000, 0.5, micros(320)},
                                           NoEcho{"50 kHz", 50000, 0.5, micros(320)},
                                           NoEcho{"quarter period apart", 40000, 0.25, micros(320)},
                                           NoEcho{"two cycles", 40000, 0.5, micros(50)}));

TEST_F(UltrasonicTest, BeyondRangeOnlyRings) {
  Ultrasonic::Params p;
  p.distanceMm = 6000;
  p.rangeMm = 5000;
  Ultrasonic us("sonar", a, b, out, sched, p);
  burst(40000, 0.5, micros(320));
  sched.runDue(millis(100));
  EXPECT_EQ(us.bursts(), 1u);
  EXPECT_EQ(us.echoArrival(), kNever);
  EXPECT_EQ(firstAbove(p.idleVolts + 0.01, us.burstEnd() + micros(100)), kNever);
}

TEST_F(UltrasonicTest, EveryBurstHasItsEcho) {
  Ultrasonic::Params p;
  p.distanceMm = 343;  // 2 ms
  Ultrasonic us("sonar", a, b, out, sched, p);
  burst(40000, 0.5, micros(320));
  sched.runDue(millis(10));
  const Ticks first = us.echoArrival();
  us.setDistanceMm(686);
  // A second burst: A restarts at 10 ms, B half a period (12.5 us) later.
  sched.runDue(millis(10));
  srcA->setFrequency(40000, millis(10));
  sched.runDue(millis(10) + micros(25) / 2);
  srcB->setFrequency(40000, millis(10) + micros(25) / 2);
  sched.runDue(millis(10) + micros(320));
  srcA->setFrequency(0, sched.lastFired());
  srcB->setFrequency(0, sched.lastFired());
  sched.runDue(millis(30));
  EXPECT_EQ(us.bursts(), 2u);
  EXPECT_EQ(first - millis(1), millis(2));
  EXPECT_EQ(us.burstStart(), millis(10));
  EXPECT_EQ(us.echoArrival() - us.burstStart(), millis(4));
}

}  // namespace
}  // namespace lpcsim
