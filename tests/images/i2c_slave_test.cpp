// The I2C slave modules on the simulated controller, driven by a scriptable bus master: the
// register window (i2cs), the ROM driver's slave (romi2cs) built in its immediate and its
// deferred (ROMI2CS_DEFERRED) re-arm forms, and a long run of random traffic against each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/campaign.h"
#include "proto/i2cbus.h"
#include "images/bus_transfer.h"
#include "images/image_board.h"
#include "parts/i2cmaster.h"

namespace lpcsim::testing {
namespace {

constexpr uint32_t kRamBase = lpc810::kSramBase, kRamTop = lpc810::kSramTop;

// A probe image on a bare chip, PIO0_0 = SDA and PIO0_1 = SCL on a bus with a master.
class SlaveBench {
 public:
  explicit SlaveBench(const std::string& image, uint32_t rate = 100'000)
      : b(testImagePath(image), "bare"),
        bus(b.board->add<I2cBus>(*b.board, "i2c")),
        master(b.board->add<I2cMaster>("master", bus)) {
    bus.attach(b.chip(), 0, 1);
    master.setRate(rate);
    // A node that stopped holds SCL low for ever; the master gives up after this.
    master.setStuckTimeout(millis(2));
    b.boot();
    ready = b.board->runUntil([&] { return b.word("ready") != 0; }, b.board->now() + millis(20));
  }

  // Runs one transfer to its end and lets the node finish its interrupt.
  I2cOutcome run(const I2cTransfer& t) {
    master.run(t, b.board->now());
    const bool done = b.board->runUntil([&] { return !master.busy(); }, b.board->now() + seconds(1));  // 300 bytes at 10 kHz: 270 ms
    EXPECT_TRUE(done) << "transfer did not end";
    b.runFor(micros(100));
    return master.outcome();
  }

  // The I2C bus clear (UM10204, 3.1.16): a master that finds SDA held low clocks SCL until
  // the device holding it (a slave that lost count of the bits after a glitch and is sending a
  // 0) lets go, at most nine times, then makes a STOP.
  bool busClear() {
    if (sclDriver < 0) sclDriver = bus.scl().attach("bus clear");
    for (int i = 0; i < 9 && !bus.sda().level(); ++i) {
      bus.scl().drive(sclDriver, Drive::low(), b.board->now());
      b.runFor(micros(5));
      bus.scl().drive(sclDriver, Drive::off(), b.board->now());
      b.runFor(micros(5));
    }
    bus.holdSdaLow(b.board->now() + micros(1), b.board->now() + micros(3));
    b.runFor(micros(20));
    return bus.sda().level() && bus.scl().level();
  }

  // A master that lost arbitration, or whose STOP a glitch spoilt, has let go of both lines.
  // The node may be in the middle of a byte it sends, a 0 on SDA (a glitch over the master's
  // NACK looked like an ACK, so it went on with the next byte): a STOP cannot be made then, the
  // bus needs clearing. Otherwise a STOP made on the lines frees it, as bus recovery does.
  bool freeBusLeftByMaster() {
    if (!bus.sda().level()) return busClear();
    bus.holdSdaLow(b.board->now() + micros(1), b.board->now() + micros(3));
    b.runFor(micros(20));
    return bus.sda().level() && bus.scl().level();
  }

  std::vector<uint8_t> ram(uint32_t addr, uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(b.read(addr + i, 1));
    return v;
  }
  std::vector<uint8_t> bytes(const std::string& symbol, uint32_t n) { return ram(b.elf.address(symbol), n); }
  void poke(const std::string& symbol, const std::vector<uint8_t>& v) {
    for (size_t i = 0; i < v.size(); ++i) b.cpu().poke(b.elf.address(symbol) + uint32_t(i), 1, v[i]);
  }

  ImageBoard b;
  I2cBus& bus;
  I2cMaster& master;
  bool ready = false;
  Net::DriverId sclDriver = -1;
};

std::vector<uint8_t> seq(uint8_t first, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
  return v;
}

// ---- register window ------------------------------------------------------------------------

// The rangefinder's windows: address 0x29, one byte written, two read (0xA1 0xA2).
class RegisterWindow : public ::testing::Test {
 protected:
  RegisterWindow() : s("i2csprobe") {}
  uint32_t calls() { return s.b.word("cbCalls"); }
  std::pair<uint32_t, uint32_t> counts() { return {s.b.byte("cbRx"), s.b.byte("cbTx")}; }
  SlaveBench s;
};

struct WindowCase {
  const char* name;
  I2cTransfer transfer;
  std::string bus;           // what the recorder saw
  uint32_t rx, tx;           // the completion callback's arguments
  std::vector<uint8_t> rxBuf;  // i2csRxBuf from byte 0
};

TEST_F(RegisterWindow, EachTransactionEndsWithTheCallbackAndTheBytesOnTheBus) {
  ASSERT_TRUE(s.ready);
  const std::vector<WindowCase> cases = {
      {"plain write", I2cTransfer::writeTo(0x29, {0x07}), "S 29+W A 07 A P", 1, 0, {0x07}},
      {"write past the window", I2cTransfer::writeTo(0x29, {0x11, 0x12}), "S 29+W A 11 A 12 N P", 2, 0,
       {0x11, 0x12}},
      {"plain read", I2cTransfer::readFrom(0x29, 2), "S 29+R A A1 A A2 N P", 0, 2, {0x11, 0x12}},
      {"read past the window", I2cTransfer::readFrom(0x29, 4), "S 29+R A A1 A A2 A 00 A 00 N P", 0, 4,
       {0x11, 0x12}},
      {"address only", I2cTransfer::probe(0x29), "S 29+W A P", 0, 0, {0x11, 0x12}},
      {"write then repeated-start read", I2cTransfer::writeRead(0x29, {0x33}, 2),
       "S 29+W A 33 A Sr 29+R A A1 A A2 N P", 0, 2, {0x33, 0x12}},
      {"another address", I2cTransfer::writeTo(0x28, {0x44}), "S 28+W N P", 0, 2, {0x33, 0x12}},
  };
  uint32_t expectCalls = 0;
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    s.bus.clearRecords();
    s.run(c.transfer);
    EXPECT_EQ(s.bus.summary(), c.bus);
    if (c.transfer.address == 0x29) ++expectCalls;
    EXPECT_EQ(calls(), expectCalls);
    EXPECT_EQ(counts(), std::make_pair(c.rx, c.tx));
    EXPECT_EQ(s.bytes("i2csRxBuf", uint32_t(c.rxBuf.size())), c.rxBuf);
  }
}

TEST_F(RegisterWindow, AReadPastTheBufferGetsZerosAndNeverReadsBeyondItsEnd) {
  ASSERT_TRUE(s.ready);
  // The whole buffer filled, and the RAM behind it is whatever the image keeps there.
  s.poke("i2csTxBuf", seq(0xC0, 16));
  const auto out = s.run(I2cTransfer::readFrom(0x29, 24));
  std::vector<uint8_t> want = seq(0xC0, 16);
  want.resize(24, 0x00);
  EXPECT_EQ(out.data, want);
  EXPECT_EQ(counts(), std::make_pair(0u, 24u));
}

TEST(RegisterWindowLong, AWriteLongerThanTheBufferIsCountedButStoredOnlyUpToTheSixteenth) {
  // A write window of 20: every byte is acknowledged, the first 16 stored, all 20 counted.
  SlaveBench s("i2csprobe20");
  ASSERT_TRUE(s.ready);
  const uint32_t after = s.b.elf.address("i2csRxBuf") + 16;
  const auto out = s.run(I2cTransfer::writeTo(0x29, seq(0x40, 20)));
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(s.bytes("i2csRxBuf", 16), seq(0x40, 16));
  // Bytes 17 to 20 (0x50..0x53) would land right behind the buffer. What the linker puts there
  // (the module's own counters, say) may change in the transfer, but never to those bytes.
  const auto behind = s.ram(after, 4);
  for (size_t i = 0; i < behind.size(); ++i)
    EXPECT_NE(behind[i], 0x50 + i) << "byte " << 17 + i << " stored past the buffer";
  EXPECT_EQ(s.b.byte("cbRx"), 20u);
}

TEST(RegisterWindowReadOnly, AByteWrittenToAReadOnlyWindowIsNackedAndStoredAndNoCallbackRuns) {
  // The comparator ADC's window: address 0x25, nothing to write, two bytes to read.
  SlaveBench s("i2csprobe0");
  ASSERT_TRUE(s.ready);
  s.run(I2cTransfer::writeTo(0x25, {0x5C}));
  EXPECT_EQ(s.bus.summary(), "S 25+W A 5C N P");
  EXPECT_EQ(s.b.byte("i2csRxBuf"), 0x5Cu);
  EXPECT_EQ(s.b.byte("i2csRxCount"), 1u);
  EXPECT_EQ(s.b.word("i2csCallback"), 0u);
  EXPECT_EQ(s.run(I2cTransfer::readFrom(0x25, 2)).data, (std::vector<uint8_t>{0xA1, 0xA2}));
  EXPECT_TRUE(s.b.faults.empty());
}

// ---- ROM driver slave -----------------------------------------------------------------------

struct RomForm {
  const char* image;
  bool deferred;
  bool errorCallback;
};

std::string formName(const ::testing::TestParamInfo<RomForm>& p) { return p.param.image; }
void PrintTo(const RomForm& f, std::ostream* os) { *os << f.image; }

const RomForm kRomForms[] = {
    {"romi2csprobe", false, true},
    {"romi2csnoerr", false, false},
    {"romdeferprobe", true, true},
    {"romdefernoerr", true, false},
};

// Address byte 0x48 (bus address 0x24), two bytes written with the address byte, four read
// (0xB1 to 0xB4).
class RomSlave : public ::testing::TestWithParam<RomForm> {
 protected:
  RomSlave() : s(GetParam().image) {}
  uint32_t rxCalls() { return s.b.word("rxCalls"); }
  // Without an error callback the probe has no errCalls (nothing counts).
  uint32_t errCalls() { return GetParam().errorCallback ? s.b.word("errCalls") : 0; }
  SlaveBench s;
};

TEST_P(RomSlave, EveryWriteLandsBehindTheAddressByteAndRunsTheReceiveCallbackOnce) {
  ASSERT_TRUE(s.ready);
  for (uint8_t v : {0x05, 0x9A, 0x00, 0xFF}) {
    SCOPED_TRACE(int(v));
    const uint32_t before = rxCalls();
    EXPECT_TRUE(s.run(I2cTransfer::writeTo(0x24, {v})).ok());
    EXPECT_EQ(rxCalls(), before + 1);
    EXPECT_EQ(s.b.byte("rxSeen"), v) << "the data were in the buffer when the callback ran";
    EXPECT_EQ(s.bytes("i2csRxBuf", 2), (std::vector<uint8_t>{0x48, v}));
  }
  EXPECT_EQ(errCalls(), 0u);
}

TEST_P(RomSlave, EveryReadGetsTheTransmitWindowAndLeavesTheWrittenDataAlone) {
  ASSERT_TRUE(s.ready);
  s.run(I2cTransfer::writeTo(0x24, {0x3C}));
  for (int i = 0; i < 3; ++i) {
    const auto out = s.run(I2cTransfer::readFrom(0x24, 4));
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(out.data, (std::vector<uint8_t>{0xB1, 0xB2, 0xB3, 0xB4}));
  }
  // Byte 0 took the read's address byte; the data byte stays.
  EXPECT_EQ(s.bytes("i2csRxBuf", 2), (std::vector<uint8_t>{0x49, 0x3C}));
  EXPECT_EQ(rxCalls(), 1u);
  EXPECT_EQ(errCalls(), 0u);
}

TEST_P(RomSlave, AWriteEndedByARepeatedStartIsFinishedAndTheReadServed) {
  ASSERT_TRUE(s.ready);
  const auto out = s.run(I2cTransfer::writeRead(0x24, {0x77}, 4));
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.data, (std::vector<uint8_t>{0xB1, 0xB2, 0xB3, 0xB4}));
  EXPECT_EQ(rxCalls(), 1u);
  EXPECT_EQ(s.b.byte("rxSeen"), 0x77u);
  EXPECT_TRUE(s.run(I2cTransfer::writeTo(0x24, {0x78})).ok()) << "armed again";
  EXPECT_EQ(rxCalls(), 2u);
}

TEST_P(RomSlave, ATransferEndingInErrorIsReportedOnlyByTheImmediateFormWithACallback) {
  ASSERT_TRUE(s.ready);
  const RomForm f = GetParam();
  // Two data bytes for a buffer of one: the second is refused, the write ends in error.
  const auto out = s.run(I2cTransfer::writeTo(0x24, {0x21, 0x22}));
  EXPECT_EQ(s.bus.summary(), "S 24+W A 21 A 22 N P");
  if (f.deferred || f.errorCallback) {
    EXPECT_EQ(s.b.byte("rxSeen"), 0x21u);
  }
  if (f.deferred) {
    EXPECT_EQ(errCalls(), 0u) << "the deferred form reports no transfer error";
    EXPECT_EQ(rxCalls(), 1u);
    EXPECT_EQ(int(s.b.word("rxErrSeen")), 0x60002) << "ERR_I2C_BUFFER_OVERFLOW, seen by the receive callback";
    EXPECT_EQ(int(s.b.word("i2csRxErr")), -1) << "armed again at the end of the interrupt";
  } else if (f.errorCallback) {
    EXPECT_EQ(errCalls(), 1u);
    EXPECT_EQ(rxCalls(), 1u) << "the receive callback runs after the error callback";
  } else {
    // No error callback: the node stops inside the I2C interrupt and answers no more.
    const auto next = s.run(I2cTransfer::writeTo(0x24, {0x23}));
    EXPECT_FALSE(next.ok());
    EXPECT_EQ(rxCalls(), 0u);
    s.b.runFor(millis(5));
    EXPECT_FALSE(s.run(I2cTransfer::readFrom(0x24, 4)).ok());
    return;
  }
  // The node goes on answering.
  EXPECT_TRUE(s.run(I2cTransfer::writeTo(0x24, {0x24})).ok());
  EXPECT_EQ(s.b.byte("rxSeen"), 0x24u);
  EXPECT_EQ(s.run(I2cTransfer::readFrom(0x24, 4)).data, (std::vector<uint8_t>{0xB1, 0xB2, 0xB3, 0xB4}));
}

TEST_P(RomSlave, AReadPastTheWindowEndsInErrorAfterTheWindowBytes) {
  ASSERT_TRUE(s.ready);
  const RomForm f = GetParam();
  const auto out = s.run(I2cTransfer::readFrom(0x24, 6));
  ASSERT_EQ(out.data.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(out.data.begin(), out.data.begin() + 4), (std::vector<uint8_t>{0xB1, 0xB2, 0xB3, 0xB4}));
  EXPECT_EQ(out.data[4], 0xFF);
  EXPECT_EQ(out.data[5], 0xFF);
  if (!f.deferred && !f.errorCallback) {
    EXPECT_FALSE(s.run(I2cTransfer::readFrom(0x24, 4)).ok()) << "stopped";
    return;
  }
  EXPECT_EQ(errCalls(), (!f.deferred && f.errorCallback) ? 1u : 0u);
  if (f.deferred) {
    EXPECT_EQ(int(s.b.word("i2csTxErr")), -1);
  }
  EXPECT_EQ(s.run(I2cTransfer::readFrom(0x24, 4)).data, (std::vector<uint8_t>{0xB1, 0xB2, 0xB3, 0xB4}));
}

INSTANTIATE_TEST_SUITE_P(Forms, RomSlave, ::testing::ValuesIn(kRomForms), formName);

TEST(RomSlaveRefused, ARefusedArmingWithAnErrorCallbackReportsItAndTheOtherDirectionServes) {
  // A receive record without room for the address byte: the ROM refuses to arm it.
  SlaveBench s("romi2csrefused");
  ASSERT_TRUE(s.ready) << "the error callback returns, i2csSetup goes on";
  EXPECT_EQ(s.b.word("errCalls"), 1u);
  EXPECT_EQ(s.run(I2cTransfer::readFrom(0x24, 4)).data, (std::vector<uint8_t>{0xB1, 0xB2, 0xB3, 0xB4}));
  EXPECT_EQ(s.run(I2cTransfer::writeTo(0x24, {1})).addressAcks, std::vector<bool>{false});
}

TEST(RomSlaveRefused, ARefusedArmingWithoutAnErrorCallbackStopsTheNode) {
  SlaveBench s("romdeferrefused");
  EXPECT_FALSE(s.ready) << "stopped inside i2csSetup";
  EXPECT_FALSE(s.run(I2cTransfer::readFrom(0x24, 4)).ok());
  EXPECT_FALSE(s.run(I2cTransfer::writeTo(0x24, {1})).ok());
  EXPECT_EQ(s.b.word("ready"), 0u);
}

// ---- random traffic -------------------------------------------------------------------------

// A master that kept the bus after a read owes the node its NACK, which it gives with the next
// transfer. Something holding SDA low over that NACK makes it an ACK: the node goes on with the
// byte after the window (0x00), the master loses arbitration on the first 1 of its next address
// and lets go, and the node is left holding SDA low with SCL high, waiting for a clock that never
// comes. A STOP cannot be made on such a bus; a bus clear frees it and the node answers again.
TEST(RegisterWindowGlitch, AMasterLostOverTheNodesNextByteLeavesABusThatOnlyABusClearFrees) {
  SlaveBench s("i2csprobe", 1'000'000);
  ASSERT_TRUE(s.ready);
  I2cTransfer held = I2cTransfer::readFrom(0x29, 2);
  held.stop = false;
  EXPECT_EQ(s.run(held).data, (std::vector<uint8_t>{0xA1, 0xA2}));

  const Ticks at = s.b.board->now();
  s.bus.holdSdaLow(at, at + micros(1));
  const auto lost = s.run(I2cTransfer::writeTo(0x29, {0x5A}));
  ASSERT_TRUE(lost.arbitrationLost);
  EXPECT_FALSE(lost.stuck);
  s.b.runFor(millis(1));
  EXPECT_FALSE(s.bus.sda().level()) << "the node still sends its 0";
  EXPECT_TRUE(s.bus.scl().level());

  ASSERT_TRUE(s.freeBusLeftByMaster());
  s.bus.clearRecords();
  const auto next = s.run(I2cTransfer::readFrom(0x29, 2));
  EXPECT_FALSE(next.stuck);
  EXPECT_EQ(next.data, (std::vector<uint8_t>{0xA1, 0xA2}));
  EXPECT_EQ(s.bus.summary(), "S 29+R A A1 A A2 N P");
}

struct FuzzForm {
  const char* image;
  uint8_t address;            // 7-bit
  std::vector<uint8_t> window;  // what a read returns first
  // Symbols the traffic may change (with their sizes from the ELF).
  std::vector<std::string> mutable_;
};

std::string fuzzName(const ::testing::TestParamInfo<FuzzForm>& p) { return p.param.image; }
void PrintTo(const FuzzForm& f, std::ostream* os) { *os << f.image; }

const std::vector<std::string> kRomMutable = {"i2csRxBuf", "i2csTxBuf", "i2csRxRes", "i2csTxRes", "i2csRxPar",
                                              "i2csTxPar", "i2cMem", "i2csRxErr", "i2csTxErr", "rxCalls",
                                              "rxSeen", "rxErrSeen", "errCalls"};
const FuzzForm kFuzzForms[] = {
    {"i2csprobe", 0x29, {0xA1, 0xA2}, {"i2csRxBuf", "i2csTxBuf", "i2csRxCount", "i2csTxCount", "cbRx", "cbTx", "cbCalls"}},
    // A write window wider than the buffer: long writes are acknowledged past the sixteenth byte.
    {"i2csprobe20", 0x29, {0xA1, 0xA2}, {"i2csRxBuf", "i2csTxBuf", "i2csRxCount", "i2csTxCount", "cbRx", "cbTx", "cbCalls"}},
    {"i2csprobe0", 0x25, {0xA1, 0xA2}, {"i2csRxBuf", "i2csTxBuf", "i2csRxCount", "i2csTxCount"}},
    {"romi2csprobe", 0x24, {0xB1, 0xB2, 0xB3, 0xB4}, kRomMutable},
    {"romdeferprobe", 0x24, {0xB1, 0xB2, 0xB3, 0xB4}, kRomMutable},
    {"romdefernoerr", 0x24, {0xB1, 0xB2, 0xB3, 0xB4}, kRomMutable},
};

class RandomTraffic : public ::testing::TestWithParam<FuzzForm> {};

TEST_P(RandomTraffic, TenThousandRandomTransfersLeaveTheNodeAnsweringAndItsRamUntouched) {
  const FuzzForm f = GetParam();
  // At fast SCL the node stretches the clock wherever its interrupt needs the time.
  SlaveBench s(f.image, 1'000'000);
  ASSERT_TRUE(s.ready);

  const uint32_t stackLow = kRamTop - 256;  // the stack reserve every image keeps free
  const auto before = s.ram(kRamBase, stackLow - kRamBase);
  std::vector<std::pair<uint32_t, uint32_t>> allowed;
  for (const auto& name : f.mutable_) {
    auto sym = s.b.elf.symbol(name);
    if (!sym) continue;  // a probe variable this build does not have
    allowed.push_back({sym->value, sym->value + std::max<uint32_t>(sym->size, 1)});
  }

  std::mt19937 rng(20261222);
  // The master's clock on a stream of its own: half the transfers at 1 MHz, the others at 10 to
  // 400 kHz, a quarter of all from a slow master holding SCL low between its bits.
  std::mt19937 clockRng(20261225);
  SlowClock slow(s.bus, clockRng);
  s.master.setStuckTimeout(millis(10));  // longer than the slow master's holds
  size_t served = 0, bytes = 0, slowOnes = 0;  // transfers the node took part in, bytes on the bus
  const int transfers = 10000 * int(campaignScale());
  for (int i = 0; i < transfers; ++i) {
    s.master.setRate(clockRng() % 2 ? 1'000'000 : randomRate(clockRng));
    const bool slowOne = clockRng() % 4 == 0;
    slowOnes += slowOne;
    slow.set(slowOne);
    I2cTransfer t;
    const unsigned kind = rng() % 10;
    t.address = f.address;
    if (kind == 7) {
      do t.address = uint8_t(rng() % 128);
      while (t.address == f.address);
    }
    switch (kind) {
      case 0: case 1: case 7: t.write = randomBytes(rng, randomLength(rng)); break;
      case 2: case 3: t.read = std::max<size_t>(1, randomLength(rng)); break;
      case 4: case 5:
        t.write = randomBytes(rng, 1 + rng() % 3);
        t.read = 1 + randomLength(rng);
        break;
      default:
        t.addressOnly = true;
        t.probeRead = rng() & 1;
        break;
    }
    // Now and then the master leaves the bus held: the next transfer begins with a repeated
    // START and this one never sees its STOP.
    t.stop = (rng() % 12) != 0;
    // Now and then a glitch: something holds SDA low for a moment in the middle of the
    // transfer (a START and a STOP out of nowhere, lost arbitration, a broken byte).
    // It is over before run() returns.
    const bool glitch = rng() % 64 == 0;
    if (glitch) {
      const Ticks at = s.b.board->now() + micros(rng() % 10), len = micros(1 + rng() % 20);
      s.bus.holdSdaLow(at, at + len);
    }
    const auto out = s.run(t);
    slow.stop(s.b.board->now());
    if (glitch && out.stuck) {
      // The glitch made the node see a START or lose a bit: it may now be sending into a
      // transfer that is not there. A real master clears the bus; the node must then answer.
      ASSERT_TRUE(s.busClear()) << "transfer " << i << ": the bus did not clear";
    } else {
      ASSERT_FALSE(out.stuck) << "transfer " << i << ": the bus stayed busy";
    }
    if ((glitch && t.stop) || out.arbitrationLost) {
      // A master that lost the bus, or whose STOP the glitch spoilt, leaves it without a STOP;
      // one made on the lines (SDA rising while SCL is high) frees it, or a bus clear where the
      // node was left sending a 0. A master that keeps the bus holds SCL low itself and goes on with a repeated START.
      ASSERT_TRUE(s.bus.scl().level()) << "transfer " << i << ": the node holds SCL low";
      ASSERT_TRUE(s.freeBusLeftByMaster()) << "transfer " << i << ": the bus did not clear";
    }
    ASSERT_TRUE(s.b.faults.empty()) << s.b.faults.front();
    if (!out.addressAcks.empty() && out.addressAcks[0]) ++served;
    bytes += out.data.size() + out.writeAcks.size();
    if (!glitch && !out.arbitrationLost && t.address == f.address && !t.addressOnly && t.write.empty() && t.read > 0) {
      const size_t n = std::min(t.read, f.window.size());
      ASSERT_EQ(std::vector<uint8_t>(out.data.begin(), out.data.begin() + n),
                std::vector<uint8_t>(f.window.begin(), f.window.begin() + n))
          << "transfer " << i;
    }
  }
  s.run(I2cTransfer::probe(0x7F));  // a STOP after whatever came last
  // The traffic really reached the node (most transfers are addressed to it).
  EXPECT_GT(served, size_t(transfers) / 2);
  EXPECT_GT(bytes, size_t(transfers) * 5);

  // Still answering: a write it takes and a read of its window.
  const auto w = s.run(I2cTransfer::writeTo(f.address, {0x01}));
  EXPECT_TRUE(w.addressAcks.size() == 1 && w.addressAcks[0]);
  const auto r = s.run(I2cTransfer::readFrom(f.address, f.window.size()));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.data, f.window);
  EXPECT_TRUE(s.b.faults.empty());

  EXPECT_GE(s.b.cpu().lowestSp(), stackLow) << "the stack went below its reserve";
  campaignFigure(std::string("bus ") + f.image + ": " + std::to_string(transfers) + " random transfers (" +
                 std::to_string(served) + " to the node, " + std::to_string(slowOnes) + " from a slow master, " +
                 std::to_string(bytes) + " bytes)" +
                 (::testing::Test::HasFailure() ? ", FAILED" : ", 0 faults, still answering"));
  const auto after = s.ram(kRamBase, stackLow - kRamBase);
  for (uint32_t a = kRamBase; a < stackLow; ++a) {
    const bool mayChange = std::any_of(allowed.begin(), allowed.end(), [&](auto& r) { return a >= r.first && a < r.second; });
    if (!mayChange) {
      EXPECT_EQ(after[a - kRamBase], before[a - kRamBase]) << "RAM changed at 0x" << std::hex << a;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, RandomTraffic, ::testing::ValuesIn(kFuzzForms), fuzzName);

}  // namespace
}  // namespace lpcsim::testing
