// The bus surviving what real buses do, on cyclenode's board (the node's completion callback
// takes its time, and the controller stretches SCL meanwhile): a command with a write right after
// another is waited for and goes through; a master with less patience gives up, and the bus,
// left with the node's acknowledge on SDA, is recovered before the next transfers, so the
// board's reader goes on reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/image_board.h"
#include "parts/i2cmaster.h"
#include "parts/nodereader.h"

namespace lpcsim::testing {
namespace {

struct Command {
  Ticks at;
  std::vector<uint8_t> bytes;
};

class BusRecovery : public ::testing::Test {
 protected:
  BusRecovery()
      : b(imagePath("cyclenode")),
        bus(b.part<I2cBus>("i2c")),
        reader(b.part<NodeReader>("reader")),
        you(b.board->add<I2cMaster>("you", bus)) {
    you.setObserver([this](Ticks, const std::string& s) { told.push_back(s); });
    reader.setObserver([this](Ticks, const std::string& s) { readerTold.push_back(s); });
    b.boot();
  }

  // The two writes of the command line `--i2c '1019ms write 24 01 02' --i2c '1038ms write 24 03'`:
  // the second comes while the node is still busy with the first.
  std::vector<I2cOutcome> commands() {
    std::vector<I2cOutcome> out;
    for (const Command& c : {Command{millis(1019), {0x01, 0x02}}, Command{millis(1038), {0x03}}}) {
      b.runUntil(std::max(c.at, b.board->now()));
      you.run(I2cTransfer::writeTo(0x24, c.bytes), b.board->now());
      EXPECT_TRUE(b.board->runUntil([&] { return !you.busy(); }, b.board->now() + seconds(1)));
      out.push_back(you.outcome());
    }
    return out;
  }
  size_t readsAckedFrom(Ticks from) {
    size_t n = 0;
    for (const NodeReader::Reading& r : reader.readings()) n += r.when >= from && r.acked;
    return n;
  }

  ImageBoard b;
  I2cBus& bus;
  NodeReader& reader;
  I2cMaster& you;
  std::vector<std::string> told, readerTold;
};

TEST_F(BusRecovery, AStretchingNodeIsWaitedForAndSaysWhatHappened) {
  auto out = commands();
  // The node takes one byte (its gate) and refuses the second; nobody gives up.
  EXPECT_EQ(out[0].writeAcks, (std::vector<bool>{true, false}));
  EXPECT_FALSE(out[0].stuck);
  EXPECT_TRUE(out[1].ok());
  EXPECT_GT(out[1].longestStretch, millis(1)) << "the node held SCL while busy";
  EXPECT_LT(out[1].longestStretch, I2cMaster::kPatience);
  bool stretchTold = false;
  for (const std::string& s : told) stretchTold |= s.rfind("SCL held low by 0x24 for ", 0) == 0;
  EXPECT_TRUE(stretchTold);
  b.runUntil(seconds(6));
  EXPECT_EQ(readsAckedFrom(seconds(2)), 4u) << "the reader's reads at 2.5 to 5.5 s all answered";
  EXPECT_TRUE(bus.scl().level() && bus.sda().level());
}

TEST_F(BusRecovery, AfterGivingUpTheBusIsRecoveredAndEveryoneReadsAgain) {
  you.setStuckTimeout(millis(2));  // far less patient than the node is slow
  auto out = commands();
  bool gaveUp = out[0].stuck || out[1].stuck;
  ASSERT_TRUE(gaveUp);
  ASSERT_FALSE(told.empty());
  bool gaveUpTold = false;
  for (const std::string& s : told) gaveUpTold |= s.rfind("gave up: SCL held low by 0x24 for 2 ms", 0) == 0;
  EXPECT_TRUE(gaveUpTold);

  // A later transfer of this master recovers the bus first and then goes through.
  b.runUntil(millis(1300));
  you.run(I2cTransfer::readFrom(0x24, 4), b.board->now());
  ASSERT_TRUE(b.board->runUntil([&] { return !you.busy(); }, b.board->now() + seconds(1)));
  EXPECT_TRUE(you.outcome().recovered || !you.recoveryDue());
  EXPECT_TRUE(you.outcome().ok());

  // The board's reader lost no more than the reading the stuck bus spoiled.
  b.runUntil(seconds(6));
  EXPECT_GE(readsAckedFrom(seconds(2)), 3u);
  EXPECT_EQ(reader.readings().back().acked, true);
  EXPECT_TRUE(bus.scl().level() && bus.sda().level());
}

}  // namespace
}  // namespace lpcsim::testing
