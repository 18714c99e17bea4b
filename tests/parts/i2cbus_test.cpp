// The I2C bus on its nets: the scriptable master against the scriptable target, what the bus
// recorder decodes from the two lines (with times), and the faults a test injects: a device
// absent or deaf, a NACK at byte k, SCL stretched, SDA held low, a second master.
#include <gtest/gtest.h>

#include <memory>

#include "board/board.h"
#include "proto/i2cbus.h"
#include "chip/lpc810.h"
#include "base/net.h"
#include "base/scheduler.h"
#include "parts/i2cmaster.h"
#include "parts/i2ctarget.h"

namespace lpcsim {
namespace {

// Every edge of a net with its time.
struct Edges {
  explicit Edges(Net& n) {
    n.onChange([this](Ticks t, bool l) { (l ? rises : falls).push_back(t); });
  }
  std::vector<Ticks> rises, falls;
};

class I2cBusTest : public ::testing::Test {
 protected:
  static constexpr uint8_t kAddr = 0x3C;

  I2cOutcome transfer(const I2cTransfer& t, I2cMaster& m) {
    m.run(t, now());
    EXPECT_TRUE(sched.runUntil([&] { return !m.busy(); }, now() + millis(500)));
    return m.outcome();
  }
  I2cOutcome transfer(const I2cTransfer& t) { return transfer(t, master); }
  Ticks now() const { return sched.lastFired(); }

  Scheduler sched;
  Net sdaNet{"SDA"}, sclNet{"SCL"};
  I2cBus bus{"i2c", sdaNet, sclNet, sched};
  I2cMaster master{"master", bus};
  I2cTarget target{"target", bus, kAddr};
};

TEST_F(I2cBusTest, AWriteReachesTheTargetAndTheRecorderDecodesIt) {
  auto out = transfer(I2cTransfer::writeTo(kAddr, {0x12, 0x34, 0x56}));
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.addressAcks, std::vector<bool>{true});
  EXPECT_EQ(out.writeAcks, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(bus.summary(), "S 3C+W A 12 A 34 A 56 A P");
  ASSERT_EQ(target.transactions().size(), 1u);
  EXPECT_FALSE(target.transactions()[0].read);
  EXPECT_EQ(target.transactions()[0].written, (std::vector<uint8_t>{0x12, 0x34, 0x56}));
  EXPECT_TRUE(target.transactions()[0].stopped);
}

TEST_F(I2cBusTest, ARecordCarriesTheTimeOfItsEdge) {
  Edges sda(bus.sda()), scl(bus.scl());
  transfer(I2cTransfer::writeTo(kAddr, {0xA5}));
  const auto& r = bus.records();
  ASSERT_EQ(r.size(), 4u);
  ASSERT_FALSE(sda.falls.empty());
  EXPECT_EQ(r[0].kind, I2cRecord::Kind::Start);
  EXPECT_EQ(r[0].when, sda.falls.front()) << "START at SDA falling";
  // The address is complete at the ninth rising edge of SCL, the data byte at the 18th.
  ASSERT_GE(scl.rises.size(), 19u);
  EXPECT_EQ(r[1].when, scl.rises[8]);
  EXPECT_EQ(r[2].when, scl.rises[17]);
  EXPECT_EQ(r[3].kind, I2cRecord::Kind::Stop);
  EXPECT_EQ(r[3].when, sda.rises.back()) << "STOP at SDA rising";
  EXPECT_GT(r[3].when, scl.rises.back());
}

TEST_F(I2cBusTest, TheMasterClocksAtItsRate) {
  struct Case {
    uint32_t hz;
    Ticks period;
  } cases[] = {{100'000, micros(10)}, {400'000, kTicksPerSecond / 400'000}, {50'000, micros(20)}};
  Edges scl(bus.scl());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    scl.rises.clear();
    master.setRate(c.hz);
    transfer(I2cTransfer::writeTo(kAddr, {0x00, 0xFF}));
    // Rising edges of the bits of one byte are one period apart.
    ASSERT_GE(scl.rises.size(), 18u);
    for (size_t i = 1; i < 18; ++i) EXPECT_EQ(scl.rises[i] - scl.rises[i - 1], c.period) << i;
  }
}

TEST_F(I2cBusTest, AReadIsAckedButForItsLastByte) {
  target.setReadData({0x11, 0x22, 0x33});
  auto out = transfer(I2cTransfer::readFrom(kAddr, 3));
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.data, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_EQ(bus.summary(), "S 3C+R A 11 A 22 A 33 N P");
  ASSERT_EQ(target.transactions().size(), 1u);
  EXPECT_EQ(target.transactions()[0].sent, 3u);
  EXPECT_TRUE(target.transactions()[0].masterNacked);
}

TEST_F(I2cBusTest, AWriteThenReadUsesARepeatedStart) {
  target.setReadData({0xAA, 0xBB});
  auto out = transfer(I2cTransfer::writeRead(kAddr, {0x01}, 2));
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.addressAcks, (std::vector<bool>{true, true}));
  EXPECT_EQ(out.data, (std::vector<uint8_t>{0xAA, 0xBB}));
  EXPECT_EQ(bus.summary(), "S 3C+W A 01 A Sr 3C+R A AA A BB N P");
  ASSERT_EQ(target.transactions().size(), 2u);
  EXPECT_FALSE(target.transactions()[0].stopped) << "the write part ends at the repeated START";
  EXPECT_TRUE(target.transactions()[1].stopped);
}

