// cyclenode on its board (a square wave into PIO0_4, LEDs on PIO0_2 and PIO0_3, the reader on
// the bus): the count of every gate in the window, most significant byte first; the gate set by
// a plain write from the second gate after it; a combined transfer that sets nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "images/cycle_node.h"
#include "images/stack_log.h"

namespace lpcsim::testing {
namespace {

constexpr Ticks kClock = kCycleNodeClock;
constexpr uint32_t kSystemClock = kCycleNodeHz;

class CycleNode : public ::testing::Test, public CycleNodeBoard {
 protected:
  CycleNode() : CycleNodeBoard("cyclenode", "change", "gate"), change(pio2Led) {}
  // PIO0_2's changes once set up.
  std::vector<Ticks> flashes() { return since(change, millis(1)); }
  Led& change;
};

// What both nodes do alike, one on the register slave and one on the ROM's: the count of every
// one-second gate, read at any time, the gates exactly 30,000,000 clocks apart, PIO0_2 dark.
struct Counter {
  const char* image;
  const char* pio2;
  const char* pio3;
};

class CycleNodes : public ::testing::TestWithParam<Counter> {};

TEST_P(CycleNodes, OneKilohertzReadsAs1000AtTheEndOfEveryOneSecondGate) {
  CycleNodeBoard n(GetParam().image, GetParam().pio2, GetParam().pio3);
  EXPECT_TRUE(n.gate.lit()) << "PIO0_3 starts high";
  EXPECT_FALSE(n.pio2Led.lit()) << "PIO0_2 starts low";
  std::string seen;
  EXPECT_EQ(n.at(millis(500), I2cTransfer::readFrom(0x24, 4), &seen).data, (std::vector<uint8_t>{0, 0, 0, 0}))
      << "nothing before the first gate has ended";
  EXPECT_EQ(seen, "S 24+R A 00 A 00 A 00 A 00 N P");
  EXPECT_EQ(n.at(millis(1200), I2cTransfer::readFrom(0x24, 4), &seen).data,
            (std::vector<uint8_t>{0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(seen, "S 24+R A 00 A 00 A 03 A E8 N P");

  n.b.runUntil(millis(4600));
  ASSERT_EQ(n.reader.readings().size(), 4u);
  for (const NodeReader::Reading& r : n.reader.readings()) {
    EXPECT_TRUE(r.acked);
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0xE8})) << "read at " << formatTime(r.when);
  }
  // The gates follow each other at exactly 30,000,000 clocks, the first from the set-up.
  const std::vector<Ticks> ends = n.gateEnds();
  ASSERT_EQ(ends.size(), 4u);
  EXPECT_GT(ends[0], seconds(1));
  EXPECT_LT(ends[0], seconds(1) + millis(1));
  for (size_t i = 1; i < ends.size(); ++i) EXPECT_EQ(ends[i] - ends[i - 1], Ticks(kSystemClock) * kClock);
  EXPECT_TRUE(CycleNodeBoard::since(n.pio2Led, millis(1)).empty()) << "PIO0_2 stays dark";
  EXPECT_TRUE(n.b.faults.empty());
  logStackDepth(n.b, GetParam().image);
}

// The count is every rising edge on PIO0_4 within the one-second gate, and it is one 32-bit
// counter: 100 kHz reads 100000 (not twice that, as counting both edges would give), past what
// a 16-bit half of the counter could hold.
TEST_P(CycleNodes, EveryRisingEdgeOfAGateIsCountedPastSixteenBits) {
  CycleNodeBoard n(GetParam().image, GetParam().pio2, GetParam().pio3);
  n.signal.setFrequency(100000.0, n.b.board->now());
  n.b.runUntil(millis(2500));  // the second gate, wholly at 100 kHz, has ended
  ASSERT_EQ(n.gateEnds().size(), 2u);
  EXPECT_NEAR(double(bigEndian(n.at(millis(2500), I2cTransfer::readFrom(0x24, 4)).data)), 100000.0, 1.0);
  EXPECT_TRUE(n.b.faults.empty());
}

INSTANTIATE_TEST_SUITE_P(BothSlaves, CycleNodes,
                         ::testing::Values(Counter{"cyclenode", "change", "gate"},
                                           Counter{"cyclenode2", "alarm", "heartbeat"}),
                         [](const ::testing::TestParamInfo<Counter>& i) { return std::string(i.param.image); });

TEST_F(CycleNode, AWriteSetsTheGateFromTheSecondGateAfterIt) {
  struct Case {
    uint8_t n;
    double hz;
  };
  // n = 255: gates of 30,000,000 / 256 = 117,187 clocks.
  // Each write comes right after a gate end, and every old gate outlasts the 50 ms flash.
  const Case cases[] = {{1, 1000.0}, {3, 10000.0}, {255, 64000.0}};
  b.runUntil(millis(1300));
  ASSERT_EQ(gateEnds().size(), 1u);
  Ticks t = b.board->now();
  uint32_t lastClocks = kSystemClock;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n = " << int(c.n));
    signal.setFrequency(c.hz, b.board->now());
    // Settle on the new signal for two whole gates first.
    t = std::max(t, gateEnds().back() + 2 * lastClocks * kClock + millis(1));
    b.runUntil(t);
    std::string seen;
    const size_t before = gateEnds().size();
    EXPECT_TRUE(at(t, I2cTransfer::writeTo(0x24, {c.n}), &seen).ok());
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", c.n);
    EXPECT_EQ(seen, std::string("S 24+W A ") + hex + " A P");
    const Ticks stop = bus.records().back().when;

    // PIO0_2 lights for 50 ms right after the transaction.
    b.runUntil(stop + millis(60));
    ASSERT_GE(flashes().size(), 2u);
    const Ticks on = flashes()[flashes().size() - 2], off = flashes().back();
    EXPECT_TRUE(change.changes()[change.changes().size() - 2].lit);
    EXPECT_LT(on - stop, micros(100));
    EXPECT_NEAR(double(off - on), double(millis(50)), double(micros(50)));
    EXPECT_FALSE(change.lit());

    const uint32_t clocks = kSystemClock / (c.n + 1u);
    const uint32_t expected = uint32_t(c.hz * clocks / kSystemClock + 0.5);
    // The gate in progress ends with its old length and still counts over it; the next one
    // has the new length.
    b.runUntil(gateEnds()[before - 1] + lastClocks * kClock + millis(1));
    ASSERT_GE(gateEnds().size(), before + 1);
    EXPECT_EQ(gateEnds()[before] - gateEnds()[before - 1], Ticks(lastClocks) * kClock) << "old length";
    const uint32_t old = uint32_t(c.hz * lastClocks / kSystemClock + 0.5);
    EXPECT_NEAR(double(window()), double(old), 1.0) << "counted over the old gate";
    b.runUntil(gateEnds()[before] + 2 * Ticks(clocks) * kClock + millis(1) / 2);
    ASSERT_GE(gateEnds().size(), before + 3);
    EXPECT_EQ(gateEnds()[before + 1] - gateEnds()[before], Ticks(clocks) * kClock) << "new length";
    EXPECT_EQ(gateEnds()[before + 2] - gateEnds()[before + 1], Ticks(clocks) * kClock);
    EXPECT_NEAR(double(window()), double(expected), 1.0) << "counted over the new gate";
    lastClocks = clocks;
    t = b.board->now() + millis(1);
  }
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "cyclenode");
}

