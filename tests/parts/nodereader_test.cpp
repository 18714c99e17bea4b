#include <gtest/gtest.h>

#include <algorithm>

#include "board/board.h"
#include "proto/i2cbus.h"
#include "parts/i2cmaster.h"
#include "parts/i2ctarget.h"
#include "parts/nodereader.h"

namespace lpcsim {
namespace {

TEST(NodeReader, ReadsTheNodeEveryPeriodAndWritesItsConfigurationInBetween) {
  Board board;
  I2cBus& bus = board.add<I2cBus>(board);
  I2cTarget& node = board.add<I2cTarget>("node", bus, 0x29);
  node.setReadData({0x03, 0x52});
  auto& reader = board.add<NodeReader>("reader", bus, 0x29, 2, seconds(1),
                                       [](const std::vector<uint8_t>& b) { return std::to_string(b[0] << 8 | b[1]) + " mm"; });
  reader.writeAt(millis(1500), {0x15});
  std::vector<std::string> told;
  reader.setObserver([&](Ticks, const std::string& s) { told.push_back(s); });
  board.runUntil(millis(3100));

  ASSERT_EQ(reader.readings().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(reader.readings()[i].acked);
    EXPECT_EQ(reader.readings()[i].bytes, (std::vector<uint8_t>{0x03, 0x52}));
    EXPECT_GT(reader.readings()[i].when, seconds(i + 1));
    EXPECT_LT(reader.readings()[i].when, seconds(i + 1) + millis(1));  // three bytes at 100 kHz
  }
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told[0], "read 03 52: 850 mm");
  EXPECT_EQ(told[1], "wrote 15");
  // The node saw reads and one separate write transaction, never a combined transfer.
  ASSERT_EQ(node.transactions().size(), 4u);
  EXPECT_FALSE(node.transactions()[1].read);
  EXPECT_EQ(node.transactions()[1].written, (std::vector<uint8_t>{0x15}));
  EXPECT_TRUE(node.transactions()[1].stopped);
}

TEST(NodeReader, SaysSoWhenNoNodeAnswers) {
  Board board;
  I2cBus& bus = board.add<I2cBus>(board);
  auto& reader = board.add<NodeReader>("reader", bus, 0x24, 4, millis(100));
  std::vector<std::string> told;
  reader.setObserver([&](Ticks, const std::string& s) { told.push_back(s); });
  board.runUntil(millis(150));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "read: no answer at 0x24");
  EXPECT_FALSE(reader.readings().front().acked);
}

// Two masters starting at once: the one that sends a 1 where the other sends a 0 loses the bus
// and says so, rather than blaming the node. Here the reader's read bit loses to a write.
TEST(NodeReader, SaysItLostArbitrationWhenAnotherMasterTookTheBus) {
  Board board;
  I2cBus& bus = board.add<I2cBus>(board);
  I2cTarget& node = board.add<I2cTarget>("node", bus, 0x24);
  node.setReadData({0x00, 0x00, 0x02, 0x9A});
  auto& reader = board.add<NodeReader>("reader", bus, 0x24, 4, millis(100));
  auto& other = board.add<I2cMaster>("other", bus);
  other.run(I2cTransfer::writeTo(0x24, {0x02}), millis(100));
  std::vector<std::string> told;
  reader.setObserver([&](Ticks, const std::string& s) { told.push_back(s); });
  board.runUntil(millis(150));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "read: lost arbitration to another master (nothing asked of 0x24)");
  EXPECT_TRUE(other.outcome().ok()) << "the other master's write went through";
  ASSERT_EQ(node.transactions().size(), 1u);
  EXPECT_EQ(node.transactions()[0].written, (std::vector<uint8_t>{0x02}));
}

TEST(NodeReader, PollingForLongKeepsTheLatestReadingsAndTransactionsAndCountsThemAll) {
  // Every 200 us at 400 kHz, the node's byte changing after each read; a write now and then.
  Board board;
  I2cBus& bus = board.add<I2cBus>(board);
  I2cTarget& node = board.add<I2cTarget>("node", bus, 0x29);
  auto& reader = board.add<NodeReader>("reader", bus, 0x29, 1, micros(200), NodeReader::Meaning{}, 0, 400'000);
  bus.setRecording(false);
  const size_t n = std::max(NodeReader::kKept, I2cTarget::kKept) + 700;
  size_t writes = 0;
  for (size_t k = 0; k < n; ++k) {
    node.setReadData({uint8_t(k * 3 + 1)});
    if (k % 100 == 50) {
      reader.writeAt(board.now() + micros(100), {uint8_t(k / 100)});
      ++writes;
    }
    ASSERT_TRUE(board.runUntil([&] { return reader.readingCount() == k + 1; }, board.now() + millis(2))) << k;
  }
  EXPECT_EQ(reader.readingCount(), n);
  const auto& r = reader.readings();
  ASSERT_LE(r.size(), NodeReader::kKept);
  ASSERT_GE(r.size(), NodeReader::kKept / 2);
  for (size_t i = 0; i < r.size(); ++i) {
    const uint64_t k = reader.readingCount() - r.size() + i;
    ASSERT_TRUE(r[i].acked) << k;
    ASSERT_EQ(r[i].bytes, std::vector<uint8_t>{uint8_t(k * 3 + 1)}) << k;
  }
  // The node saw every read and write; it keeps the latest, the last write among them.
  board.runUntil([&] { return !reader.master().busy(); }, board.now() + millis(1));
  EXPECT_EQ(node.transactionCount(), n + writes);
  const auto& t = node.transactions();
  ASSERT_LE(t.size(), I2cTarget::kKept);
  ASSERT_GE(t.size(), I2cTarget::kKept / 2);
  const auto last = std::find_if(t.rbegin(), t.rend(), [](const I2cTarget::Transaction& x) { return !x.read; });
  ASSERT_NE(last, t.rend());
  EXPECT_EQ(last->written, std::vector<uint8_t>{uint8_t((n - 1 - 50) / 100)});
  node.clearLog();
  EXPECT_TRUE(node.transactions().empty());
  EXPECT_EQ(node.transactionCount(), n + writes);
}

}  // namespace
}  // namespace lpcsim
