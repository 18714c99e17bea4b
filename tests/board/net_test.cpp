#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/net.h"

namespace lpcsim {
namespace {

// The defaulted comparison lets a whole vector of reports be checked at once, order and times
// included.
struct Seen {
  Ticks when;
  bool level;
  bool operator==(const Seen&) const = default;
};

TEST(Net, PushPullOutputSetsTheLevelAndListenersSeeEachChangeWithItsTime) {
  Net n("PIO0_2");
  std::vector<Seen> seen;
  n.onChange([&](Ticks t, bool l) { seen.push_back({t, l}); });
  auto out = n.attach("chip");
  n.drive(out, Drive::high(), 100);
  n.drive(out, Drive::high(), 150);  // no change, no report
  n.drive(out, Drive::low(), 200);
  EXPECT_EQ(seen, (std::vector<Seen>{{100, true}, {200, false}}));
  EXPECT_EQ(n.lastChange(), 200u);
}

TEST(Net, OpenDrainWithPullUpIsAWiredAnd) {
  Net sda("SDA");
  auto pull = sda.attach("pull-up");
  auto a = sda.attach("master");
  auto b = sda.attach("slave");
  sda.drive(pull, Drive::pullUp(3.3, 4700), 0);
  EXPECT_TRUE(sda.level());
  sda.drive(a, Drive::low(), 10);
  EXPECT_FALSE(sda.level());
  sda.drive(b, Drive::low(), 20);
  // Releasing one of two low drivers must not let the pull-up win; the line rises only after b
  // lets go at 40.
  sda.drive(a, Drive::off(), 30);
  EXPECT_FALSE(sda.level()) << "one device still holds the line low";
  sda.drive(b, Drive::off(), 40);
  EXPECT_TRUE(sda.level());
  EXPECT_FALSE(sda.contention());
}

TEST(Net, StrongDriverBeatsAPullAndTwoStrongDriversContend) {
  Net n("x");
  auto pull = n.attach("pull-down");
  auto out = n.attach("out");
  auto other = n.attach("other");
  n.drive(pull, Drive::pullDown(), 0);
  n.drive(out, Drive::high(), 1);
  EXPECT_TRUE(n.level());
  // Two strong drivers now disagree; the pull-down, still attached, does not count as a contender
  // against out.
  n.drive(other, Drive::low(), 2);
  EXPECT_TRUE(n.contention());
}

TEST(Net, TwoOutputsFightingAreToldOnceWithTheirTimeAndNames) {
  struct Told {
    Ticks when;
    std::string high, low;
    bool operator==(const Told&) const = default;
  };
  Net n("PIO0_2");
  std::vector<Told> told;
  n.onFight([&](Ticks t, const std::string& h, const std::string& l) { told.push_back({t, h, l}); });
  auto pull = n.attach("pull-up");
  auto chip = n.attach("node.PIO0_2");
  auto part = n.attach("led");
  n.drive(pull, Drive::pullUp(), 0);
  n.drive(chip, Drive::low(), 10);
  EXPECT_TRUE(told.empty()) << "a pull against an output is no fight";
  n.drive(part, Drive::high(), 20);
  n.drive(part, Drive::off(), 30);
  n.drive(part, Drive::high(), 40);  // the same net fights again: told already
  EXPECT_EQ(told, (std::vector<Told>{{20, "led", "node.PIO0_2"}}));
  EXPECT_TRUE(n.fought());
}

TEST(Net, FloatingNetKeepsItsLevelAndAnalogSourcesDivide) {
  Net n("ACMP_I1");
  auto src = n.attach("source");
  auto load = n.attach("load");
  n.drive(src, Drive::high(), 0);
  // No driver is left, so the high level seen next is the one from time 0.
  n.drive(src, Drive::off(), 1);
  EXPECT_TRUE(n.floating());
  EXPECT_TRUE(n.level()) << "charge stays on a floating net";
  n.drive(src, Drive::source(3.0, 10'000), 2);
  // Equal resistances to 3.0 V and 0 V meet halfway, at 1.5 V.
  n.drive(load, Drive::source(0.0, 10'000), 3);
  EXPECT_NEAR(n.voltage(), 1.5, 1e-9);
  EXPECT_TRUE(n.level()) << "1.5 V lies between the thresholds: the level does not change";
}

// A driver alone on its net, switching among levels and strengths, with another joining and
// leaving: the voltage is the Thevenin combination of the drivers on at each step (none of a
// level or a strength seen before carried over to the next drive).
TEST(Net, VoltageFollowsEveryDriveOfADriverAloneAndWithAnother) {
  struct Step {
    int driver;  // 0 or 1
    Drive drive;
    double volts;  // expected
  };
  const std::vector<Step> steps = {
      {0, Drive::source(1.0, 100), 1.0},    {0, Drive::source(2.0, 100), 2.0},
      {0, Drive::source(1.0, 100), 1.0},    {0, Drive::source(1.0, 1000), 1.0},
      {0, Drive::low(), 0.0},               {0, Drive::high(), 3.3},
      {1, Drive::source(0.0, 40), 1.65},    {0, Drive::source(2.0, 40), 1.0},
      {1, Drive::off(), 2.0},               {0, Drive::source(2.5, 40), 2.5},
      {0, Drive::high(), 3.3},              {1, Drive::source(3.0, 120), 3.3 * 0.75 + 3.0 * 0.25},
      {1, Drive::off(), 3.3},               {0, Drive::off(), 3.3},
      {0, Drive::source(0.7, 50), 0.7},
  };
  Net n("PIO0_1");
  const Net::DriverId id[2] = {n.attach("chip"), n.attach("probe")};
  Ticks t = 0;
  for (const Step& s : steps) {
    n.drive(id[s.driver], s.drive, ++t);
    EXPECT_NEAR(n.voltage(), s.volts, 1e-12) << "step at " << t;
  }
}

}  // namespace
}  // namespace lpcsim