TEST_F(I2cBusTest, AnAbsentOrDeafDeviceLeavesTheAddressUnacknowledged) {
  auto absent = transfer(I2cTransfer::writeTo(0x50, {0x00}));
  EXPECT_EQ(absent.addressAcks, std::vector<bool>{false});
  EXPECT_TRUE(absent.writeAcks.empty()) << "no data after a NACKed address";
  EXPECT_EQ(bus.summary(), "S 50+W N P");

  bus.clearRecords();
  target.setDeaf(true);
  auto deaf = transfer(I2cTransfer::probe(kAddr));
  EXPECT_EQ(deaf.addressAcks, std::vector<bool>{false});
  EXPECT_EQ(bus.summary(), "S 3C+W N P");
  EXPECT_TRUE(target.transactions().empty());

  // Made deaf in the middle of a write and back before it ends: it waits for the next START
  // instead of taking the data bits that follow for an address.
  bus.clearRecords();
  target.setDeaf(false);
  I2cTarget other{"other", bus, 0x26};
  other.setDeaf(true);
  // Back while SCL is low before the first bit (a 0) of the first data byte: a slave that
  // trusted the levels it saw last would take that bit's SDA for a START, and the next bits of
  // 0x26 for its own address.
  master.run(I2cTransfer::writeTo(kAddr, {0x26, 0x80}), now());
  while (bus.records().size() < 2) sched.runDue(sched.nextTime());
  sched.runDue(bus.records()[1].when + micros(7));  // the address's ACK clock has ended
  ASSERT_FALSE(bus.scl().level());
  other.setDeaf(false);
  ASSERT_TRUE(sched.runUntil([&] { return !master.busy(); }, now() + millis(5)));
  EXPECT_TRUE(master.outcome().ok());
  EXPECT_TRUE(other.transactions().empty());
  EXPECT_EQ(target.allWritten(), (std::vector<uint8_t>{0x26, 0x80}));

  bus.clearRecords();
  EXPECT_TRUE(transfer(I2cTransfer::probe(kAddr, true)).ok());
  EXPECT_EQ(bus.summary(), "S 3C+R A P");
}

TEST_F(I2cBusTest, ANackAtByteKEndsTheWriteThere) {
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    bus.clearRecords();
    target.clearLog();
    target.nackWriteAt(-1);
    target.nackWriteAt(k);
    auto out = transfer(I2cTransfer::writeTo(kAddr, {0x10, 0x20, 0x30, 0x40}));
    EXPECT_FALSE(out.ok());
    ASSERT_EQ(out.writeAcks.size(), static_cast<size_t>(k + 1));
    EXPECT_FALSE(out.writeAcks.back());
    ASSERT_EQ(target.transactions().size(), 1u);
    EXPECT_EQ(target.transactions()[0].written.size(), static_cast<size_t>(k + 1));
    std::string want = "S 3C+W A";
    const char* bytes[] = {"10", "20", "30"};
    for (int i = 0; i <= k; ++i) want += std::string(" ") + bytes[i] + (i == k ? " N" : " A");
    EXPECT_EQ(bus.summary(), want + " P");
  }
}

