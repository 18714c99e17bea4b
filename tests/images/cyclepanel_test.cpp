// cyclepanel with cyclenode on one bus (both on PIO0_0 and PIO0_1), a square wave into the node,
// a bouncing push switch on the panel's PIO0_5: the count every two seconds with its x1/x2
// suffix, a push (however it bounces) flipping the node's gate once, pushes within one cycle
// handled as one, the activity output during the second wait, and the node unplugged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "images/panel_board.h"
#include "images/stack_log.h"
#include "proto/i2ctransaction.h"
#include "parts/pushswitch.h"
#include "parts/signalsource.h"

namespace lpcsim::testing {
namespace {

struct CyclePanel : PanelBoard {
  // On its board: the switch to ground with the chip's pull-up, 3 bounces in 1.5 ms.
  explicit CyclePanel(unsigned hz = 1000) : PanelBoard("cyclepanel", {"freq=" + std::to_string(hz) + "Hz"}) {
    signal = find<SignalSource>("signal");
    sw = find<PushSwitch>("switch");
    start();
  }
  // The bytes the panel wrote to the node, one per write.
  std::vector<int> gatesWritten() const {
    std::vector<int> out;
    const auto& r = bus.records();
    for (size_t i = 0; i + 1 < r.size(); ++i)
      if (r[i].kind == I2cRecord::Kind::Address && r[i].byte == (0x24 << 1) && r[i + 1].kind == I2cRecord::Kind::Data)
        out.push_back(r[i + 1].byte);
    return out;
  }
  // Start times of the panel's reads of the node.
  std::vector<Ticks> reads() const {
    std::vector<Ticks> out;
    const auto& r = bus.records();
    for (size_t i = 1; i < r.size(); ++i)
      if (r[i].kind == I2cRecord::Kind::Address && r[i].byte == (0x24 << 1 | 1)) out.push_back(r[i - 1].when);
    return out;
  }
  // The counts the node answered the panel's reads with (four bytes, most significant first).
  std::vector<uint32_t> countsRead() const {
    std::vector<uint32_t> out;
    for (const std::vector<I2cRecord>& tr : i2cTransactions(bus.records())) {
      std::vector<uint8_t> data;
      bool fromNode = false;
      for (const I2cRecord& r : tr) {
        if (r.kind == I2cRecord::Kind::Address) fromNode = r.byte == (0x24 << 1 | 1);
        if (r.kind == I2cRecord::Kind::Data && fromNode) data.push_back(r.byte);
      }
      if (data.size() == 4) out.push_back(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | data[2] << 8 | data[3]);
    }
    return out;
  }
  static std::string shown(unsigned n, int suffix) {
    char s[16];
    std::snprintf(s, sizeof s, "%6ux%d", n, suffix);
    return s;
  }
  SignalSource* signal = nullptr;
  PushSwitch* sw = nullptr;
};

TEST(CyclePanelTest, CountsWithTheGateSuffixAndAPushFlipsTheGateOnce) {
  CyclePanel t;
  t.b.runUntil(millis(2000));
  EXPECT_EQ(t.line(0), "Freq(Hz)");
  EXPECT_EQ(t.line(1), "Wait....");
  t.b.runUntil(millis(2400));
  EXPECT_EQ(t.line(1), CyclePanel::shown(1000, 1));
  EXPECT_TRUE(t.gatesWritten().empty()) << "nothing written at start: the node's default gate";

  // A push (with its contact bounce) during the waits: one write of 1 at the next cycle, and
  // from the node's next gates on, half-second counts shown with x2.
  t.b.session->at(millis(3000), "press=switch");
  t.b.runUntil(millis(8400));
  EXPECT_EQ(t.b.word("count"), 1u);
  EXPECT_EQ(t.gatesWritten(), std::vector<int>{1});
  EXPECT_EQ(t.line(1), CyclePanel::shown(500, 2));

  // Two pushes within one cycle are one: the gate goes back to a second once.
  t.sw->push(millis(8600));
  t.sw->push(millis(9300));
  t.b.runUntil(millis(14400));
  EXPECT_EQ(t.sw->presses(), 3u);
  EXPECT_EQ(t.b.word("count"), 2u);
  EXPECT_EQ(t.gatesWritten(), (std::vector<int>{1, 0}));
  EXPECT_EQ(t.line(1), CyclePanel::shown(1000, 1));

  EXPECT_FALSE(t.alarm->lit());
  EXPECT_TRUE(t.b.faults.empty());
  logStackDepth(t.b, "cyclepanel");
}

TEST(CyclePanelTest, TheActivityOutputIsHighDuringTheSecondWaitOfEachCycle) {
  CyclePanel t(2000);
  t.b.runUntil(millis(9000));
  const auto reads = t.reads();
  ASSERT_GE(reads.size(), 4u);
  // From its first lighting on (the output is made low at start).
  std::vector<Led::Change> ch;
  for (const Led::Change& c : t.active->changes())
    if (c.lit || !ch.empty()) ch.push_back(c);
  ASSERT_GE(ch.size(), 8u);
  for (size_t i = 0; i + 1 < ch.size(); i += 2) {
    ASSERT_TRUE(ch[i].lit);
    EXPECT_NEAR(double(ch[i + 1].when - ch[i].when), double(seconds(1)), double(millis(1)));
    // The read follows the fall at once; the rise came a second after the last cycle's read.
    const Ticks read = reads[i / 2];
    EXPECT_GT(read, ch[i + 1].when);
    EXPECT_LT(read - ch[i + 1].when, millis(1));
    if (i > 0) {
      EXPECT_NEAR(double(ch[i].when - reads[i / 2 - 1]), double(seconds(1)), double(millis(20)));
    }
  }
  EXPECT_EQ(t.line(1), CyclePanel::shown(2000, 1));
}

TEST(CyclePanelTest, TheNodeReactsToTheWriteAfterItAndPromptly) {
  // The node lights its PIO0_2 when a write changes its gate: on the board's one clock that must
  // come after the panel's write has ended on the bus, and soon after, though the panel ran on
  // out of its MRT stall while the node slept.
  CyclePanel t;
  Ticks lit = kNever;
  t.nodeNet(2).onChange([&](Ticks when, bool high) {
    if (high && lit == kNever) lit = when;
  });
  t.b.session->at(millis(1000), "press=switch");
  t.b.runUntil(millis(2600));
  ASSERT_EQ(t.gatesWritten(), std::vector<int>{1});
  Ticks stop = kNever;
  const auto& r = t.bus.records();
  for (size_t i = 0; i + 2 < r.size(); ++i)
    if (r[i].kind == I2cRecord::Kind::Address && r[i].byte == (0x24 << 1) && r[i + 2].kind == I2cRecord::Kind::Stop)
      stop = r[i + 2].when;
  ASSERT_NE(stop, kNever);
  ASSERT_NE(lit, kNever);
  EXPECT_GT(lit, stop);
  EXPECT_LT(lit - stop, micros(100));
}

// The screen has six places for the count: a count of seven digits shows its lowest six. What
// the node counted is read off the bus, so the check holds whatever cycle the gate opened on.
TEST(CyclePanelTest, ACountOfSevenDigitsShowsItsLowestSix) {
  CyclePanel t(1234567);
  t.b.runUntil(millis(2400));
  const std::vector<uint32_t> counts = t.countsRead();
  ASSERT_EQ(counts.size(), 1u) << "one read of the node by now";
  EXPECT_GE(counts[0], 1'000'000u) << "seven digits";
  EXPECT_NEAR(double(counts[0]), 1234567.0, 1234567.0 * 0.001) << "the node counted the wave's second";
  EXPECT_EQ(t.line(1), CyclePanel::shown(counts[0] % 1'000'000, 1));
}

TEST(CyclePanelTest, ANodeUnpluggedStopsThePanelWithTheAlarmLit) {
  CyclePanel t;
  t.b.runUntil(millis(4500));
  const std::string shown = t.line(1);
  ASSERT_EQ(shown, CyclePanel::shown(1000, 1));
  t.unplugNodeAt(millis(5000));
  t.b.runUntil(millis(7000));
  EXPECT_TRUE(t.alarm->lit());
  EXPECT_EQ(t.line(1), shown);
  // A push now changes nothing: the panel is stopped.
  t.sw->push(millis(7200));
  t.b.runUntil(millis(12000));
  EXPECT_TRUE(t.gatesWritten().empty());
}

}  // namespace
}  // namespace lpcsim::testing
