// The pulse sensor's waveform (baseline, systolic peak, dicrotic notch and diastolic wave), its
// beats exactly one period apart at a threshold, and rate changes while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/pulsesensor.h"

namespace lpcsim {
namespace {

struct Sample {
  Ticks when;
  double volts;
};

struct PulseSensorTest : ::testing::Test {
  Scheduler sched;
  Net pin{"PIO0_0"};
  std::vector<Sample> samples;
  PulseSensorTest() {
    pin.onVoltage([this](Ticks when, double v) { samples.push_back({when, v}); });
  }
  // Rising crossings of `threshold` by the net's voltage, seen as a comparator with `hys`
  // volts of hysteresis would.
  std::vector<Ticks> rises(double threshold, double hys = 0.010) const {
    std::vector<Ticks> out;
    bool high = false;
    for (const Sample& s : samples) {
      if (!high && s.volts > threshold + hys / 2) {
        high = true;
        out.push_back(s.when);
      } else if (high && s.volts < threshold - hys / 2) {
        high = false;
      }
    }
    return out;
  }
  double maxBetween(Ticks from, Ticks to) const {
    double m = -1;
    for (const Sample& s : samples)
      if (s.when >= from && s.when < to) m = std::max(m, s.volts);
    return m;
  }
  double minBetween(Ticks from, Ticks to) const {
    double m = 1e9;
    for (const Sample& s : samples)
      if (s.when >= from && s.when < to) m = std::min(m, s.volts);
    return m;
  }
};

TEST_F(PulseSensorTest, OneBeatRisesToTheAmplitudeAndFallsThroughTheNotchIntoTheDiastolicWave) {
  PulseSensor::Params p;
  p.bpm = 60;
  p.baseline = 1.2;
  p.amplitude = 0.8;
  PulseSensor s("pulse", pin, sched, p);
  EXPECT_DOUBLE_EQ(pin.voltage(), 1.2) << "baseline before the first beat";
  sched.runDue(seconds(1) - 1);
  EXPECT_EQ(s.beats(), 1u);
  EXPECT_EQ(s.lastBeat(), 0u);
  // The systolic peak at 12% of the beat, the full amplitude above the baseline.
  EXPECT_NEAR(maxBetween(0, seconds(1)), 2.0, 0.001);
  EXPECT_NEAR(maxBetween(millis(119), millis(121)), 2.0, 0.001);
  // It rises faster than it falls: half height 33 ms before the peak, 67 ms after it.
  EXPECT_NEAR(maxBetween(millis(87), millis(88)), 1.2 + 0.8 * 0.5, 0.02);
  EXPECT_NEAR(maxBetween(millis(187), millis(188)), 1.2 + 0.8 * 0.5, 0.05);
  // The dicrotic notch, then the diastolic wave at about a third of the amplitude.
  const double notch = minBetween(millis(200), millis(380));
  const double diastolic = maxBetween(millis(300), millis(600));
  EXPECT_NEAR(diastolic, 1.2 + 0.8 * PulseSensor::kDiastolicHeight, 0.01);
  EXPECT_LT(notch, diastolic - 0.05);
  EXPECT_GT(notch, 1.2 + 0.05);
  // Back at the baseline well before the next beat.
  EXPECT_LT(maxBetween(millis(800), seconds(1)), 1.201) << "no sample far from it";
  EXPECT_NEAR(pin.voltage(), 1.2, 0.001);
  EXPECT_GE(minBetween(0, seconds(1)), 1.2);
}

TEST_F(PulseSensorTest, AThresholdOnTheSystolicWaveIsCrossedOncePerBeatExactlyOnePeriodApart) {
  // 2.129 V is the comparator's ladder at step 20 of 31 from 3.3 V.
  const double threshold = 3.3 * 20 / 31;
  for (double bpm : {60.0, 72.0, 300.0, 41.3, 180.0}) {
    SCOPED_TRACE(::testing::Message() << bpm << " bpm");
    Scheduler local;
    Net net("PIO0_0");
    std::vector<Sample> seen;
    net.onVoltage([&](Ticks when, double v) { seen.push_back({when, v}); });
    PulseSensor::Params p;
    p.bpm = bpm;
    p.start = millis(3);
    PulseSensor s("pulse", net, local, p);
    local.runDue(seconds(20));
    samples = seen;
    const std::vector<Ticks> r = rises(threshold);
    const Ticks period = PulseSensor::periodOf(bpm);
    ASSERT_EQ(r.size(), s.beats());
    ASSERT_GT(r.size(), 10u);
    EXPECT_GT(r[0], millis(3));
    EXPECT_LT(r[0], millis(3) + period / 5);
    for (size_t i = 1; i < r.size(); ++i) ASSERT_EQ(r[i] - r[i - 1], period) << "beat " << i;
  }
}

TEST_F(PulseSensorTest, AThresholdBelowTheDiastolicWaveIsCrossedTwicePerBeat) {
  PulseSensor::Params p;
  p.bpm = 75;
  PulseSensor s("pulse", pin, sched, p);
  sched.runDue(seconds(8) - 1);
  EXPECT_EQ(rises(p.baseline + 0.25 * p.amplitude).size(), 2 * s.beats());
}

TEST_F(PulseSensorTest, ARateChangeTakesEffectWithTheNextBeat) {
  PulseSensor::Params p;
  p.bpm = 60;
  PulseSensor s("pulse", pin, sched, p);
  sched.runDue(millis(500));
  s.setRate(120, millis(500));
  EXPECT_DOUBLE_EQ(s.rate(), 120);
  sched.runDue(seconds(1));
  EXPECT_EQ(s.beats(), 2u);
  EXPECT_EQ(s.lastBeat(), seconds(1)) << "the beat in progress ends at the old rate";
  sched.runDue(seconds(3) - 1);
  EXPECT_EQ(s.beats(), 5u);
  EXPECT_EQ(s.lastBeat(), millis(2500));
  const std::vector<Ticks> r = rises(2.129);
  ASSERT_EQ(r.size(), 5u);
  // The shape scales with the period: the faster beats reach the threshold sooner after their
  // start.
  EXPECT_LT(r[1] - seconds(1), r[0]);
  for (size_t i = 2; i < r.size(); ++i) EXPECT_EQ(r[i] - r[i - 1], millis(500));
}

TEST_F(PulseSensorTest, RateZeroRestsAtTheBaselineUntilARateIsSetAgain) {
  PulseSensor::Params p;
  p.bpm = 60;
  PulseSensor s("pulse", pin, sched, p);
  sched.runDue(millis(1500));
  s.setRate(0, millis(1500));
  sched.runDue(seconds(5));
  EXPECT_EQ(s.beats(), 2u) << "the beat in progress ends";
  EXPECT_FALSE(s.beating());
  EXPECT_DOUBLE_EQ(pin.voltage(), p.baseline);
  EXPECT_EQ(rises(2.129).size(), 2u);
  s.setRate(100, seconds(5));
  sched.runDue(seconds(8) - 1);
  const std::vector<Ticks> r = rises(2.129);
  ASSERT_EQ(r.size(), 2u + 5u);
  EXPECT_EQ(s.lastBeat(), seconds(5) + 4 * PulseSensor::periodOf(100));
  EXPECT_EQ(r[3] - r[2], PulseSensor::periodOf(100));
}

TEST_F(PulseSensorTest, ASensorAtRateZeroHoldsItsBaselineAndRefusesNonsense) {
  PulseSensor::Params p;
  p.bpm = 0;
  p.baseline = 0.9;
  PulseSensor s("pulse", pin, sched, p);
  sched.runDue(seconds(2));
  EXPECT_EQ(s.beats(), 0u);
  EXPECT_DOUBLE_EQ(pin.voltage(), 0.9);
  EXPECT_THROW(s.setRate(-1, seconds(2)), std::invalid_argument);
  Net other("x");
  PulseSensor::Params bad;
  bad.bpm = -5;
  EXPECT_THROW(PulseSensor("bad", other, sched, bad), std::invalid_argument);
  bad = {};
  bad.step = 0;
  EXPECT_THROW(PulseSensor("bad", other, sched, bad), std::invalid_argument);
}

}  // namespace
}  // namespace lpcsim
