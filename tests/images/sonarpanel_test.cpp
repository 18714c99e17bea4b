// sonarpanel with sonarnode on one bus (the panel's SDA PIO0_0 and SCL PIO0_1, the node's PIO0_4
// and PIO0_1), the transducers on the node, the LCD on the bus: the distance the node measured,
// once a second, as the screen shows it, on the panel's board file; an echo lost leaving the last distance; the node
// missing at start or unplugged while the panel runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "images/panel_board.h"
#include "images/stack_log.h"
#include "parts/ultrasonic.h"

namespace lpcsim::testing {
namespace {

struct SonarPanel : PanelBoard {
  // On its board (the target at 850 mm); without the node: unplugged from the start.
  explicit SonarPanel(bool withNode = true) : PanelBoard("sonarpanel") {
    sonar = find<Ultrasonic>("sonar");
    if (!withNode) b.session->at(0, "unplug=node");
    start();
  }
  // The distances the panel read from the node so far (signed, high byte first).
  std::vector<int> distancesRead() const {
    std::vector<int> out;
    const auto& r = bus.records();
    for (size_t i = 0; i + 2 < r.size(); ++i)
      if (r[i].kind == I2cRecord::Kind::Address && r[i].byte == (0x29 << 1 | 1) && r[i].ack)
        out.push_back(int16_t(r[i + 1].byte << 8 | r[i + 2].byte));
    return out;
  }
  static std::string shown(int mm) {
    char s[16];
    std::snprintf(s, sizeof s, "%6dmm", mm);
    return s;
  }
  Ultrasonic* sonar = nullptr;
};

TEST(SonarPanelTest, ShowsEachDistanceTheNodeMeasuresAndKeepsItWhenTheEchoIsLost) {
  SonarPanel t;
  t.b.runUntil(millis(1100));
  EXPECT_EQ(t.line(0), "Distance");
  EXPECT_EQ(t.line(1), "Wait....") << "until the first reading";

  t.b.runUntil(millis(3200));
  auto read = t.distancesRead();
  ASSERT_GE(read.size(), 2u);
  EXPECT_NEAR(read.back(), 850, 3);
  EXPECT_EQ(t.line(1), SonarPanel::shown(read.back()));
  EXPECT_EQ(t.line(0), "Distance");

  t.b.session->set("distance=1234mm");
  t.b.runUntil(millis(6200));
  read = t.distancesRead();
  EXPECT_NEAR(read.back(), 1234, 3);
  EXPECT_EQ(t.line(1), SonarPanel::shown(read.back()));
  const std::string before = t.line(1);

  // Beyond the transducers' range: the node answers -1, and the screen keeps the last distance.
  t.b.session->set("distance=6m");
  const size_t n = t.distancesRead().size();
  t.b.runUntil(millis(9200));
  read = t.distancesRead();
  ASSERT_GE(read.size(), n + 2);
  EXPECT_EQ(read.back(), -1);
  EXPECT_EQ(t.line(1), before);
  // Back in range: shown again.
  t.sonar->setDistanceMm(300);
  t.b.runUntil(millis(12200));
  EXPECT_NEAR(t.distancesRead().back(), 300, 10);  // the echo envelope's rise counts more up close
  EXPECT_EQ(t.line(1), SonarPanel::shown(t.distancesRead().back()));

  EXPECT_FALSE(t.alarm->lit());
  EXPECT_TRUE(t.lcd.incidents().empty()) << t.lcd.incidents().front().text();
  EXPECT_TRUE(t.b.faults.empty());
  logStackDepth(t.b, "sonarpanel");
}

TEST(SonarPanelTest, ANodeMissingOrUnpluggedLightsTheAlarmAndFreezesTheScreen) {
  {
    SonarPanel t(false);
    t.b.runUntil(millis(3000));
    EXPECT_TRUE(t.alarm->lit()) << "the first read fails";
    EXPECT_EQ(t.line(0), "Distance");
    EXPECT_EQ(t.line(1), "Wait....");
    const uint64_t records = t.bus.recordCount();
    t.b.runUntil(millis(6000));
    EXPECT_EQ(t.bus.recordCount(), records) << "the panel stopped";
  }
  {
    SonarPanel t;
    t.b.runUntil(millis(3200));
    ASSERT_FALSE(t.alarm->lit());
    const std::string shown = t.line(1);
    ASSERT_NE(shown, "Wait....");
    t.unplugNodeAt(millis(3500));
    t.b.runUntil(millis(6000));
    EXPECT_TRUE(t.alarm->lit());
    EXPECT_EQ(t.line(1), shown);
    ASSERT_FALSE(t.alarm->changes().empty());
    EXPECT_GT(t.alarm->changes().back().when, millis(3500));
    EXPECT_LT(t.alarm->changes().back().when, millis(4700)) << "at the first read after the unplug";
  }
}

}  // namespace
}  // namespace lpcsim::testing
