// boostnode on its board, driving a boost stage (5 V in, 100 uH, 100 uF, a divider of 100k over
// 10k onto PIO0_0, so the comparator's 0.9 V reference means 9.9 V out) with an LED on the
// indicator PIO0_2, and a scope of the test's own on the switch drive PIO0_3: the duty's ramp, regulation at 9.9 V, the indicator
// at maximum duty, and the shutdown 1001 periods after it when the output cannot get there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/boostconverter.h"
#include "parts/led.h"
#include "parts/pwmmeter.h"

namespace lpcsim::testing {
namespace {

constexpr Ticks kClock = 8;             // ticks per system clock at 30 MHz
constexpr Ticks kPeriod = 1251 * kClock;  // match 0 = 1250, counted 0..1250
constexpr uint32_t kMax = 1000;         // 80 % of the 1250-tick period
constexpr double kTarget = 0.9 * 11.0;  // the reference through the divider
// On the pin a duty register of d ticks is high for d + 1: the output is set as the counter
// wraps and cleared at the match.
constexpr Ticks highOf(uint32_t d) { return (d + 1) * kClock; }

// The indicator's changes after main has made PIO0_2 an output driven low.
std::vector<Led::Change> afterSetUp(const Led& led) {
  std::vector<Led::Change> out;
  for (const Led::Change& c : led.changes())
    if (c.when > millis(1)) out.push_back(c);
  return out;
}

class BoostNode : public ::testing::Test {
 protected:
  // `settings` as --set gives them to the board ("load=50ohm").
  explicit BoostNode(const std::vector<std::string>& settings = {})
      : b(imagePath("boostnode"), "", settings),
        conv(b.part<BoostConverter>("boost")),
        // A scope of the test's own on the switch drive, keeping every period.
        drive(b.board->add<PwmMeter>("scope", b.board->net("PIO0_3"), b.board->scheduler(),
                                     PwmMeter::Params{.keep = 40000, .idle = millis(1)})),
        indicator(b.part<Led>("indicator")) {
    b.boot();
  }
  // Every period's high time steps by at most one tick, and only every ten periods; none above
  // the maximum.
  void expectSteadySteps() {
    const auto& ps = drive.periods();
    size_t lastStep = 0;
    for (size_t i = 1; i < ps.size(); ++i) {
      ASSERT_LE(ps[i].high, highOf(kMax)) << "at " << formatTime(ps[i].rise);
      const int64_t step = int64_t(ps[i].high) - int64_t(ps[i - 1].high);
      ASSERT_LE(std::llabs(step), int64_t(kClock)) << "at " << formatTime(ps[i].rise);
      if (step != 0) {
        if (lastStep) ASSERT_GE(i - lastStep, 10u) << "at " << formatTime(ps[i].rise);
        lastStep = i;
      }
    }
  }