TEST_F(I2cBusTest, AnEndlessWriteKeepsItsFirstBytesAndCountsThemAll) {
  // A write far longer than the target keeps, NACKed past the kept bytes.
  const size_t nack = I2cTarget::kWrittenKept + 50;
  target.nackWriteAt(int(nack));
  std::vector<uint8_t> bytes(nack + 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 5);
  master.setRate(400'000);
  const auto out = transfer(I2cTransfer::writeTo(kAddr, bytes));
  ASSERT_EQ(out.writeAcks.size(), nack + 1) << "the NACK where it was asked for";
  EXPECT_FALSE(out.writeAcks.back());
  ASSERT_EQ(target.transactions().size(), 1u);
  const auto& t = target.transactions()[0];
  EXPECT_EQ(t.writes, nack + 1);
  EXPECT_EQ(t.written, std::vector<uint8_t>(bytes.begin(), bytes.begin() + I2cTarget::kWrittenKept));
}

TEST_F(I2cBusTest, AStretchingTargetHoldsSclAndTheMasterWaits) {
  Edges scl(bus.scl());
  target.setStretch(micros(50));
  target.setReadData({0x5A});
  Ticks t0 = now();
  auto out = transfer(I2cTransfer::writeRead(kAddr, {0x07}, 1));
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.data, std::vector<uint8_t>{0x5A});
  EXPECT_EQ(bus.summary(), "S 3C+W A 07 A Sr 3C+R A 5A N P");
  // Stretched: after each address and byte (address, 0x07, address, 0x5A wanted) SCL stays low
  // for the 50 us instead of the master's 5 us.
  unsigned longLows = 0;
  for (size_t i = 0; i < scl.falls.size() && i < scl.rises.size(); ++i) {
    // the i-th rise follows the i-th fall (SCL idles high)
    Ticks low = scl.rises[i] - scl.falls[i];
    if (low >= micros(50)) ++longLows;
    EXPECT_GE(low, micros(5));
  }
  EXPECT_EQ(longLows, 4u);
  EXPECT_GE(out.finished - t0, micros(200));
}

TEST_F(I2cBusTest, SdaHeldLowDelaysTheStartOrLeavesTheBusStuck) {
  struct Case {
    Ticks hold;
    bool stuck;
  } cases[] = {{micros(300), false}, {millis(40), false}, {millis(150), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold);
    Ticks t0 = now() + micros(10);
    bus.holdSdaLow(t0, t0 + c.hold);
    master.run(I2cTransfer::writeTo(kAddr, {0x42}), t0 + micros(1));
    ASSERT_TRUE(sched.runUntil([&] { return !master.busy(); }, t0 + millis(200)));
    const I2cOutcome& out = master.outcome();
    EXPECT_EQ(out.stuck, c.stuck);
    if (!c.stuck) {
      EXPECT_TRUE(out.ok());
      EXPECT_GE(out.started, t0);
      EXPECT_GT(bus.records().back().when, t0 + c.hold) << "the transfer waits for SDA";
    } else {
      EXPECT_EQ(out.finished, t0 + micros(1) + I2cMaster::kPatience) << "the master gives up after its patience";
    }
    sched.runDue(t0 + c.hold);  // the fault ends
    bus.clearRecords();
  }
}

TEST_F(I2cBusTest, AStretchedClockIsWaitedForAndTold) {
  std::vector<std::string> told;
  master.setObserver([&](Ticks, const std::string& s) { told.push_back(s); });
  struct Case {
    Ticks stretch;
    const char* note;  // the first thing the master tells
  };
  for (const Case& c : {Case{micros(200), "done"}, Case{millis(32), "SCL held low by 0x3C for 32 ms"},
                        Case{millis(90), "SCL held low by 0x3C for 90 ms"}}) {
    SCOPED_TRACE(c.note);
    told.clear();
    target.setStretch(c.stretch);
    auto out = transfer(I2cTransfer::writeTo(kAddr, {0x01, 0x02}));
    EXPECT_TRUE(out.ok());
    // Counted from when this master let SCL go, its own low time after the byte boundary.
    EXPECT_LE(out.longestStretch, c.stretch);
    EXPECT_GE(out.longestStretch, c.stretch - micros(5));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), c.note);
    EXPECT_EQ(told.back(), "done");
  }
  target.setStretch(0);
}

