// The boost stage, switched by a square wave on its gate: the output a converter of those parts
// reaches in continuous and in discontinuous conduction, with the switch held open, and what the
// divider puts on the feedback pin, also with its faults.
#include <gtest/gtest.h>

#include <cmath>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/boostconverter.h"
#include "parts/signalsource.h"

namespace lpcsim {
namespace {

constexpr double kHz = 24000.0;

struct Stage {
  Scheduler sched;
  Net gate{"PIO0_3"};
  Net fb{"PIO0_0"};
  SignalSource drive;
  BoostConverter conv;
  Stage(double duty, const BoostConverter::Params& p)
      : drive("gate", gate, sched, {duty > 0 ? kHz : 0.0, duty > 0 ? duty : 0.5}), conv("boost", gate, fb, sched, p) {}
  // Mean output over the last 20 ms of `settle`.
  BoostConverter::Stats settled(Ticks settle) {
    sched.runDue(settle - millis(20));
    conv.resetStats(settle - millis(20));
    sched.runDue(settle);
    return conv.stats(settle);
  }
};

// The averaged continuous-conduction answer with the same losses: the inductor's mean current
// Vout / (R (1 - D)) through its winding (and the switch for D of the time), the diode's drop for
// 1 - D.
double ccmVout(const BoostConverter::Params& p, double d) {
  const double r = p.inductorOhms + d * p.switchOhms;
  return (p.vin - (1 - d) * p.diodeVolts) / ((1 - d) + r / (p.loadOhms * (1 - d)));
}

TEST(BoostConverter, InContinuousConductionTheOutputIsTheAveragedAnswerWithItsLosses) {
  struct Case {
    double duty, load;
  };
  const Case cases[] = {{0.5, 20.0}, {0.3, 10.0}, {0.7, 30.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "duty " << c.duty << ", load " << c.load << " ohm");
    Stage s(c.duty, {.loadOhms = c.load});
    const BoostConverter::Stats st = s.settled(millis(150));
    EXPECT_NEAR(st.mean, ccmVout(s.conv.params(), c.duty), 0.02 * ccmVout(s.conv.params(), c.duty));
    EXPECT_LT(st.max - st.min, 0.05 * st.mean) << "ripple";
    EXPECT_GT(s.conv.inductorAmps(), 0.0) << "the current never stops";
  }
}

TEST(BoostConverter, AtLightLoadTheInductorRunsDryAndTheOutputRisesFarAboveTheAveragedAnswer) {
  Stage s(0.5, {.loadOhms = 1000.0});
  int dryAtSwitchOn = 0, edges = 0;
  s.gate.onChange([&](Ticks when, bool high) {
    if (!high || when < millis(400)) return;
    ++edges;
    if (s.conv.inductorAmps() == 0.0) ++dryAtSwitchOn;
  });
  const BoostConverter::Stats st = s.settled(millis(800));
  EXPECT_EQ(dryAtSwitchOn, edges) << "discontinuous: the current is 0 when the switch closes";
  // The discontinuous-mode gain (1 + sqrt(1 + 4 D^2 / K)) / 2 with K = 2 L / (R T): 7.7 at these
  // values, less the diode's drop and the winding's loss.
  const double k = 2 * 100e-6 / (1000.0 / kHz);
  const double m = (1 + std::sqrt(1 + 4 * 0.25 / k)) / 2;
  EXPECT_NEAR(st.mean, 5.0 * m, 0.1 * 5.0 * m);
  EXPECT_GT(st.mean, 2 * ccmVout(s.conv.params(), 0.5));
}

TEST(BoostConverter, WithTheSwitchOpenTheOutputIsTheSupplyLessTheDiode) {
  Stage s(0.0, {.loadOhms = 1000.0});
  const BoostConverter::Stats st = s.settled(millis(300));
  EXPECT_NEAR(st.mean, (5.0 - 0.4) * 1000.0 / 1000.2, 0.01);
}

TEST(BoostConverter, TheDividerPutsAnEleventhOfTheOutputOnTheFeedbackPinUnlessItIsOpenOrShorted) {
  Stage s(0.0, {.loadOhms = 1000.0});
  s.sched.runDue(millis(300));
  s.conv.at(millis(300));
  EXPECT_NEAR(s.fb.voltage(), s.conv.vout() / 11.0, 1e-9);
  EXPECT_NEAR(s.conv.vout(), 4.6, 0.01);
  s.conv.setFeedbackOpen(true, millis(300));
  EXPECT_EQ(s.fb.voltage(), 0.0) << "rBottom alone pulls the pin to ground";
  EXPECT_NEAR(s.conv.vout(), 4.6, 0.01) << "the output does not care";
  s.conv.setFeedbackOpen(false, millis(301));
  EXPECT_NEAR(s.fb.voltage(), 4.6 / 11.0, 0.01);
  s.conv.setShorted(true, millis(302));
  s.sched.runDue(millis(310));
  EXPECT_EQ(s.conv.vout(), 0.0);
  EXPECT_EQ(s.fb.voltage(), 0.0);
  EXPECT_NEAR(s.conv.inductorAmps(), (5.0 - 0.4) / 0.2, 0.1) << "the supply drives the short through the winding";
}

TEST(BoostConverter, AnOverloadKeepsTheOutputLowEvenAtHighDuty) {
  Stage s(0.8, {.loadOhms = 1.0});
  const BoostConverter::Stats st = s.settled(millis(100));
  EXPECT_NEAR(st.mean, ccmVout(s.conv.params(), 0.8), 0.05 * ccmVout(s.conv.params(), 0.8));
  EXPECT_LT(st.max, 5.0) << "below the supply: the losses eat the gain";
}

TEST(BoostConverter, ALongRunKeepsTheLatestSamplesAndCountsThemAll) {
  // 16 samples kept at most against a converter that keeps all: after 10 ms (about 100
  // recorded) the first has the latest 8..16 of the second's, in order, and counts them all.
  Stage bounded(0.5, {.loadOhms = 20.0, .sampleEvery = micros(100), .keepSamples = 16});
  Stage all(0.5, {.loadOhms = 20.0, .sampleEvery = micros(100), .keepSamples = 1000});
  bounded.sched.runDue(millis(10));
  all.sched.runDue(millis(10));
  const auto& kept = bounded.conv.samples();
  const auto& every = all.conv.samples();
  ASSERT_GE(every.size(), 95u);
  EXPECT_EQ(bounded.conv.sampleCount(), every.size());
  ASSERT_GE(kept.size(), 8u);
  ASSERT_LE(kept.size(), 16u);
  const size_t skip = every.size() - kept.size();
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].when, every[skip + i].when);
    EXPECT_DOUBLE_EQ(kept[i].vout, every[skip + i].vout);
  }
}

}  // namespace
}  // namespace lpcsim
