// The boost stage, switched by a square wave on its gate: the output a converter of those parts
// reaches in continuous and in discontinuous conduction, with the switch held open, and what the
// divider puts on the feedback pin, also with its faults.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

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

// The closed form against the same circuit integrated in fine steps (fourth-order Runge-Kutta
// at 2 ticks, 8 ns): what the comparator sees, every value put on the feedback pin and when, in
// continuous and discontinuous conduction, with the switch held on and off, and through the
// changes a user makes while it runs; and the output's statistics and recorded samples.
TEST(BoostConverter, TheClosedFormGivesTheFeedbackOfTheCircuitIntegratedInFineSteps) {
  struct Change {
    Ticks at;
    void (*apply)(BoostConverter&, Ticks);
  };
  struct Case {
    const char* what;
    double duty;
    BoostConverter::Params p;
    std::vector<Change> changes;
  };
  const Case cases[] = {
      {"continuous", 0.5, {.loadOhms = 20.0}, {}},
      {"discontinuous", 0.5, {.loadOhms = 1000.0}, {}},
      {"the switch held open", 0.0, {.loadOhms = 1000.0}, {}},
      {"the switch nearly always closed", 0.95, {.loadOhms = 50.0}, {}},
      {"an overload", 0.8, {.loadOhms = 1.0}, {}},
      {"no winding resistance, a slow load", 0.3, {.inductorOhms = 0.0, .switchOhms = 0.0, .loadOhms = 1e6}, {}},
      {"an overdamped stage", 0.4, {.inductance = 10e-3, .inductorOhms = 5.0, .capacitance = 1e-6, .loadOhms = 100.0}, {}},
      {"changes while running",
       0.5,
       {.loadOhms = 100.0},
       {{millis(6), [](BoostConverter& c, Ticks t) { c.setLoad(2000.0, t); }},
        {millis(12), [](BoostConverter& c, Ticks t) { c.setInputVolts(12.0, t); }},
        {millis(18), [](BoostConverter& c, Ticks t) { c.setShorted(true, t); }},
        {millis(20), [](BoostConverter& c, Ticks t) { c.setInputVolts(0.3, t); }},
        {millis(22), [](BoostConverter& c, Ticks t) { c.setShorted(false, t); }},
        {millis(23), [](BoostConverter& c, Ticks t) { c.setInputVolts(5.0, t); }},
        {millis(26), [](BoostConverter& c, Ticks t) { c.setFeedbackOpen(true, t); }}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Run {
      Stage stage;
      std::vector<std::pair<Ticks, double>> seen;
      Run(double duty, BoostConverter::Params p) : stage(duty, p) {
        stage.fb.onVoltage([this](Ticks when, double volts) { seen.emplace_back(when, volts); });
      }
    };
    BoostConverter::Params stepped = c.p;
    stepped.stepped = true;
    stepped.step = 2;
    Run closed(c.duty, c.p), fine(c.duty, stepped);
    for (Run* r : {&closed, &fine}) {
      for (const Change& ch : c.changes) {
        r->stage.sched.runDue(ch.at);
        ch.apply(r->stage.conv, ch.at);
      }
      r->stage.sched.runDue(millis(30));
      r->stage.conv.resetStats(millis(30));
      r->stage.sched.runDue(millis(32));
    }
    ASSERT_EQ(closed.seen.size(), fine.seen.size());
    double worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < closed.seen.size(); ++i) {
      ASSERT_EQ(closed.seen[i].first, fine.seen[i].first) << i;
      const double d = std::abs(closed.seen[i].second - fine.seen[i].second);
      if (d > worst) worst = d, at = i;
    }
    EXPECT_LT(worst, 1e-6) << "at " << formatTime(closed.seen[at].first) << ": " << closed.seen[at].second << " V against "
                           << fine.seen[at].second << " V";
    const BoostConverter::Stats a = closed.stage.conv.stats(millis(32)), b = fine.stage.conv.stats(millis(32));
    EXPECT_NEAR(a.mean, b.mean, 1e-5);
    EXPECT_NEAR(a.min, b.min, 1e-5);
    EXPECT_NEAR(a.max, b.max, 1e-5);
    EXPECT_NEAR(closed.stage.conv.inductorAmps(), fine.stage.conv.inductorAmps(), 1e-5);
    const auto& sa = closed.stage.conv.samples();
    const auto& sb = fine.stage.conv.samples();
    ASSERT_EQ(sa.size(), sb.size());
    for (size_t i = 0; i < sa.size(); ++i) {
      ASSERT_EQ(sa[i].when, sb[i].when) << i;
      ASSERT_NEAR(sa[i].vout, sb[i].vout, 1e-5) << "sample at " << formatTime(sa[i].when);
    }
  }
}

}  // namespace
}  // namespace lpcsim