  ImageBoard b;
  BoostConverter& conv;
  PwmMeter& drive;
  Led& indicator;
};

TEST_F(BoostNode, RampsFromOneTickAndRegulatesTheOutputAtTheTarget) {
  b.runUntil(millis(5));
  ASSERT_FALSE(drive.periods().empty());
  EXPECT_EQ(drive.periods().front().high, highOf(1)) << "the first periods at the minimum";
  EXPECT_EQ(drive.periods().front().length, kPeriod);
  b.runUntil(millis(1200));
  expectSteadySteps();
  conv.resetStats(millis(1200));
  b.runUntil(millis(1500));
  const BoostConverter::Stats st = conv.stats(millis(1500));
  EXPECT_NEAR(st.mean, kTarget, 0.02 * kTarget);
  EXPECT_LT(st.max - st.min, 0.05 * kTarget) << "the duty hunts around the target, a little";
  EXPECT_TRUE(afterSetUp(indicator).empty()) << "never at maximum duty";
  EXPECT_FALSE(indicator.lit());
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "boostnode");
}

class BoostNodeHeavyLoad : public BoostNode {
 protected:
  BoostNodeHeavyLoad() : BoostNode({"load=50ohm"}) {}
};

TEST_F(BoostNodeHeavyLoad, RegulatesAtTheTargetWithTwentyTimesTheCurrent) {
  b.runUntil(millis(1200));
  expectSteadySteps();
  conv.resetStats(millis(1200));
  b.runUntil(millis(1500));
  const BoostConverter::Stats st = conv.stats(millis(1500));
  EXPECT_NEAR(st.mean, kTarget, 0.02 * kTarget);
  // More current needs more duty.
  EXPECT_GT(drive.last()->high, highOf(300));
  EXPECT_LT(drive.last()->high, highOf(kMax));
  EXPECT_TRUE(afterSetUp(indicator).empty());
}

// A 12 V supply puts the output above the target with the switch idle: the duty stays at its
// minimum and nothing else happens.
TEST_F(BoostNode, AnOutputAboveTheTargetFromStartUpKeepsTheDutyAtOneTick) {
  b.session->at(0, "vin=12V");
  b.runUntil(millis(300));
  ASSERT_GT(drive.periods().size(), 1000u);
  for (const PwmMeter::Period& p : drive.periodsSince(millis(100))) ASSERT_EQ(p.high, highOf(1));
  EXPECT_TRUE(afterSetUp(indicator).empty());
  EXPECT_GT(conv.vout(), kTarget);
}

// What the firmware sees when the output can never get to the target: the duty ramps to the
// maximum, the indicator lights, and 1001 periods later the drive stops low for good.
TEST_F(BoostNode, AnOutputThatCannotReachTheTargetShutsTheDriveDown1001PeriodsAfterMaximumDuty) {
  // Each fault as the board's setting, from power-on.
  for (const char* fault : {"open=true", "load=1ohm", "short=true"}) {
    SCOPED_TRACE(fault);
    ImageBoard node(imagePath("boostnode"), "", {fault});
    PwmMeter& sw = node.board->add<PwmMeter>("scope", node.board->net("PIO0_3"), node.board->scheduler(),
                                             PwmMeter::Params{.keep = 20000, .idle = millis(1)});
    Led& ind = node.part<Led>("indicator");
    node.boot();
    node.runUntil(millis(600));
    ASSERT_EQ(afterSetUp(ind).size(), 1u);
    EXPECT_TRUE(ind.lit());
    const Ticks lit = afterSetUp(ind)[0].when;
      const PwmMeter::Period* firstMax = nullptr;
    for (const PwmMeter::Period& p : sw.periods())
      if (p.high == highOf(kMax)) {
        firstMax = &p;
        break;
      }
    ASSERT_NE(firstMax, nullptr);
    // The first period at 1 tick, the second at 2 (the first interrupt writes), then one tick
    // more every ten periods: 1000 ticks from period 1 + 998 x 10.
    EXPECT_NEAR(double(firstMax->rise - sw.periods().front().rise) / double(kPeriod), 9981.0, 0.5);
    // The indicator follows the duty computed, which reaches the maximum up to nine periods
    // before the register (written every tenth period) does.
    EXPECT_LE(lit, firstMax->rise);
    EXPECT_GE(lit + 10 * kPeriod, firstMax->rise);
    // The periods from there on: at the maximum, then no more, 1001 periods on.
    for (const PwmMeter::Period& p : sw.periodsSince(firstMax->rise)) EXPECT_EQ(p.high, highOf(kMax));
    EXPECT_EQ(sw.reading(node.board->now()), "steady low");
    EXPECT_NEAR(double(sw.lastFall() - firstMax->rise) / double(kPeriod), 1001.0, 1.0);
    EXPECT_LT(node.board->net("PIO0_0").voltage(), 0.9) << "what the comparator saw";
    node.runUntil(millis(900));
    EXPECT_EQ(sw.reading(node.board->now()), "steady low") << "for good";
    EXPECT_TRUE(ind.lit()) << "the indicator stays as it was";
    EXPECT_TRUE(node.faults.empty());
  }
}

// An overload that goes away while at maximum: the output rises above the target, the indicator
// goes out and the duty steps down again, without a shutdown.
TEST_F(BoostNode, AnOverloadThatEndsInTimeLetsTheDutyStepDownAgain) {
  b.session->at(0, "load=1ohm");
  ASSERT_TRUE(b.board->runUntil([&] { return !afterSetUp(indicator).empty(); }, millis(600)));
  ASSERT_EQ(afterSetUp(indicator).size(), 1u);
  ASSERT_TRUE(indicator.lit());
  const Ticks lit = afterSetUp(indicator)[0].when;
  b.runUntil(lit + 500 * kPeriod);
  b.session->set("load=1kohm");
  b.runUntil(lit + millis(300));
  ASSERT_EQ(afterSetUp(indicator).size(), 2u);
  EXPECT_FALSE(indicator.lit());
  EXPECT_GT(afterSetUp(indicator)[1].when, lit + 500 * kPeriod);
  EXPECT_LT(afterSetUp(indicator)[1].when, lit + 1001 * kPeriod) << "before the shutdown would have come";
  EXPECT_LT(drive.last()->high, highOf(kMax));
  expectSteadySteps();
  b.runUntil(lit + millis(1500));
  conv.resetStats(b.board->now());
  b.runUntil(lit + millis(1800));
  EXPECT_NEAR(conv.stats(b.board->now()).mean, kTarget, 0.02 * kTarget) << "regulating again";

  // A second overload starts the count again: the drive stops only 1001 periods after this
  // maximum, not after what was left of the first one's 1000.
  b.session->set("load=1ohm");
  ASSERT_TRUE(b.board->runUntil([&] { return afterSetUp(indicator).size() == 3; }, b.board->now() + millis(600)));
  const Ticks litAgain = afterSetUp(indicator)[2].when;
  b.runUntil(litAgain + 900 * kPeriod);
  EXPECT_NE(drive.reading(b.board->now()), "steady low") << "still switching 900 periods on";
  b.runUntil(litAgain + 1200 * kPeriod);
  EXPECT_EQ(drive.reading(b.board->now()), "steady low") << "stopped by 1200 periods on";
}

// LPCSIM_BOOST_STEPPED=1 in the environment gives the board the stage integrated in steps, the
// reference its closed form is tested against; both regulate the output at the target.
TEST(BoostNodeStepped, TheEnvironmentSwitchIntegratesTheStageInStepsAndItStillRegulates) {
  for (const bool stepped : {false, true}) {
    SCOPED_TRACE(stepped);
    if (stepped) ::setenv("LPCSIM_BOOST_STEPPED", "1", 1);
    ImageBoard b(imagePath("boostnode"));
    ::unsetenv("LPCSIM_BOOST_STEPPED");
    BoostConverter& conv = b.part<BoostConverter>("boost");
    EXPECT_EQ(conv.params().stepped, stepped);
    b.boot();
    b.runUntil(millis(800));
    conv.resetStats(millis(800));
    b.runUntil(millis(900));
    EXPECT_NEAR(conv.stats(millis(900)).mean, kTarget, 0.02 * kTarget);
  }
}

}  // namespace
}  // namespace lpcsim::testing