TEST_F(I2cBusTest, AMasterThatGivesUpOnAStretchRecoversTheBusBeforeItsNextTransfer) {
  // The target holds SCL for longer than the master's patience and then acknowledges, holding
  // SDA low for a clock the master, gone, never gives: the bus would stay stuck for everyone.
  std::vector<std::string> told;
  master.setObserver([&](Ticks, const std::string& s) { told.push_back(s); });
  target.setStretch(millis(150));
  auto out = transfer(I2cTransfer::writeTo(kAddr, {0x01}));
  EXPECT_TRUE(out.stuck);
  EXPECT_EQ(out.finished - out.started, I2cMaster::kPatience + micros(90));  // START and 9 bits first
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), "gave up: SCL held low by 0x3C for 100 ms");
  EXPECT_TRUE(master.recoveryDue());
  // The target's stretch ends and it acknowledges: SDA low, SCL high, no one clocking.
  target.setStretch(0);
  sched.runDue(out.started + millis(160));
  EXPECT_FALSE(bus.sda().level());
  EXPECT_TRUE(bus.scl().level());

  told.clear();
  bus.clearRecords();
  auto next = transfer(I2cTransfer::writeTo(kAddr, {0x02, 0x03}));
  EXPECT_TRUE(next.recovered);
  EXPECT_TRUE(next.ok());
  EXPECT_FALSE(master.recoveryDue());
  ASSERT_GE(told.size(), 2u);
  EXPECT_EQ(told[0], "bus recovered: clocked until SDA was free, then STOP");
  // The recovery's STOP, then the transfer itself.
  EXPECT_EQ(bus.summary(), "P S 3C+W A 02 A 03 A P");
  EXPECT_EQ(target.transactions().back().written, (std::vector<uint8_t>{0x02, 0x03}));
  // Only once: the transfer after it starts right away.
  EXPECT_FALSE(transfer(I2cTransfer::probe(kAddr)).recovered);
}

TEST_F(I2cBusTest, AMasterGoneMidReadLeavesSdaLowUntilARecovery) {
  // The target is sending 0x00 bytes when its master lets go (a reset): it keeps SDA low and
  // waits for clocks that never come, so the bus is stuck until a recovery clocks the rest of
  // its byte out and makes a STOP.
  target.setReadData({0x00, 0x00, 0x00});
  master.run(I2cTransfer::readFrom(kAddr, 3), now());
  while (bus.records().size() < 3) sched.runDue(sched.nextTime());  // S, address, first byte
  sched.runDue(bus.records()[2].when + micros(30));                  // into the second byte
  master.abort(now());
  EXPECT_FALSE(bus.sda().level()) << "the target holds SDA low";
  EXPECT_TRUE(bus.scl().level());

  auto stuck = transfer(I2cTransfer::probe(kAddr));
  EXPECT_TRUE(stuck.stuck) << "no START on a bus whose SDA is held";
  auto rec = transfer(I2cTransfer::recoverBus());
  EXPECT_FALSE(rec.stuck);
  EXPECT_TRUE(bus.sda().level() && bus.scl().level());
  EXPECT_EQ(bus.records().back().kind, I2cRecord::Kind::Stop);
  bus.clearRecords();
  EXPECT_TRUE(transfer(I2cTransfer::probe(kAddr)).ok()) << "the bus works again";
  EXPECT_EQ(bus.summary(), "S 3C+W A P");

  // SDA held by something that never lets go: the recovery gives up after nine clocks.
  bus.holdSdaLow(now(), now() + seconds(1));
  sched.runDue(now());
  Edges scl(bus.scl());
  auto hopeless = transfer(I2cTransfer::recoverBus());
  EXPECT_TRUE(hopeless.stuck);
  EXPECT_EQ(scl.rises.size(), 10u) << "nine clocks and the STOP's rise";
}

