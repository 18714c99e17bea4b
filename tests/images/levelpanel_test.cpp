// levelpanel with levelnode on one bus (the panel's SDA PIO0_0 and SCL PIO0_1, the node's PIO0_4
// and PIO0_1): the unit written after the first second, each value the node sends shown in
// volts with three decimals, on the node's delta-sigma network and on a bench whose comparator
// input is a wave locked to the node's window (so the value is exact), and the node unplugged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "images/panel_board.h"
#include "images/stack_log.h"
#include "parts/rcnetwork.h"
#include "parts/signalsource.h"

namespace lpcsim::testing {
namespace {

constexpr Ticks kWindow = 3194 * 12 * 8;  // the node's window: 3194 prescaled clocks of 12

struct LevelPanel : PanelBoard {
  // On its board, the node's network at `volts`.
  explicit LevelPanel(const std::string& volts) : PanelBoard("levelpanel", {"volts=" + volts}) {}
  // On a bench whose comparator input is a wave above the threshold for `value` of the
  // window's 3194 counts.
  explicit LevelPanel(unsigned value) : PanelBoard("levelpanel", Bench{}) {
    addNode("levelnode", 4, 1);
    SignalSource::Params p;
    p.hz = double(kTicksPerSecond) / double(kWindow);
    p.duty = double(value) / 3194;
    b.board->add<SignalSource>("wave", nodeNet(0), b.board->scheduler(), p);
  }

  struct Read {
    Ticks when;  // the end of the transfer
    unsigned value;
  };
  std::vector<Read> reads() const {
    std::vector<Read> out;
    const auto& r = bus.records();
    for (size_t i = 0; i + 2 < r.size(); ++i)
      if (r[i].kind == I2cRecord::Kind::Address && r[i].byte == (0x25 << 1 | 1) && r[i].ack)
        out.push_back({r[i + 2].when, unsigned(r[i + 1].byte << 8 | r[i + 2].byte)});
    return out;
  }
  std::vector<unsigned> valuesRead() const {
    std::vector<unsigned> out;
    for (const Read& r : reads()) out.push_back(r.value);
    return out;
  }
  static std::string shown(unsigned mv) {
    char s[16];
    std::snprintf(s, sizeof s, "%u.%03uV  ", mv / 1000, mv % 1000);
    return s;
  }
};

TEST(LevelPanelTest, ShowsTheExactValueInVolts) {
  for (unsigned value : {5u, 1650u, 3193u}) {
    SCOPED_TRACE(value);
    LevelPanel t(value);
    t.start();
    t.b.runUntil(millis(1100));
    EXPECT_EQ(t.line(0), "Voltage ");
    EXPECT_EQ(t.line(1), "Wait....");
    EXPECT_TRUE(t.b.board->runUntil([&] { return t.line(1) == "Wait.V  "; }, millis(1500)))
        << "the unit written over the start text, before the first value";
    t.b.runUntil(millis(3500));
    ASSERT_FALSE(t.valuesRead().empty());
    EXPECT_EQ(t.valuesRead().back(), value);
    EXPECT_EQ(t.line(1), LevelPanel::shown(value));
    EXPECT_FALSE(t.alarm->lit());
    logStackDepth(t.b, "levelpanel");
  }
  EXPECT_EQ(LevelPanel::shown(5), "0.005V  ");
  EXPECT_EQ(LevelPanel::shown(1650), "1.650V  ");
}

TEST(LevelPanelTest, FollowsTheNodeOnItsNetworkOnceASecond) {
  LevelPanel t(std::string("1.2V"));
  t.start();
  t.b.runUntil(millis(3400));  // the network's loop is slow to simulate: three reads
  const auto values = t.valuesRead();
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(t.line(1), LevelPanel::shown(values.back()));
  // The reads come a second apart, and every screen after a read shows that read.
  const auto reads = t.reads();
  for (size_t i = 1; i < reads.size(); ++i)
    EXPECT_NEAR(double(reads[i].when - reads[i - 1].when), double(seconds(1)), double(millis(3)));
  size_t checked = 0;
  for (const Screen& s : t.screens) {
    const LevelPanel::Read* last = nullptr;
    for (const LevelPanel::Read& r : reads)
      if (r.when < s.when) last = &r;
    if (!last) continue;
    EXPECT_EQ(s.line2, LevelPanel::shown(last->value)) << formatTime(s.when);
    ++checked;
  }
  EXPECT_GE(checked, 1u);
}

TEST(LevelPanelTest, ANodeUnpluggedLightsTheAlarm) {
  LevelPanel t(1650u);
  t.start();
  t.b.runUntil(millis(3500));
  ASSERT_EQ(t.line(1), "1.650V  ");
  t.unplugNodeAt(millis(3600));
  t.b.runUntil(millis(5500));
  EXPECT_TRUE(t.alarm->lit());
  EXPECT_EQ(t.line(1), "1.650V  ");
}

}  // namespace
}  // namespace lpcsim::testing
