// dutynode on its board, a meter on each output (PIO0_2, PIO0_3, PIO0_4) and a master of the
// test's own on the bus (SDA PIO0_0, SCL PIO0_1): 255 Hz and the duties written, to the SCT tick, taking effect at the next
// period; the duties read back; the alarm pattern when the slave cannot be armed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/bus_transfer.h"
#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/i2cmaster.h"
#include "parts/pwmmeter.h"

namespace lpcsim::testing {
namespace {

constexpr Ticks kClock = 8;             // ticks per system clock at 30 MHz
constexpr uint32_t kPeriodMatch = 117647;  // 30 MHz / 255
// The counter runs 0..match 0 inclusive, and an output is set as it wraps and cleared at its
// match: a period of match 0 + 1 ticks, a high time of match + 1 ticks.
constexpr Ticks kPeriod = (kPeriodMatch + 1) * kClock;
constexpr Ticks highOf(uint32_t percent) { return (kPeriodMatch * percent / 100 + 1) * kClock; }

struct Node {
  // `path`: dutynode or a test-only variant, on dutynode's board.
  explicit Node(const std::string& path)
      : b(path, "dutynode"), bus(b.part<I2cBus>("i2c")), master(b.board->add<I2cMaster>("master", bus)) {
    for (const char* name : {"out0", "out1", "out2"}) meters.push_back(&b.part<PwmMeter>(name));
    master.setStuckTimeout(millis(2));
    b.boot();
  }
  I2cOutcome at(Ticks when, const I2cTransfer& t, std::string* seen = nullptr) {
    return transferAt(b, bus, master, when, t, seen);
  }
  // Each output over the periods that began at or after `from`: every period 255 Hz and high
  // for `high` (0: the output stayed high, no period at all).
  void expectOutputs(Ticks from, Ticks until, const std::vector<Ticks>& high) {
    b.runUntil(until);
    for (size_t ch = 0; ch < 3; ++ch) {
      SCOPED_TRACE(::testing::Message() << "channel " << ch);
      const auto periods = meters[ch]->periodsSince(from);
      if (high[ch] == 0) {
        EXPECT_TRUE(periods.empty());
        EXPECT_EQ(meters[ch]->reading(until), "steady high");
        continue;
      }
      ASSERT_GE(periods.size(), 3u);
      for (const PwmMeter::Period& p : periods) {
        EXPECT_EQ(p.length, kPeriod);
        EXPECT_EQ(p.high, high[ch]);
      }
    }
  }

  ImageBoard b;
  I2cBus& bus;
  I2cMaster& master;
  std::vector<PwmMeter*> meters;
};

TEST(DutyNode, RunsAllThreeOutputsAt50PercentFromStartUpAndReadsZeros) {
  Node n(imagePath("dutynode"));
  n.expectOutputs(millis(10), millis(100), {highOf(50), highOf(50), highOf(50)});
  EXPECT_DOUBLE_EQ(n.meters[0]->frequency(millis(100)), 240e6 / double(kPeriod));
  for (size_t ch = 1; ch < 3; ++ch) EXPECT_EQ(*n.meters[ch]->phaseAgainst(*n.meters[0]), 0.0) << "in phase";
  std::string seen;
  EXPECT_EQ(n.at(millis(100), I2cTransfer::readFrom(0x26, 3), &seen).data, (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(seen, "S 26+R A 00 A 00 A 00 N P");
  EXPECT_TRUE(n.b.faults.empty());
}

TEST(DutyNode, DutiesWrittenShowOnTheOutputsFromTheNextPeriodAndReadBack) {
  struct Case {
    std::vector<uint8_t> duties;
    std::vector<Ticks> high;  // 0: constantly high
  };
  const Case cases[] = {
      {{0, 50, 100}, {kClock, highOf(50), 0}},  // 0: one tick per period; 100: high
      {{1, 99, 200}, {highOf(1), highOf(99), 0}},  // beyond 100 the match is never reached
      {{25, 75, 10}, {highOf(25), highOf(75), highOf(10)}},
  };
  Node n(imagePath("dutynode"));
  Ticks t = millis(50);
  std::vector<Ticks> before = {highOf(50), highOf(50), highOf(50)};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.duties[0]) << " " << int(c.duties[1]) << " " << int(c.duties[2]));
    std::string seen;
    EXPECT_TRUE(n.at(t, I2cTransfer::writeTo(0x26, c.duties), &seen).ok());
    const Ticks written = n.b.board->now();
    n.expectOutputs(written + kPeriod, written + millis(60), c.high);
    // The period under way when the write ended kept its old high time; the next has the new.
    for (size_t ch = 0; ch < 3; ++ch) {
      if (before[ch] == 0 || c.high[ch] == 0) continue;
      const auto periods = n.meters[ch]->periodsSince(written - kPeriod);
      ASSERT_GE(periods.size(), 2u);
      EXPECT_EQ(periods[0].high, before[ch]) << "channel " << ch << " in the period of the write";
      EXPECT_EQ(periods[1].high, c.high[ch]) << "channel " << ch << " after it";
      EXPECT_EQ(periods[0].length, kPeriod) << "no glitch in the period";
    }
    EXPECT_EQ(n.at(n.b.board->now(), I2cTransfer::readFrom(0x26, 3)).data, c.duties);
    before = c.high;
    t = n.b.board->now() + millis(5);
  }
  EXPECT_TRUE(n.b.faults.empty());
  logStackDepth(n.b, "dutynode");
}

// A write is taken whole: the three bytes go to the three channels, whatever was there before.
TEST(DutyNode, EachWriteReplacesAllThreeDuties) {
  Node n(imagePath("dutynode"));
  EXPECT_TRUE(n.at(millis(20), I2cTransfer::writeTo(0x26, {10, 20, 30})).ok());
  EXPECT_TRUE(n.at(millis(40), I2cTransfer::writeTo(0x26, {90, 80, 70})).ok());
  const Ticks written = n.b.board->now();
  n.expectOutputs(written + kPeriod, written + millis(50), {highOf(90), highOf(80), highOf(70)});
  EXPECT_EQ(n.at(n.b.board->now(), I2cTransfer::readFrom(0x26, 3)).data, (std::vector<uint8_t>{90, 80, 70}));
}

// The slave's receive arming refused at set-up: channel 0 at 99 %, channels 1 and 2 low but for
// the one tick of a 0 % duty. With no receive armed a write is refused at its address; the read
// window, armed after the error, still answers zeros.
TEST(DutyNode, ARefusedArmingShowsTheAlarmPattern) {
  Node n(testImagePath("dutynoderefused"));
  n.expectOutputs(millis(10), millis(100), {highOf(99), kClock, kClock});
  std::string seen;
  EXPECT_FALSE(n.at(millis(100), I2cTransfer::writeTo(0x26, {50, 50, 50}), &seen).ok());
  EXPECT_EQ(seen, "S 26+W N P");
  EXPECT_EQ(n.at(millis(110), I2cTransfer::readFrom(0x26, 3), &seen).data, (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(seen, "S 26+R A 00 A 00 A 00 N P");
  n.expectOutputs(millis(120), millis(200), {highOf(99), kClock, kClock});
  EXPECT_TRUE(n.b.faults.empty());
}

}  // namespace
}  // namespace lpcsim::testing