TEST_F(I2cBusTest, TwoMastersStartingTogetherArbitrateOnTheAddress) {
  // Both send their address at once; 0x3C = 0111100 and 0x3E = 0111110 first differ at the
  // sixth bit, where the one sending the 1 reads SDA low and lets go.
  I2cMaster other{"other", bus};
  I2cTarget second{"second", bus, 0x3E};
  other.setRate(80'000);  // slower: the clocks synchronise on the wired-AND SCL
  Ticks t = now() + micros(10);
  master.run(I2cTransfer::writeTo(kAddr, {0x99}), t);
  other.run(I2cTransfer::writeTo(0x3E, {0x66}), t);
  ASSERT_TRUE(sched.runUntil([&] { return !master.busy(); }, t + millis(10)));
  ASSERT_TRUE(sched.runUntil([&] { return !other.busy(); }, t + millis(10)));
  EXPECT_TRUE(master.outcome().ok());
  EXPECT_TRUE(other.outcome().arbitrationLost);
  EXPECT_EQ(bus.summary(), "S 3C+W A 99 A P");
  EXPECT_EQ(target.allWritten(), std::vector<uint8_t>{0x99});
  EXPECT_TRUE(second.transactions().empty());
}

TEST_F(I2cBusTest, TheTextShowsOneLinePerTransactionWithItsTime) {
  master.run(I2cTransfer::writeTo(kAddr, {0x01}), micros(100));
  ASSERT_TRUE(sched.runUntil([&] { return !master.busy(); }, millis(10)));
  target.setReadData({0x02});
  master.run(I2cTransfer::readFrom(kAddr, 1), millis(1));
  ASSERT_TRUE(sched.runUntil([&] { return !master.busy(); }, millis(10)));
  EXPECT_EQ(bus.text(), "100us  S 3C+W A 01 A P\n1ms  S 3C+R A 02 N P\n");
}

TEST_F(I2cBusTest, AnObserverIsToldOfEveryTransactionAtItsStopStampedWithItsStart) {
  std::vector<std::pair<Ticks, std::string>> told;
  bus.setObserver([&](Ticks when, const std::string& what) { told.emplace_back(when, what); });
  master.run(I2cTransfer::writeTo(kAddr, {0x0F}), micros(100));
  ASSERT_TRUE(sched.runUntil([&] { return !master.busy(); }, millis(10)));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], (std::pair<Ticks, std::string>{micros(100), "S 3C+W A 0F A P"}));
  // Not kept, still told (a long run).
  bus.setRecording(false);
  bus.clearRecords();
  transfer(I2cTransfer::probe(kAddr));
  EXPECT_TRUE(bus.records().empty());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].second, "S 3C+W A P");
}

// One grouping of records into transactions for everything: a repeated START stays in its
// transaction, a START without the STOP before it closes that one as it stands, and one that
// never stops comes in pieces of kLongest records.
TEST(I2cTransactions, GroupFromStartToStopKeepingRepeatedStartsAndUnfinishedOnes) {
  using K = I2cRecord::Kind;
  const std::vector<I2cRecord> combined = {{K::Start, 1}, {K::Address, 2, 0x3C << 1, true}, {K::Data, 3, 0x01, true},
                                           {K::RepeatedStart, 4}, {K::Address, 5, 0x3C << 1 | 1, true},
                                           {K::Data, 6, 0x7F, false}, {K::Stop, 7}};
  EXPECT_EQ(i2cTransactionSummaries(combined), (std::vector<std::string>{"S 3C+W A 01 A Sr 3C+R A 7F N P"}));
  const std::vector<I2cRecord> cut = {{K::Start, 1}, {K::Address, 2, 0x24 << 1, false}, {K::Start, 3},
                                      {K::Address, 4, 0x24 << 1, true}, {K::Stop, 5}, {K::Start, 6},
                                      {K::Address, 7, 0x50 << 1, true}};
  EXPECT_EQ(i2cTransactionSummaries(cut), (std::vector<std::string>{"S 24+W N", "S 24+W A P", "S 50+W A"}));
  std::vector<I2cRecord> endless = {{K::Start, 0}, {K::Address, 1, 0x29 << 1 | 1, true}};
  for (Ticks t = 2; endless.size() < 2 * I2cTransactions::kLongest + 10; ++t) endless.push_back({K::Data, t, 0xAA, true});
  const auto pieces = i2cTransactions(endless);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), I2cTransactions::kLongest);
  EXPECT_EQ(pieces[1].size(), I2cTransactions::kLongest);
  EXPECT_EQ(pieces[2].size(), 10u);
}

