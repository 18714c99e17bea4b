// cyclenode2 on its board (a square wave into PIO0_4, LEDs on PIO0_2 (alarm) and PIO0_3
// (heartbeat), the reader on the bus): the same counts as cyclenode on the ROM driver's slave;
// the gate set by a write from the second gate after it, with no flash; any transfer error
// lights the alarm and stops the node.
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

// The counting itself, alike in both nodes, is tested with cyclenode's (CycleNodes).
class CycleNode2 : public ::testing::Test, public CycleNodeBoard {
 protected:
  CycleNode2() : CycleNodeBoard("cyclenode2", "alarm", "heartbeat"), alarm(pio2Led), heartbeat(gate) {}
  Led& alarm;
  Led& heartbeat;
};

TEST_F(CycleNode2, AWriteSetsTheGateFromTheSecondGateAfterItWithoutAFlash) {
  struct Case {
    uint8_t n;
    double hz;
  };
  const Case cases[] = {{1, 1000.0}, {3, 10000.0}, {255, 64000.0}, {0, 1000.0}};
  b.runUntil(millis(1300));
  ASSERT_EQ(gateEnds().size(), 1u);
  uint32_t lastClocks = kSystemClock;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n = " << int(c.n));
    signal.setFrequency(c.hz, b.board->now());
    b.runUntil(gateEnds().back() + 2 * Ticks(lastClocks) * kClock + millis(1));
    const size_t before = gateEnds().size();
    std::string seen;
    EXPECT_TRUE(at(b.board->now(), I2cTransfer::writeTo(0x24, {c.n}), &seen).ok());
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", c.n);
    EXPECT_EQ(seen, std::string("S 24+W A ") + hex + " A P");
    EXPECT_EQ(b.byte("i2csRxBuf", 1), c.n) << "behind the address byte";
    EXPECT_EQ(b.byte("i2csRxBuf", 0), 0x48u);

    const uint32_t clocks = kSystemClock / (c.n + 1u);
    b.runUntil(gateEnds()[before - 1] + Ticks(lastClocks) * kClock + millis(1) / 4);
    ASSERT_GE(gateEnds().size(), before + 1);
    EXPECT_EQ(gateEnds()[before] - gateEnds()[before - 1], Ticks(lastClocks) * kClock) << "old length";
    EXPECT_NEAR(double(window()), c.hz * lastClocks / kSystemClock, 1.0) << "counted over the old gate";
    b.runUntil(gateEnds()[before] + 2 * Ticks(clocks) * kClock + millis(1) / 4);
    ASSERT_GE(gateEnds().size(), before + 3);
    EXPECT_EQ(gateEnds()[before + 1] - gateEnds()[before], Ticks(clocks) * kClock) << "new length";
    EXPECT_EQ(gateEnds()[before + 2] - gateEnds()[before + 1], Ticks(clocks) * kClock);
    EXPECT_NEAR(double(window()), c.hz * clocks / kSystemClock, 1.0) << "counted over the new gate";
    lastClocks = clocks;
  }
  EXPECT_TRUE(since(alarm, millis(1)).empty()) << "PIO0_2 never lit";
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "cyclenode2");
}

