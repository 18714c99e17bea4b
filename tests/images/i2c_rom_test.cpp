// The boot ROM I2C driver's entries that no module uses, called by a probe image: the combined
// and interrupt-driven master transfers, a transfer that keeps the bus, the polled slave
// entries with an address mask and a second address, and the size, version and status
// queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/image_board.h"
#include "parts/i2cmaster.h"
#include "parts/i2ctarget.h"

namespace lpcsim::testing {
namespace {

std::vector<std::string> transactions(const I2cBus& bus) { return i2cTransactionSummaries(bus.records()); }

class RomMasterEntries : public ::testing::Test {
 protected:
  RomMasterEntries()
      : b(testImagePath("romi2cprobe"), "bare"),
        bus(b.board->add<I2cBus>(*b.board, "i2c")),
        target(b.board->add<I2cTarget>("device", bus, 0x50)) {
    bus.attach(b.chip(), 0, 1);
    target.setReadData({0x12, 0x34, 0x56});
    b.boot();
    done = b.board->runUntil([&] { return b.word("done") != 0; }, b.board->now() + millis(50));
  }
  // Field `field` (word index) of res[step].
  uint32_t res(unsigned step, unsigned field) { return b.read(b.elf.address("res") + 28 * step + 4 * field, 4); }
  std::vector<uint8_t> data(unsigned step, unsigned n) {
    std::vector<uint8_t> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(uint8_t(b.read(b.elf.address("res") + 28 * step + 24 + i, 1)));
    return v;
  }
  enum Field { kErr, kSent, kRecd, kCbErr, kCbN, kCbCalls };