TEST_F(I2cBusTest, ALongRunKeepsTheLatestTransactionsAndCountsEveryRecord) {
  // Writes of 1 to 40 bytes, each byte telling its transfer and place: more records than the
  // bus keeps, so it forgets the oldest about half at a time.
  std::vector<uint64_t> startOf;  // the number of each transfer's START
  uint64_t expected = 0;
  auto bytesOf = [](size_t k) {
    std::vector<uint8_t> b(k % 40 + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(k * 7 + i);
    return b;
  };
  auto summaryOf = [&](size_t k) {
    std::vector<I2cRecord> r{{I2cRecord::Kind::Start, 0}, {I2cRecord::Kind::Address, 0, kAddr << 1, true}};
    for (uint8_t b : bytesOf(k)) r.push_back({I2cRecord::Kind::Data, 0, b, true});
    r.push_back({I2cRecord::Kind::Stop, 0});
    return i2cSummary(r);
  };
  size_t k = 0;
  for (; expected < I2cBus::kKept * 2 + 100; ++k) {
    startOf.push_back(bus.recordCount());
    ASSERT_TRUE(transfer(I2cTransfer::writeTo(kAddr, bytesOf(k))).ok());
    expected += bytesOf(k).size() + 3;
    ASSERT_EQ(bus.recordCount(), expected);
    ASSERT_LE(bus.records().size(), I2cBus::kKept);
    ASSERT_GE(bus.records().size(), std::min<uint64_t>(expected, I2cBus::kKept / 2 - 42)) << "forgets about half at a time";
    ASSERT_EQ(bus.firstKept() + bus.records().size(), bus.recordCount());
    ASSERT_EQ(bus.records().front().kind, I2cRecord::Kind::Start) << "kept from a transaction's start";
    // A reader that remembered where the transfer began finds exactly it.
    ASSERT_EQ(i2cSummary(bus.recordsSince(startOf[k])), summaryOf(k)) << "transfer " << k;
  }
  EXPECT_GT(bus.firstKept(), 0u) << "records were forgotten";
  // The kept records are the latest transfers, whole: the text starts at one's START.
  size_t first = 0;
  while (startOf[first] < bus.firstKept()) ++first;
  EXPECT_EQ(startOf[first], bus.firstKept());
  std::string all;
  for (size_t j = first; j < k; ++j) all += (all.empty() ? "" : " ") + summaryOf(j);
  EXPECT_EQ(bus.summary(), all);
  EXPECT_EQ(bus.recordsSince(0).size(), bus.records().size()) << "the forgotten are missing";
  EXPECT_TRUE(bus.recordsSince(bus.recordCount()).empty());
  // Cleared or not kept, records still count; kept again, they are numbered on.
  bus.clearRecords();
  EXPECT_TRUE(bus.records().empty());
  transfer(I2cTransfer::probe(kAddr));
  bus.setRecording(false);
  EXPECT_TRUE(bus.records().empty());
  transfer(I2cTransfer::probe(kAddr));
  EXPECT_TRUE(bus.records().empty());
  EXPECT_EQ(bus.recordCount(), expected + 6);
  bus.setRecording(true);
  const uint64_t from = bus.recordCount();
  transfer(I2cTransfer::probe(kAddr, true));
  EXPECT_EQ(bus.firstKept(), from);
  EXPECT_EQ(i2cSummary(bus.recordsSince(from)), "S 3C+R A P");
}

TEST(I2cBoard, TheBusJoinsTheChipsPinsAndRunsWithTheBoard) {
  Board board;
  Lpc810& chip = board.addChip("node");
  I2cBus bus(board, "i2c");
  bus.attach(chip, 0, 1);
  EXPECT_EQ(chip.net(0), &bus.sda());
  EXPECT_EQ(chip.net(1), &bus.scl());
  EXPECT_EQ(board.findNet("i2c.SDA"), &bus.sda());
  EXPECT_TRUE(bus.sda().level() && bus.scl().level()) << "pulled up";
  I2cTarget target("target", bus, 0x50);
  I2cMaster master("master", bus);
  master.run(I2cTransfer::writeRead(0x50, {0x00}, 2), board.now() + micros(10));
  ASSERT_TRUE(board.runUntil([&] { return !master.busy(); }, millis(5)));
  EXPECT_TRUE(master.outcome().ok());
  EXPECT_EQ(master.outcome().data, (std::vector<uint8_t>{0xFF, 0xFF})) << "the target had nothing to send";
  EXPECT_EQ(bus.summary(), "S 50+W A 00 A Sr 50+R A FF A FF N P");
}

}  // namespace
}  // namespace lpcsim
