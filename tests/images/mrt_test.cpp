// The timer service's behaviours that callers rely on, through test images that log what the
// service did and when (in system clocks, from a free-running MRT channel the service leaves
// alone).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/image_board.h"
#include "images/stack_log.h"

namespace lpcsim::testing {
namespace {

struct Entry {
  char what;
  uint32_t when;
};

std::vector<Entry> readLog(ImageBoard& b) {
  std::vector<Entry> log;
  uint32_t n = b.word("logCount");
  for (uint32_t i = 0; i < n; ++i)
    log.push_back({char(b.byte("logWhat", i)), b.read(b.elf.address("logWhen") + 4 * i, 4)});
  return log;
}

std::string whats(const std::vector<Entry>& log) {
  std::string s;
  for (const Entry& e : log) s += e.what;
  return s;
}

uint32_t when(const std::vector<Entry>& log, char what, int nth = 0) {
  for (const Entry& e : log)
    if (e.what == what && nth-- == 0) return e.when;
  ADD_FAILURE() << "no event " << what;
  return 0;
}

class MrtProbe : public ::testing::Test {
 protected:
  MrtProbe() : b(testImagePath("mrtprobe")) {
    b.boot();
    done = b.board->runUntil([&] { return b.word("probeDone") != 0; }, seconds(1));
    log = readLog(b);
  }
  ImageBoard b;
  bool done = false;
  std::vector<Entry> log;
};

TEST_F(MrtProbe, ServesFlagsRaisedTogetherInChannelOrderInOneHandlerRun) {
  ASSERT_TRUE(done);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(whats(log).substr(0, 3), "ROS") << "channel 0 callback, channel 2 callback, then sleeping cleared";
  // One handler run: the second callback follows the first by one log entry's worth of code,
  // with no exception return and entry in between.
  EXPECT_LT(when(log, 'O') - when(log, 'R'), 120u);
}

TEST_F(MrtProbe, OneshotWrittenWhileCountingKeepsTheRunningCountWithTheNewCallback) {
  ASSERT_TRUE(done);
  std::string w = whats(log);
  EXPECT_EQ(w.find('a'), std::string::npos) << "the replaced callback never runs: " << w;
  ASSERT_NE(w.find('b'), std::string::npos) << w;
  uint32_t d = when(log, 'b') - when(log, '1');
  EXPECT_GE(d, 30000u) << "fires when the first interval (30000 clocks) ends";
  EXPECT_LT(d, 30000u + 400) << "not 300000 clocks later";
}

TEST_F(MrtProbe, RepeatRewrittenWhileRunningCompletesThePeriodInProgress) {
  ASSERT_TRUE(done);
  uint32_t mark = when(log, '2');
  uint32_t t0 = when(log, 'T', 0) - mark, t1 = when(log, 'T', 1) - mark, t2 = when(log, 'T', 2) - mark;
  EXPECT_NEAR(double(t0), 30000.0 + 150, 200) << "first period with the old length";
  EXPECT_EQ(t1 - t0, 60000u) << "then the new interval, exactly";
  EXPECT_EQ(t2 - t1, 60000u);
}

TEST_F(MrtProbe, SleepLastsItsIntervalAndNoWakeUpIsLost) {
  ASSERT_TRUE(done) << "a mrtSleep never returned: its wake-up was lost";
  uint32_t slept = when(log, 'Z') - when(log, 'z');
  EXPECT_GE(slept, 15000u) << "MRT_US(500) at 30 MHz";
  EXPECT_LT(slept, 15000u + 1000);
  EXPECT_LT(b.word("sweepWorst"), 200u) << "each short sleep returned right after its interval";
  EXPECT_EQ(b.word("ms2000"), 60'000'000u);
  EXPECT_EQ(b.word("ms3000"), 90'000'000u);
  EXPECT_EQ(b.word("us1"), 30u);
  logStackDepth(b, "mrtprobe");
}

TEST(MrtWait, HoldsEveryInterruptForItsWholeInterval) {
  ImageBoard b(testImagePath("mrtwaitprobe"));
  b.boot();
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("probeDone") != 0; }, millis(100)));
  auto log = readLog(b);
  // The interrupts that came due during a stall are taken at the first instruction boundary
  // after it, before main goes on.
  EXPECT_EQ(whats(log), "wOWsKV");
  EXPECT_GE(when(log, 'W') - when(log, 'w'), 30000u);
  EXPECT_GE(when(log, 'O') - when(log, 'w'), 30000u) << "the one-shot was due after 1000 clocks";
  EXPECT_GE(when(log, 'K') - when(log, 's'), 30000u) << "SysTick was due after 1000 clocks";
}

TEST(MrtWaitOnly, TheVariantSetupLeavesChannelsTwoAndThreeSilent) {
  ImageBoard b(testImagePath("mrtwaitonly"));
  b.boot();
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("probeDone") != 0; }, millis(100)));
  EXPECT_EQ(b.word("ctrl2"), 2u) << "one-shot, interrupt off";
  EXPECT_EQ(b.word("ctrl3"), 4u) << "one-shot bus stall, interrupt off";
  EXPECT_EQ(b.word("waited"), 1u);
  EXPECT_EQ(b.word("irqSeen") & 8u, 0u) << "a bus-stall count ends without a flag";
  b.runFor(millis(10));
  EXPECT_FALSE(b.chip().irqLine(10)) << "but no MRT interrupt is requested";
}

}  // namespace
}  // namespace lpcsim::testing