TEST_F(CycleNode, AGateEndingDuringTheFlashIsSampledLateAndTheNextOneIsShort) {
  const double hz = 64000.0;
  signal.setFrequency(hz, b.board->now());
  EXPECT_TRUE(at(millis(1300), I2cTransfer::writeTo(0x24, {255})).ok());
  b.runUntil(millis(2302));  // gates of 3.9 ms by now
  const Ticks lastBefore = gateEnds().back();
  EXPECT_TRUE(at(millis(2302), I2cTransfer::writeTo(0x24, {0})).ok());
  const Ticks stop = bus.records().back().when;
  const size_t before = gateEnds().size();
  ASSERT_EQ(gateEnds().back(), lastBefore) << "no gate ended during the write";

  b.runUntil(stop + seconds(2) + millis(10));
  const std::vector<Ticks> ends = gateEnds();
  ASSERT_GE(ends.size(), before + 3);
  // The 50 ms wait holds every interrupt: the gates that ended meanwhile are sampled once, when
  // it is over, and that gate counted everything since the last sample.
  const Ticks late = ends[before], next = ends[before + 1];
  EXPECT_GE(late - stop, millis(50));
  EXPECT_LT(late - stop, millis(50) + micros(100));
  // The MRT went on counting: the 1 s interval began at its first reload after the write.
  EXPECT_GT(next - stop, seconds(1));
  EXPECT_LE(next - stop, seconds(1) + Ticks(117187) * kClock);
  EXPECT_LT(next - late, seconds(1)) << "the gate after the late one is short";
  EXPECT_EQ(ends[before + 2] - next, seconds(1));
  // What the reader got for them: the long one, then the short one.
  std::vector<uint32_t> got;
  for (const NodeReader::Reading& r : reader.readings())
    if (r.when > late && r.when < next) got.push_back(bigEndian(r.bytes));
  ASSERT_FALSE(got.empty());
  EXPECT_NEAR(double(got.front()), hz * double(late - lastBefore) / kTicksPerSecond, 2.0);
  std::vector<uint32_t> after;
  for (const NodeReader::Reading& r : reader.readings())
    if (r.when > next && r.when < ends[before + 2]) after.push_back(bigEndian(r.bytes));
  ASSERT_FALSE(after.empty());
  EXPECT_NEAR(double(after.front()), hz * double(next - late) / kTicksPerSecond, 2.0);
}