  ImageBoard b;
  I2cBus& bus;
  I2cTarget& target;
  bool done = false;
};

TEST_F(RomMasterEntries, EachEntryPutsItsTransferOnTheBus) {
  ASSERT_TRUE(done);
  const std::vector<std::string> want = {
      "S 50+W A 05 A Sr 50+R A 12 A 34 N P",  // tx_rx poll
      "S 50+W A 66 A 77 A P",                 // transmit intr
      "S 50+R A 12 A 34 A 56 N P",            // receive intr
      "S 50+W A 09 A Sr 50+R A 12 N P",       // tx_rx intr
      "S 77+W N P",                           // transmit intr, nobody there
      "S 50+W A 42 A Sr 50+R A 12 N P",       // transmit without STOP, then receive
  };
  EXPECT_EQ(transactions(bus), want);
  EXPECT_TRUE(b.faults.empty());
}

TEST_F(RomMasterEntries, ResultsRecordsAndCallbacksTellWhatEachTransferDid) {
  ASSERT_TRUE(done);
  struct Want {
    uint32_t err, sent, recd;
    bool intr;
    uint32_t cbErr, cbN;
    std::vector<uint8_t> data;
  };
  const Want want[] = {
      {0, 2, 3, false, 0, 0, {0xA0, 0x12, 0x34}},
      {0, 3, 0, true, 0, 3, {0xA0}},
      {0, 0, 4, true, 0, 4, {0xA0, 0x12, 0x34, 0x56}},
      {0, 2, 2, true, 0, 2, {0xA0, 0x12}},
      {0, 0, 0, true, 0x60001, 0, {0xA0}},
      {0, 0, 2, false, 0, 0, {0xA0, 0x12}},
  };
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Want& w = want[i];
    EXPECT_EQ(res(i, kErr), w.err);
    EXPECT_EQ(res(i, kRecd), w.recd);
    if (i != 5) {  // step 5's record is the receive's
      EXPECT_EQ(res(i, kSent), w.sent);
    }
    EXPECT_EQ(res(i, kCbCalls), w.intr ? 1u : 0u) << "the callback runs once, and only for intr entries";
    if (w.intr) {
      EXPECT_EQ(res(i, kCbErr), w.cbErr);
      EXPECT_EQ(res(i, kCbN), w.cbN);
    }
    EXPECT_EQ(data(i, unsigned(w.data.size())), w.data);
  }
}

TEST_F(RomMasterEntries, TheHandleFitsTheCallersMemoryAndTheStatusShowsARunningSend) {
  ASSERT_TRUE(done);
  EXPECT_GT(b.word("memSize"), 0u);
  EXPECT_LE(b.word("memSize"), 128u);
  EXPECT_NE(b.word("fwVersion"), 0u);
  EXPECT_EQ(b.word("statusSeen"), 1u) << "MASTER_SEND";
}

class RomSlavePoll : public ::testing::Test {
 protected:
  RomSlavePoll()
      : b(testImagePath("romi2cslavepoll"), "bare"),
        bus(b.board->add<I2cBus>(*b.board, "i2c")),
        master(b.board->add<I2cMaster>("master", bus)) {
    bus.attach(b.chip(), 0, 1);
    master.setRate(100'000);
    master.setStuckTimeout(millis(2));
    b.boot();
    b.runFor(millis(1));
  }
  I2cOutcome run(const I2cTransfer& t) {
    master.run(t, b.board->now());
    EXPECT_TRUE(b.board->runUntil([&] { return !master.busy(); }, b.board->now() + millis(20)));
    b.runFor(micros(100));
    return master.outcome();
  }
  std::vector<uint8_t> rxBuf() {
    std::vector<uint8_t> v;
    for (unsigned i = 0; i < 4; ++i) v.push_back(uint8_t(b.byte("rxBuf", i)));
    return v;
  }
  ImageBoard b;
  I2cBus& bus;
  I2cMaster& master;
};

TEST_F(RomSlavePoll, TheMaskedAddressAndTheSecondAddressAnswerAndThePollsTakeTurns) {
  // Receive poll armed: a write to 0x27 (inside the mask of 0x48 / 0xF0) lands with its
  // address byte.
  EXPECT_TRUE(run(I2cTransfer::writeTo(0x27, {1, 2, 3})).ok());
  EXPECT_EQ(rxBuf(), (std::vector<uint8_t>{0x4E, 1, 2, 3}));
  EXPECT_EQ(b.word("pollCount"), 1u);
  EXPECT_EQ(b.word("pollErr"), 0u);
  EXPECT_EQ(b.word("pollN"), 4u);
  // Transmit poll armed: a write is refused at its address, a read to 0x20 is served.
  EXPECT_EQ(run(I2cTransfer::writeTo(0x24, {9})).addressAcks, std::vector<bool>{false});
  EXPECT_EQ(run(I2cTransfer::readFrom(0x20, 2)).data, (std::vector<uint8_t>{0xC1, 0xC2}));
  EXPECT_EQ(b.word("pollCount"), 2u);
  EXPECT_EQ(b.word("pollN"), 2u);
  // Outside the mask nobody answers; the second address does.
  EXPECT_EQ(run(I2cTransfer::writeTo(0x28, {9})).addressAcks, std::vector<bool>{false});
  EXPECT_TRUE(run(I2cTransfer::writeTo(0x30, {9})).ok());
  EXPECT_EQ(rxBuf()[0], 0x60);
  EXPECT_EQ(rxBuf()[1], 9);
  EXPECT_EQ(b.word("pollCount"), 3u);
}

TEST_F(RomSlavePoll, ShortWritesPassAndOverrunsInEitherDirectionEndInError) {
  // A write shorter than the buffer is a good one.
  EXPECT_TRUE(run(I2cTransfer::writeTo(0x24, {7})).ok());
  EXPECT_EQ(b.word("pollErr"), 0u);
  EXPECT_EQ(b.word("pollN"), 2u);
  // Read one byte past the two: 0xFF, and the poll returns ERR_I2C_BUFFER_UNDERFLOW.
  EXPECT_EQ(run(I2cTransfer::readFrom(0x24, 3)).data, (std::vector<uint8_t>{0xC1, 0xC2, 0xFF}));
  EXPECT_EQ(b.word("pollErr"), 0x6000Au);
  // Four data bytes for three places: the fourth is refused, ERR_I2C_BUFFER_OVERFLOW.
  const auto w = run(I2cTransfer::writeTo(0x24, {1, 2, 3, 4}));
  EXPECT_EQ(w.writeAcks, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(b.word("pollErr"), 0x60002u);
  EXPECT_EQ(rxBuf(), (std::vector<uint8_t>{0x48, 1, 2, 3}));
}

}  // namespace
}  // namespace lpcsim::testing