// Every transfer the ROM driver ends in error: PIO0_2 high, the heartbeat stops, the node no
// longer answers.
TEST_F(CycleNode2, ATransferErrorLightsTheAlarmAndStopsTheNode) {
  struct Case {
    const char* name;
    I2cTransfer transfer;
    std::string bus;
  };
  const Case cases[] = {
      {"two data bytes for a window of one", I2cTransfer::writeTo(0x24, {0x01, 0x02}), "S 24+W A 01 A 02 N P"},
      {"six bytes read from a window of four", I2cTransfer::readFrom(0x24, 6),
       "S 24+R A 00 A 00 A 03 A E8 A FF A FF N P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBoard node(imagePath("cyclenode2"));
    I2cBus& nodeBus = node.part<I2cBus>("i2c");
    Led& led = node.part<Led>("alarm");
    Led& beat = node.part<Led>("heartbeat");
    I2cMaster& m = node.board->add<I2cMaster>("master", nodeBus);
    m.setStuckTimeout(millis(2));
    node.boot();
    std::string seen;
    auto run = [&](Ticks when, const I2cTransfer& t) {
      node.runUntil(when);
      const uint64_t from = nodeBus.recordCount();
      m.run(t, node.board->now());
      EXPECT_TRUE(node.board->runUntil([&] { return !m.busy(); }, node.board->now() + millis(40)));
      seen = i2cSummary(nodeBus.recordsSince(from));
      return m.outcome();
    };
    run(millis(1300), c.transfer);
    EXPECT_EQ(seen, c.bus);
    node.runFor(micros(200));
    EXPECT_TRUE(led.lit()) << "alarm";
    const Ticks lit = led.changes().back().when;
    EXPECT_GT(lit, millis(1300));
    EXPECT_LT(lit, millis(1302));

    const size_t beats = beat.changes().size();
    node.runUntil(millis(5000));
    EXPECT_EQ(beat.changes().size(), beats) << "the heartbeat stopped with the MRT interrupt";
    EXPECT_TRUE(led.lit());
    // The node let go of the bus before it stopped: both lines high, and every other device on
    // the bus is reached as before (an address nobody has is a clean NACK, not a stuck bus).
    EXPECT_TRUE(nodeBus.scl().level() && nodeBus.sda().level()) << "the bus held by the stopped node";
    const I2cOutcome other = run(millis(5050), I2cTransfer::writeTo(0x50, {0x00}));
    EXPECT_FALSE(other.stuck) << "the stopped node holds the bus";
    EXPECT_EQ(seen, "S 50+W N P");
    const I2cOutcome again = run(millis(5100), I2cTransfer::readFrom(0x24, 4));
    EXPECT_FALSE(again.ok()) << "the node no longer answers";
    EXPECT_FALSE(again.stuck);
    const NodeReader& r = node.part<NodeReader>("reader");
    ASSERT_FALSE(r.readings().empty());
    for (const NodeReader::Reading& x : r.readings()) EXPECT_FALSE(x.acked) << "read at " << formatTime(x.when);
    EXPECT_TRUE(node.faults.empty());
  }
}

// A refused arming in i2csSetup: the alarm runs from main, so the gates, the counts and the
// heartbeat go on in the MRT interrupt, while the slave, never armed, serves nobody.
TEST(CycleNode2SetUp, ARefusedArmingLightsTheAlarmFromMainAndTheGatesGoOn) {
  ImageBoard b(testImagePath("cyclenode2refused"), "cyclenode2");
  Led& alarm = b.part<Led>("alarm");
  Led& heartbeat = b.part<Led>("heartbeat");
  I2cMaster& m = b.board->add<I2cMaster>("master", b.part<I2cBus>("i2c"));
  m.setStuckTimeout(millis(2));
  b.boot();
  b.runFor(millis(1));
  EXPECT_TRUE(alarm.lit());
  b.runUntil(millis(4200));
  std::vector<Ticks> ends;
  for (const Led::Change& c : heartbeat.changes())
    if (c.when > millis(1)) ends.push_back(c.when);
  ASSERT_EQ(ends.size(), 4u);
  // The core is busy in the alarm loop, so the interrupt enters within a few clocks.
  for (size_t i = 1; i < ends.size(); ++i)
    EXPECT_NEAR(double(ends[i] - ends[i - 1]), double(Ticks(kSystemClock) * kClock), double(4 * kClock));
  std::vector<uint8_t> window;
  for (uint32_t i = 0; i < 4; ++i) window.push_back(uint8_t(b.byte("i2csTxBuf", i)));
  EXPECT_EQ(window, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0xE8})) << "still counting";
  m.run(I2cTransfer::readFrom(0x24, 4), b.board->now());
  ASSERT_TRUE(b.board->runUntil([&] { return !m.busy(); }, b.board->now() + millis(40)));
  EXPECT_FALSE(m.outcome().ok()) << "nobody answers";
  for (const NodeReader::Reading& r : b.part<NodeReader>("reader").readings()) EXPECT_FALSE(r.acked);
  EXPECT_TRUE(alarm.lit());
  EXPECT_TRUE(b.faults.empty());
}

}  // namespace
}  // namespace lpcsim::testing