TEST_F(CycleNode, ASecondWrittenByteIsRefusedAndTheFirstStillSetsTheGate) {
  std::string seen;
  const I2cOutcome out = at(millis(1300), I2cTransfer::writeTo(0x24, {0x01, 0x07}), &seen);
  EXPECT_EQ(seen, "S 24+W A 01 A 07 N P");
  EXPECT_EQ(out.writeAcks, (std::vector<bool>{true, false}));
  b.runUntil(millis(3700));
  const std::vector<Ticks> ends = gateEnds();
  ASSERT_GE(ends.size(), 4u);
  EXPECT_EQ(ends[1] - ends[0], Ticks(kSystemClock) * kClock) << "the gate in progress";
  EXPECT_EQ(ends[2] - ends[1], Ticks(kSystemClock / 2) * kClock);
  EXPECT_EQ(ends[3] - ends[2], Ticks(kSystemClock / 2) * kClock);
  EXPECT_EQ(flashes().size(), 2u);
}

TEST_F(CycleNode, ACombinedWriteAndReadChangesNothing) {
  std::string seen;
  const I2cOutcome out = at(millis(1300), I2cTransfer::writeRead(0x24, {0x01}, 4), &seen);
  EXPECT_EQ(seen, "S 24+W A 01 A Sr 24+R A 00 A 00 A 03 A E8 N P");
  EXPECT_EQ(out.data, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(b.byte("i2csRxBuf"), 0x01u) << "the byte arrived";
  b.runUntil(millis(5600));
  EXPECT_TRUE(flashes().empty()) << "PIO0_2 did not flash";
  const std::vector<Ticks> ends = gateEnds();
  ASSERT_EQ(ends.size(), 5u);
  for (size_t i = 1; i < ends.size(); ++i) EXPECT_EQ(ends[i] - ends[i - 1], Ticks(kSystemClock) * kClock);
  for (const NodeReader::Reading& r : reader.readings()) EXPECT_EQ(bigEndian(r.bytes), 1000u);
}

TEST_F(CycleNode, AReadLongerThanTheWindowGetsZerosAfterTheCount) {
  std::string seen;
  EXPECT_EQ(at(millis(1300), I2cTransfer::readFrom(0x24, 6), &seen).data,
            (std::vector<uint8_t>{0x00, 0x00, 0x03, 0xE8, 0x00, 0x00}));
  EXPECT_EQ(at(millis(1400), I2cTransfer::readFrom(0x24, 4)).data, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0xE8}));
}

}  // namespace
}  // namespace lpcsim::testing
