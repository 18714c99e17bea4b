// The I2C controller at its registers and on the nets: master transfers against the scriptable
// target, the SCL rate CLKDIV and MSTTIME make, arbitration against a second master, the slave
// function against the scriptable master (address match, SLVQUAL0, stretching while SLVPENDING,
// SLVNACK, SLVDESEL), the monitor, the time-out, the interrupt line, clock gate and reset.
#include <functional>
#include <random>

#include "proto/i2cbus.h"
#include "chip/context.h"
#include "chip_fixture.h"
#include "thumb_asm.h"
#include "parts/i2cmaster.h"
#include "parts/i2ctarget.h"

namespace lpcsim::test {
namespace {

namespace i2c {
constexpr uint32_t BASE = 0x40050000;
constexpr uint32_t CFG = BASE + 0x00, STAT = BASE + 0x04, INTENSET = BASE + 0x08, INTENCLR = BASE + 0x0C,
                   TIMEOUT = BASE + 0x10, CLKDIV = BASE + 0x14, INTSTAT = BASE + 0x18, MSTCTL = BASE + 0x20,
                   MSTTIME = BASE + 0x24, MSTDAT = BASE + 0x28, SLVCTL = BASE + 0x40, SLVDAT = BASE + 0x44,
                   SLVQUAL0 = BASE + 0x58, MONRXDAT = BASE + 0x80;
constexpr uint32_t SLVADR(unsigned n) { return BASE + 0x48 + 4 * n; }
constexpr uint32_t MSTEN = 1, SLVEN = 2, MONEN = 4, TIMEOUTEN = 8;
constexpr uint32_t MSTPENDING = 1, MSTARBLOSS = 1u << 4, MSTSTSTPERR = 1u << 6, SLVPENDING = 1u << 8,
                   SLVNOTSTR = 1u << 11, SLVSEL = 1u << 14, SLVDESEL = 1u << 15, MONRDY = 1u << 16,
                   MONOV = 1u << 17, MONACTIVE = 1u << 18, MONIDLE = 1u << 19, EVENTTIMEOUT = 1u << 24,
                   SCLTIMEOUT = 1u << 25;
constexpr uint32_t MSTCONTINUE = 1, MSTSTART = 2, MSTSTOP = 4;
constexpr uint32_t SLVCONTINUE = 1, SLVNACK = 2;
constexpr uint32_t MONSTART = 1u << 8, MONRESTART = 1u << 9, MONNACK = 1u << 10;
enum : uint32_t { IDLE = 0, RXREADY = 1, TXREADY = 2, NACKADR = 3, NACKDAT = 4 };
enum : uint32_t { SLV_ADDR = 0, SLV_RX = 1, SLV_TX = 2 };
constexpr uint32_t mstState(uint32_t stat) { return (stat >> 1) & 7; }
constexpr uint32_t slvState(uint32_t stat) { return (stat >> 9) & 3; }
constexpr uint32_t slvIdx(uint32_t stat) { return (stat >> 12) & 3; }
}  // namespace i2c

constexpr unsigned kClk = 5, kRst = 6;  // SYSAHBCLKCTRL.I2C, PRESETCTRL.I2C_RST_N
constexpr unsigned SDA = 0, SCL = 1;
constexpr uint8_t kTarget = 0x3C;

class I2cTest : public ChipTest {
 protected:
  I2cTest() {
    wr(reg::PINASSIGN(7), 0x00FFFFFF | (SDA << 24));  // I2C_SDA
    wr(reg::PINASSIGN(8), 0xFFFFFF00 | SCL);          // I2C_SCL
    clockOn(kClk);
    clearBits(reg::PRESETCTRL, 1u << kRst);
    setBits(reg::PRESETCTRL, 1u << kRst);
  }

  // Runs until `done` holds, in steps of a microsecond (an interrupt-free polling loop).
  bool runUntil(const std::function<bool()>& done, Ticks limit = millis(20)) {
    Ticks end = now() + limit;
    while (!done()) {
      if (now() >= end) return false;
      runFor(micros(1));
    }
    return true;
  }
  // The master's next pending state, as a polled driver waits for it.
  uint32_t masterWait() {
    EXPECT_TRUE(runUntil([&] { return (rd(i2c::STAT) & i2c::MSTPENDING) != 0; })) << "master never pending";
    return i2c::mstState(rd(i2c::STAT));
  }
  uint32_t masterStart(uint8_t addressByte) {
    wr(i2c::MSTDAT, addressByte);
    wr(i2c::MSTCTL, i2c::MSTSTART);
    return masterWait();
  }
  uint32_t masterSend(uint8_t byte) {
    wr(i2c::MSTDAT, byte);
    wr(i2c::MSTCTL, i2c::MSTCONTINUE);
    return masterWait();
  }
  uint32_t masterStop() {
    wr(i2c::MSTCTL, i2c::MSTSTOP);
    return masterWait();
  }
  // 100 kHz from the 12 MHz IRC: function clock 1 MHz, 5 + 5 clocks per bit.
  void master100kHz() {
    wr(i2c::CLKDIV, 11);
    wr(i2c::MSTTIME, 0x33);
    wr(i2c::CFG, i2c::MSTEN);
  }
  void pll(uint32_t msel, uint32_t psel, uint32_t div) {
    clearBits(reg::PDRUNCFG, 0x3);
    wr(reg::SYSPLLCLKSEL, 0);
    wr(reg::SYSPLLCLKUEN, 0);
    wr(reg::SYSPLLCLKUEN, 1);
    wr(reg::FLASHCFG, 1);
    setBits(reg::PDRUNCFG, 1u << 7);
    wr(reg::SYSPLLCTRL, msel | (psel << 5));
    clearBits(reg::PDRUNCFG, 1u << 7);
    for (int i = 0; i < 100 && !(rd(reg::SYSPLLSTAT) & 1); ++i) runFor(micros(10));
    ASSERT_TRUE(rd(reg::SYSPLLSTAT) & 1);
    wr(reg::SYSAHBCLKDIV, div);
    wr(reg::MAINCLKSEL, 3);
    wr(reg::MAINCLKUEN, 0);
    wr(reg::MAINCLKUEN, 1);
  }
  // A slave served by polling: `serve` is called at each SLVPENDING with STAT and returns the
  // SLVCTL value to write (after an optional SLVDAT write of its own).
  void serveSlave(I2cMaster& m, const std::function<uint32_t(uint32_t stat)>& serve, Ticks limit = millis(20)) {
    Ticks end = now() + limit;
    while (m.busy() && now() < end) {
      uint32_t s = rd(i2c::STAT);
      if (s & i2c::SLVPENDING) wr(i2c::SLVCTL, serve(s));
      runFor(micros(1));
    }
    EXPECT_FALSE(m.busy()) << "the master never finished";
  }

  I2cBus bus{"i2c", net(SDA), net(SCL), sched};
  I2cTarget target{"target", bus, kTarget};
  I2cMaster master{"master", bus};
};

TEST_F(I2cTest, RegistersResetAsTheManualGivesThem) {
  struct Case {
    uint32_t addr;
    uint32_t value;
  } cases[] = {{i2c::CFG, 0},         {i2c::STAT, 0x801},      {i2c::INTENSET, 0}, {i2c::TIMEOUT, 0xFFFF},
               {i2c::CLKDIV, 0},      {i2c::INTSTAT, 0},       {i2c::MSTTIME, 0x77}, {i2c::MSTDAT, 0},
               {i2c::SLVDAT, 0},      {i2c::SLVADR(0), 1},     {i2c::SLVADR(3), 1}, {i2c::SLVQUAL0, 0},
               {i2c::MONRXDAT, 0}};
  for (const Case& c : cases) EXPECT_EQ(rd(c.addr), c.value) << std::hex << c.addr;
  wr(i2c::TIMEOUT, 0x1230);
  EXPECT_EQ(rd(i2c::TIMEOUT), 0x123Fu) << "TOMIN reads 0xF";
}

TEST_F(I2cTest, MasterWritesBytesTheTargetAcks) {
  master100kHz();
  EXPECT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
  EXPECT_EQ(masterSend(0x12), i2c::TXREADY);
  EXPECT_EQ(masterSend(0x34), i2c::TXREADY);
  EXPECT_EQ(masterStop(), i2c::IDLE);
  EXPECT_EQ(bus.summary(), "S 3C+W A 12 A 34 A P");
  EXPECT_EQ(target.allWritten(), (std::vector<uint8_t>{0x12, 0x34}));
  EXPECT_TRUE(net(SCL).level() && net(SDA).level()) << "the bus is left idle";
}

TEST_F(I2cTest, MasterHoldsSclLowWhilePending) {
  master100kHz();
  ASSERT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
  runFor(micros(200));
  EXPECT_FALSE(net(SCL).level()) << "SCL held low until the software goes on";
  EXPECT_EQ(bus.records().size(), 2u);
  EXPECT_EQ(masterStop(), i2c::IDLE);
  EXPECT_TRUE(net(SCL).level());
}

TEST_F(I2cTest, MasterReadAcksAllButTheLastByte) {
  master100kHz();
  target.setReadData({0x11, 0x22, 0x33});
  std::vector<uint8_t> got;
  ASSERT_EQ(masterStart(kTarget << 1 | 1), i2c::RXREADY) << "the first byte comes with the address";
  got.push_back(static_cast<uint8_t>(rd(i2c::MSTDAT)));
  for (int i = 0; i < 2; ++i) {
    wr(i2c::MSTCTL, i2c::MSTCONTINUE);
    ASSERT_EQ(masterWait(), i2c::RXREADY);
    got.push_back(static_cast<uint8_t>(rd(i2c::MSTDAT)));
  }
  EXPECT_EQ(masterStop(), i2c::IDLE);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_EQ(bus.summary(), "S 3C+R A 11 A 22 A 33 N P");
}

TEST_F(I2cTest, MasterRepeatedStartTurnsAWriteIntoARead) {
  master100kHz();
  target.setReadData({0xAA});
  ASSERT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
  ASSERT_EQ(masterSend(0x01), i2c::TXREADY);
  ASSERT_EQ(masterStart(kTarget << 1 | 1), i2c::RXREADY);
  EXPECT_EQ(rd(i2c::MSTDAT), 0xAAu);
  EXPECT_EQ(masterStop(), i2c::IDLE);
  EXPECT_EQ(bus.summary(), "S 3C+W A 01 A Sr 3C+R A AA N P");
}

TEST_F(I2cTest, MasterReportsNackOnAddressAndOnData) {
  master100kHz();
  EXPECT_EQ(masterStart(0x50 << 1), i2c::NACKADR);
  EXPECT_EQ(masterStop(), i2c::IDLE);
  target.nackWriteAt(1);
  EXPECT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
  EXPECT_EQ(masterSend(0x10), i2c::TXREADY);
  EXPECT_EQ(masterSend(0x20), i2c::NACKDAT);
  EXPECT_EQ(masterStop(), i2c::IDLE);
  EXPECT_EQ(bus.summary(), "S 50+W N P S 3C+W A 10 A 20 N P");
}

TEST_F(I2cTest, MasterLosesArbitrationToASecondMaster) {
  // The chip addresses 0x3E (0111110), the scriptable master 0x3C (0111100) at the same
  // moment: at the sixth bit the chip sends a 1 and reads SDA low.
  master100kHz();
  Ticks t = now();
  master.run(I2cTransfer::writeTo(kTarget, {0x5A}), t);
  sched.runDue(t);
  wr(i2c::MSTDAT, 0x3E << 1);
  wr(i2c::MSTCTL, i2c::MSTSTART);
  uint32_t state = masterWait();
  uint32_t stat = rd(i2c::STAT);
  EXPECT_EQ(state, i2c::IDLE);
  EXPECT_TRUE(stat & i2c::MSTARBLOSS);
  ASSERT_TRUE(runUntil([&] { return !master.busy(); }));
  EXPECT_TRUE(master.outcome().ok()) << "the other master's transfer goes through";
  EXPECT_EQ(bus.summary(), "S 3C+W A 5A A P");
  wr(i2c::STAT, i2c::MSTARBLOSS);
  EXPECT_FALSE(rd(i2c::STAT) & i2c::MSTARBLOSS) << "write 1 to clear";
  // Afterwards the chip's master works again.
  bus.clearRecords();
  EXPECT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
  EXPECT_EQ(masterStop(), i2c::IDLE);
  EXPECT_EQ(bus.summary(), "S 3C+W A P");
}

TEST_F(I2cTest, SclRateFollowsClkdivAndMsttime) {
  // SCL low = (MSTSCLLOW + 2) and high = (MSTSCLHIGH + 2) clocks of system clock / (CLKDIV + 1).
  struct Case {
    const char* what;
    int pll;  // 0: 12 MHz IRC, 30 or 24: MHz from the PLL
    uint32_t clkdiv, msttime;
    Ticks low, high;
  } cases[] = {
      {"100 kHz at 30 MHz", 30, 29, 0x33, micros(5), micros(5)},
      {"100 kHz at 24 MHz", 24, 23, 0x33, micros(5), micros(5)},
      {"the 24 MHz divider at 30 MHz: 125 kHz", 30, 23, 0x33, 960, 960},
      {"uneven at 12 MHz: 7 clocks low, 4 high", 0, 2, 0x25, 7 * 60, 4 * 60},
  };
  Trace scl(net(SCL));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip.reset();
    clockOn(kClk);
    wr(reg::PINASSIGN(7), 0x00FFFFFF | (SDA << 24));
    wr(reg::PINASSIGN(8), 0xFFFFFF00 | SCL);
    if (c.pll == 30) pll(4, 1, 2);
    if (c.pll == 24) pll(3, 1, 2);
    wr(i2c::CLKDIV, c.clkdiv);
    wr(i2c::MSTTIME, c.msttime);
    wr(i2c::CFG, i2c::MSTEN);
    scl.clear();
    ASSERT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
    ASSERT_EQ(masterSend(0x55), i2c::TXREADY);
    const auto& e = scl.edges();
    // Edges 0..17 are the nine clocks of the address byte; 18.. those of the data byte.
    ASSERT_GE(e.size(), 34u);
    for (size_t i = 1; i < 17; ++i) {
      Ticks d = e[i].when - e[i - 1].when;
      EXPECT_EQ(d, e[i].level ? c.low : c.high) << "edge " << i;
    }
    EXPECT_EQ(masterStop(), i2c::IDLE);
  }
}

TEST_F(I2cTest, MasterWaitsForAStretchingTarget) {
  master100kHz();
  target.setStretch(micros(80));
  Trace scl(net(SCL));
  ASSERT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
  // The ninth clock starts only when the target lets SCL go; its high time is counted from
  // there, as is every other.
  const auto& e = scl.edges();
  ASSERT_GE(e.size(), 19u);
  EXPECT_EQ(e[17].when - e[16].when, micros(80)) << "SCL held by the target";
  EXPECT_EQ(e[18].when - e[17].when, micros(5)) << "a full high time after the release";
  EXPECT_EQ(masterStop(), i2c::IDLE);
}

class I2cSlaveTest : public I2cTest {
 protected:
  I2cSlaveTest() {
    target.setDeaf(true);
    wr(i2c::SLVADR(0), kSelf << 1);
    wr(i2c::CFG, i2c::SLVEN);
  }
  static constexpr uint8_t kSelf = 0x28;
};

TEST_F(I2cSlaveTest, AddressMatchStretchesUntilSoftwareAnswers) {
  master.run(I2cTransfer::writeTo(kSelf, {0x77}), now());
  ASSERT_TRUE(runUntil([&] { return (rd(i2c::STAT) & i2c::SLVPENDING) != 0; }));
  uint32_t s = rd(i2c::STAT);
  EXPECT_EQ(i2c::slvState(s), i2c::SLV_ADDR);
  EXPECT_FALSE(s & i2c::SLVNOTSTR) << "stretching";
  EXPECT_FALSE(s & i2c::SLVSEL) << "selected only once the address is ACKed";
  EXPECT_EQ(rd(i2c::SLVDAT), uint32_t{kSelf} << 1) << "the address byte";
  runFor(micros(300));
  EXPECT_FALSE(net(SCL).level()) << "SCL held low while SLVPENDING";
  EXPECT_TRUE(master.busy());
  wr(i2c::SLVCTL, i2c::SLVCONTINUE);
  EXPECT_TRUE(rd(i2c::STAT) & i2c::SLVSEL);
  ASSERT_TRUE(runUntil([&] { return (rd(i2c::STAT) & i2c::SLVPENDING) != 0; }));
  s = rd(i2c::STAT);
  EXPECT_EQ(i2c::slvState(s), i2c::SLV_RX);
  EXPECT_EQ(rd(i2c::SLVDAT), 0x77u);
  wr(i2c::SLVCTL, i2c::SLVCONTINUE);
  ASSERT_TRUE(runUntil([&] { return !master.busy(); }));
  EXPECT_TRUE(master.outcome().ok());
  s = rd(i2c::STAT);
  EXPECT_TRUE(s & i2c::SLVNOTSTR);
  EXPECT_FALSE(s & i2c::SLVSEL);
  EXPECT_TRUE(s & i2c::SLVDESEL) << "the STOP deselects";
  wr(i2c::STAT, i2c::SLVDESEL);
  EXPECT_FALSE(rd(i2c::STAT) & i2c::SLVDESEL);
  // The 300 us of stretching show in the transfer's length (a 2-byte write takes ~200 us).
  EXPECT_GT(master.outcome().finished - master.outcome().started, micros(480));
}

TEST_F(I2cSlaveTest, AddressesMatchAsSlvadrAndSlvqual0Say) {
  struct Case {
    const char* what;
    uint32_t adr[4];
    uint32_t qual;
    uint8_t addr;
    bool ack;
    uint32_t idx;
  } cases[] = {
      {"SLVADR0 exact", {0x28 << 1, 1, 1, 1}, 0, 0x28, true, 0},
      {"SLVADR0 other address", {0x28 << 1, 1, 1, 1}, 0, 0x29, false, 0},
      {"SLVADR0 disabled", {0x28 << 1 | 1, 1, 1, 1}, 0, 0x28, false, 0},
      {"SLVADR2", {1, 1, 0x51 << 1, 1}, 0, 0x51, true, 2},
      {"SLVADR3", {1, 0x10 << 1, 1, 0x62 << 1}, 0, 0x62, true, 3},
      {"mask: low bits don't care", {0x30 << 1, 1, 1, 1}, 0x0F << 1, 0x3B, true, 0},
      {"mask: other high bits", {0x30 << 1, 1, 1, 1}, 0x0F << 1, 0x4B, false, 0},
      {"range: inside", {0x20 << 1, 1, 1, 1}, 0x27 << 1 | 1, 0x25, true, 0},
      {"range: top", {0x20 << 1, 1, 1, 1}, 0x27 << 1 | 1, 0x27, true, 0},
      {"range: above", {0x20 << 1, 1, 1, 1}, 0x27 << 1 | 1, 0x28, false, 0},
      {"range: below", {0x20 << 1, 1, 1, 1}, 0x27 << 1 | 1, 0x1F, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (unsigned i = 0; i < 4; ++i) wr(i2c::SLVADR(i), c.adr[i]);
    wr(i2c::SLVQUAL0, c.qual);
    bool pended = false;
    uint32_t idx = 99;
    master.run(I2cTransfer::probe(c.addr), now());
    serveSlave(master, [&](uint32_t s) {
      pended = true;
      idx = i2c::slvIdx(s);
      return i2c::SLVCONTINUE;
    });
    EXPECT_EQ(pended, c.ack);
    EXPECT_EQ(master.outcome().addressAcks, std::vector<bool>{c.ack});
    if (c.ack) {
      EXPECT_EQ(idx, c.idx);
    }
    wr(i2c::STAT, i2c::SLVDESEL);
  }
}

TEST_F(I2cSlaveTest, SlvnackRefusesAByteOrTheAddress) {
  // NACK the second byte written.
  int bytes = 0;
  master.run(I2cTransfer::writeTo(kSelf, {1, 2, 3}), now());
  serveSlave(master, [&](uint32_t s) {
    if (i2c::slvState(s) == i2c::SLV_RX && ++bytes == 2) return i2c::SLVNACK;
    return i2c::SLVCONTINUE;
  });
  EXPECT_EQ(master.outcome().writeAcks, (std::vector<bool>{true, false}));
  EXPECT_EQ(bus.summary(), "S 28+W A 01 A 02 N P");
  // NACK the address: the master sees no one there, and the slave is not selected.
  bus.clearRecords();
  wr(i2c::STAT, i2c::SLVDESEL);
  master.run(I2cTransfer::writeTo(kSelf, {1}), now());
  serveSlave(master, [&](uint32_t) { return i2c::SLVNACK; });
  EXPECT_EQ(bus.summary(), "S 28+W N P");
  EXPECT_FALSE(rd(i2c::STAT) & (i2c::SLVSEL | i2c::SLVDESEL)) << "never selected, so never deselected";
}

TEST_F(I2cSlaveTest, SlaveSendsSlvdatAndIsDeselectedByTheMastersNack) {
  const uint8_t data[] = {0xA1, 0xA2, 0xA3};
  unsigned sent = 0;
  bool deselBeforeEnd = false;
  master.run(I2cTransfer::readFrom(kSelf, 3), now());
  serveSlave(master, [&](uint32_t s) {
    if (s & i2c::SLVDESEL) deselBeforeEnd = true;
    if (i2c::slvState(s) == i2c::SLV_TX) wr(i2c::SLVDAT, data[sent++ % 3]);
    return i2c::SLVCONTINUE;
  });
  EXPECT_EQ(master.outcome().data, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(sent, 3u) << "no byte wanted after the master's NACK";
  EXPECT_FALSE(deselBeforeEnd);
  EXPECT_TRUE(rd(i2c::STAT) & i2c::SLVDESEL);
}

TEST_F(I2cSlaveTest, SlvnackToAReadingMasterStillSendsSlvdat) {
  // The acknowledge of a byte read is the master's to give: a slave transmitter answering
  // SLVNACK sends what SLVDAT holds, and the master ends the read when it wants.
  master.run(I2cTransfer::readFrom(kSelf, 2), now());
  serveSlave(master, [&](uint32_t s) {
    if (i2c::slvState(s) != i2c::SLV_TX) return i2c::SLVCONTINUE;
    wr(i2c::SLVDAT, 0x5C);
    return i2c::SLVNACK;
  });
  EXPECT_TRUE(master.outcome().ok());
  EXPECT_EQ(master.outcome().data, (std::vector<uint8_t>{0x5C, 0x5C}));
  EXPECT_EQ(bus.summary(), "S 28+R A 5C A 5C N P");
}

TEST_F(I2cSlaveTest, RepeatedStartToTheSameSlaveKeepsItSelected) {
  std::vector<uint32_t> states;
  std::vector<bool> selected, desel;
  master.run(I2cTransfer::writeRead(kSelf, {0x05}, 1), now());
  serveSlave(master, [&](uint32_t s) {
    states.push_back(i2c::slvState(s));
    selected.push_back(s & i2c::SLVSEL);
    desel.push_back(s & i2c::SLVDESEL);
    if (i2c::slvState(s) == i2c::SLV_TX) wr(i2c::SLVDAT, 0xC3);
    return i2c::SLVCONTINUE;
  });
  EXPECT_TRUE(master.outcome().ok());
  EXPECT_EQ(master.outcome().data, std::vector<uint8_t>{0xC3});
  EXPECT_EQ(states, (std::vector<uint32_t>{i2c::SLV_ADDR, i2c::SLV_RX, i2c::SLV_ADDR, i2c::SLV_TX}));
  EXPECT_EQ(selected, (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(desel, (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(bus.summary(), "S 28+W A 05 A Sr 28+R A C3 N P");
}

TEST_F(I2cSlaveTest, AnotherAddressAfterARepeatedStartDeselects) {
  target.setDeaf(false);
  target.setReadData({0x99});
  // Write to this slave, then a repeated START to the target (the scriptable master keeps
  // the bus between its transfers when told not to stop).
  I2cTransfer first = I2cTransfer::writeTo(kSelf, {0x01});
  first.stop = false;
  master.run(first, now());
  serveSlave(master, [](uint32_t) { return i2c::SLVCONTINUE; });
  EXPECT_TRUE(rd(i2c::STAT) & i2c::SLVSEL);
  master.run(I2cTransfer::readFrom(kTarget, 1), now());
  serveSlave(master, [](uint32_t) { return i2c::SLVCONTINUE; });
  EXPECT_EQ(bus.summary(), "S 28+W A 01 A Sr 3C+R A 99 N P");
  uint32_t s = rd(i2c::STAT);
  EXPECT_FALSE(s & i2c::SLVSEL);
  EXPECT_TRUE(s & i2c::SLVDESEL);
}

TEST_F(I2cSlaveTest, TheInterruptLineServesTheSlave) {
  // An interrupt-driven slave: the handler answers each SLVPENDING; the line follows
  // SLVPENDING and SLVDESEL as enabled in INTENSET.
  wr(i2c::INTENSET, i2c::SLVPENDING | i2c::SLVDESEL);
  EXPECT_EQ(rd(i2c::INTENSET), i2c::SLVPENDING | i2c::SLVDESEL);
  std::vector<uint8_t> got;
  int desels = 0;
  IrqService isr(chip, sched, irq::I2C, [&](Ticks) {
    uint32_t s = rd(i2c::INTSTAT);  // the enabled flags; the state comes from STAT
    if (s & i2c::SLVDESEL) {
      ++desels;
      wr(i2c::STAT, i2c::SLVDESEL);
    }
    if (s & i2c::SLVPENDING) {
      if (i2c::slvState(rd(i2c::STAT)) == i2c::SLV_RX) got.push_back(static_cast<uint8_t>(rd(i2c::SLVDAT)));
      wr(i2c::SLVCTL, i2c::SLVCONTINUE);
    }
  });
  master.run(I2cTransfer::writeTo(kSelf, {0xDE, 0xAD}), now());
  ASSERT_TRUE(runUntil([&] { return !master.busy(); }));
  runFor(micros(10));
  EXPECT_TRUE(master.outcome().ok());
  EXPECT_EQ(got, (std::vector<uint8_t>{0xDE, 0xAD}));
  EXPECT_EQ(desels, 1);
  EXPECT_EQ(irqRises(irq::I2C).size(), 4u) << "address, two bytes, deselect";
  EXPECT_FALSE(chip.irqLine(irq::I2C));
  wr(i2c::INTENCLR, i2c::SLVPENDING);
  EXPECT_EQ(rd(i2c::INTENSET), i2c::SLVDESEL);
}

TEST_F(I2cSlaveTest, RandomTransfersRoundTripThroughAnInterruptDrivenSlave) {
  // Writes, reads and write-then-reads of random lengths against a slave that keeps what it
  // receives and sends a running count: nothing is lost, doubled or reordered.
  wr(i2c::INTENSET, i2c::SLVPENDING);
  std::vector<uint8_t> rx;
  uint8_t next = 0;
  IrqService isr(chip, sched, irq::I2C, [&](Ticks) {
    uint32_t s = rd(i2c::STAT);
    if (!(s & i2c::SLVPENDING)) return;
    if (i2c::slvState(s) == i2c::SLV_RX) rx.push_back(static_cast<uint8_t>(rd(i2c::SLVDAT)));
    if (i2c::slvState(s) == i2c::SLV_TX) wr(i2c::SLVDAT, next++);
    wr(i2c::SLVCTL, i2c::SLVCONTINUE);
  });
  std::mt19937 rng(8110);
  std::vector<uint8_t> written;
  uint8_t expectRead = 0;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> bytes(rng() % 5);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    size_t reads = (bytes.empty() || rng() % 2) ? 1 + rng() % 4 : 0;
    master.setRate(rng() % 2 ? 100'000 : 400'000);
    master.run(I2cTransfer::writeRead(kSelf, bytes, reads), now());
    ASSERT_TRUE(runUntil([&] { return !master.busy(); }));
    const I2cOutcome& out = master.outcome();
    EXPECT_TRUE(out.ok());
    written.insert(written.end(), bytes.begin(), bytes.end());
    std::vector<uint8_t> want;
    for (size_t k = 0; k < reads; ++k) want.push_back(expectRead++);
    EXPECT_EQ(out.data, want);
    runFor(micros(20));
  }
  EXPECT_EQ(rx, written);
}

TEST_F(I2cTest, RandomMasterTransfersReachTheTargetIntact) {
  // A polled driver on the controller: random writes and reads, each checked on the bus.
  master100kHz();
  std::mt19937 rng(810);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    bus.clearRecords();
    target.clearLog();
    std::vector<uint8_t> bytes(1 + rng() % 4), data(1 + rng() % 4);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    target.setReadData(data);
    ASSERT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
    for (uint8_t b : bytes) ASSERT_EQ(masterSend(b), i2c::TXREADY);
    ASSERT_EQ(masterStart(kTarget << 1 | 1), i2c::RXREADY);
    std::vector<uint8_t> got{static_cast<uint8_t>(rd(i2c::MSTDAT))};
    while (got.size() < data.size()) {
      wr(i2c::MSTCTL, i2c::MSTCONTINUE);
      ASSERT_EQ(masterWait(), i2c::RXREADY);
      got.push_back(static_cast<uint8_t>(rd(i2c::MSTDAT)));
    }
    ASSERT_EQ(masterStop(), i2c::IDLE);
    EXPECT_EQ(got, data);
    ASSERT_EQ(target.transactions().size(), 2u);
    EXPECT_EQ(target.transactions()[0].written, bytes);
    EXPECT_EQ(target.transactions()[1].sent, data.size());
    EXPECT_TRUE(target.transactions()[1].masterNacked) << "the last byte read is NACKed";
  }
}

TEST_F(I2cTest, TheInterruptLineFollowsMstpending) {
  master100kHz();
  wr(i2c::INTENSET, i2c::MSTPENDING);
  EXPECT_TRUE(chip.irqLine(irq::I2C)) << "an idle master is pending";
  EXPECT_EQ(rd(i2c::INTSTAT), i2c::MSTPENDING);
  wr(i2c::MSTDAT, kTarget << 1);
  wr(i2c::MSTCTL, i2c::MSTSTART);
  EXPECT_FALSE(chip.irqLine(irq::I2C)) << "busy sending the address";
  Ticks t0 = now();
  masterWait();
  auto rises = irqRises(irq::I2C);
  ASSERT_FALSE(rises.empty());
  // START hold, nine clocks: the address is done about 95 us later.
  EXPECT_GT(rises.back(), t0 + micros(90));
  EXPECT_LT(rises.back(), t0 + micros(100));
  masterStop();
}

TEST_F(I2cTest, TheMonitorSeesEveryByteWithItsFlags) {
  wr(i2c::CFG, i2c::MONEN);
  wr(i2c::INTENSET, i2c::MONRDY);
  std::vector<uint32_t> seen;
  IrqService isr(chip, sched, irq::I2C, [&](Ticks) { seen.push_back(rd(i2c::MONRXDAT)); });
  target.setReadData({0x44});
  master.run(I2cTransfer::writeRead(kTarget, {0x21}, 1), now());
  ASSERT_TRUE(runUntil([&] {
    if (master.busy() && !bus.records().empty()) {
      EXPECT_TRUE(rd(i2c::STAT) & i2c::MONACTIVE);
    }
    return !master.busy();
  }));
  EXPECT_EQ(seen, (std::vector<uint32_t>{kTarget << 1 | i2c::MONSTART, 0x21, kTarget << 1 | 1 | i2c::MONRESTART,
                                         0x44 | i2c::MONNACK}));
  uint32_t s = rd(i2c::STAT);
  EXPECT_TRUE(s & i2c::MONIDLE);
  EXPECT_FALSE(s & (i2c::MONACTIVE | i2c::MONRDY | i2c::MONOV));
  // Nobody reading: the second byte overruns the first.
  wr(i2c::INTENCLR, i2c::MONRDY);
  master.run(I2cTransfer::writeTo(kTarget, {0x01}), now());
  ASSERT_TRUE(runUntil([&] { return !master.busy(); }));
  s = rd(i2c::STAT);
  EXPECT_TRUE(s & i2c::MONRDY);
  EXPECT_TRUE(s & i2c::MONOV);
  EXPECT_EQ(rd(i2c::MONRXDAT), 0x01u);
  EXPECT_FALSE(rd(i2c::STAT) & i2c::MONRDY) << "reading MONRXDAT takes the byte";
}

TEST_F(I2cTest, MonitorClockStretchingWaitsForTheReader) {
  // A slow reader (every 100 us, ten bit times) still sees every byte when the monitor may
  // stretch the clock; the transfer takes as long as the reader needs.
  wr(i2c::CFG, i2c::MONEN | (1u << 4));  // MONCLKSTR
  master.run(I2cTransfer::writeTo(kTarget, {0x10, 0x20, 0x30}), now());
  std::vector<uint32_t> seen;
  Ticks t0 = now();
  for (int i = 0; i < 100 && (master.busy() || (rd(i2c::STAT) & i2c::MONRDY)); ++i) {
    runFor(micros(100));
    if (rd(i2c::STAT) & i2c::MONRDY) {
      EXPECT_FALSE(net(SCL).level()) << "SCL held while the byte waits";
      seen.push_back(rd(i2c::MONRXDAT) & 0xFF);
    }
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{kTarget << 1, 0x10, 0x20, 0x30}));
  EXPECT_FALSE(rd(i2c::STAT) & i2c::MONOV);
  EXPECT_TRUE(master.outcome().ok());
  EXPECT_GE(master.outcome().finished - t0, micros(300));
}

TEST_F(I2cTest, TimeoutFlagsABusThatStopsMoving) {
  // Time-out of (0x01F + 1) = 32 function clocks at 12 MHz / 12: 32 us. The target stretches
  // SCL for 50 us after the address.
  master100kHz();
  wr(i2c::TIMEOUT, 0x010);
  wr(i2c::CFG, i2c::MSTEN | i2c::TIMEOUTEN);
  target.setStretch(micros(50));
  ASSERT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
  uint32_t s = rd(i2c::STAT);
  EXPECT_TRUE(s & i2c::EVENTTIMEOUT);
  EXPECT_TRUE(s & i2c::SCLTIMEOUT);
  wr(i2c::STAT, i2c::EVENTTIMEOUT);
  EXPECT_EQ(rd(i2c::STAT) & (i2c::EVENTTIMEOUT | i2c::SCLTIMEOUT), i2c::SCLTIMEOUT) << "write 1 to clear";
  wr(i2c::CFG, i2c::MSTEN);
  EXPECT_FALSE(rd(i2c::STAT) & i2c::SCLTIMEOUT) << "cleared with TIMEOUTEN";
  wr(i2c::CFG, i2c::MSTEN | i2c::TIMEOUTEN);
  EXPECT_EQ(masterStop(), i2c::IDLE);
  runFor(micros(100));
  EXPECT_FALSE(rd(i2c::STAT) & (i2c::EVENTTIMEOUT | i2c::SCLTIMEOUT)) << "an idle bus does not time out";
  // Without stretching no gap reaches the time-out.
  target.setStretch(0);
  ASSERT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
  EXPECT_FALSE(rd(i2c::STAT) & i2c::EVENTTIMEOUT);
  masterStop();
}

TEST_F(I2cTest, GatedClockIgnoresWritesAndLeavesTheBusAlone) {
  wr(i2c::SLVADR(0), kTarget << 1);
  clearBits(reg::SYSAHBCLKCTRL, 1u << kClk);
  wr(i2c::CFG, i2c::MSTEN);
  EXPECT_EQ(rd(i2c::STAT), 0u) << "reads 0 while gated";
  setBits(reg::SYSAHBCLKCTRL, 1u << kClk);
  EXPECT_EQ(rd(i2c::CFG), 0u) << "the write was ignored";
  EXPECT_EQ(rd(i2c::SLVADR(0)), uint32_t{kTarget} << 1);
}

TEST_F(I2cTest, ResetMidTransferLetsTheBusGo) {
  master100kHz();
  wr(i2c::SLVADR(1), 0x40);
  ASSERT_EQ(masterStart(kTarget << 1), i2c::TXREADY);
  ASSERT_FALSE(net(SCL).level());
  clearBits(reg::PRESETCTRL, 1u << kRst);
  EXPECT_TRUE(net(SCL).level()) << "SCL released";
  EXPECT_TRUE(net(SDA).level());
  wr(i2c::CFG, i2c::MSTEN);  // ignored while held in reset
  setBits(reg::PRESETCTRL, 1u << kRst);
  EXPECT_EQ(rd(i2c::CFG), 0u);
  EXPECT_EQ(rd(i2c::STAT), 0x801u);
  EXPECT_EQ(rd(i2c::SLVADR(1)), 1u);
  EXPECT_EQ(rd(i2c::MSTTIME), 0x77u);
  // The chip's pins: unassigned, the controller reaches no net at all.
  master100kHz();
  wr(reg::PINASSIGN(7), 0xFFFFFFFF);
  wr(reg::PINASSIGN(8), 0xFFFFFFFF);
  bus.clearRecords();
  EXPECT_EQ(masterStart(kTarget << 1), i2c::NACKADR) << "no one answers on lines that go nowhere";
  EXPECT_EQ(masterStop(), i2c::IDLE);
  EXPECT_TRUE(bus.records().empty());
}

// An interrupt-driven slave on the core: the handler at vector 24 (device interrupt 8) keeps
// each byte received in SRAM and answers SLVCONTINUE to every event.
TEST_F(I2cTest, AHandlerOnTheCoreServesTheSlave) {
  constexpr uint32_t kEntry = 0x100, kBuf = 0x10000200, kCount = 0x10000300;
  constexpr uint32_t NVIC_ISER = 0xE000E100;
  ThumbAsm a(kEntry);
  auto store = [&](uint32_t addr, uint32_t v) {
    a.ldr(6, addr);
    a.ldr(7, v);
    a.str(7, 6);
  };
  store(reg::SYSAHBCLKCTRL, 0xFF);  // I2C clock on
  store(reg::PINASSIGN(7), 0x00FFFFFF | (SDA << 24));
  store(reg::PINASSIGN(8), 0xFFFFFF00 | SCL);
  store(kCount, 0);
  store(i2c::SLVADR(0), 0x28 << 1);
  store(i2c::INTENSET, i2c::SLVPENDING);
  store(i2c::CFG, i2c::SLVEN);
  store(NVIC_ISER, 1u << 8);
  a.label("idle");
  a.wfi();
  a.b("idle");
  a.label("isr");
  a.ldr(0, i2c::STAT);
  a.ldrReg(1, 0);
  a.ldr(2, 3u << 9);
  a.emitRaw(0x4000 | (1 << 3) | 2);  // ands r2, r1: SLVSTATE
  a.ldr(3, i2c::SLV_RX << 9);
  a.emitRaw(0x4280 | (3 << 3) | 2);  // cmp r2, r3
  a.bne("answer");
  a.ldr(0, i2c::SLVDAT);
  a.ldrReg(1, 0);
  a.ldr(2, kCount);
  a.ldrReg(3, 2);
  a.ldr(0, kBuf);
  a.emitRaw(0x1800 | (3 << 6) | (0 << 3) | 0);  // adds r0, r0, r3
  a.emitRaw(0x7000 | (0 << 3) | 1);             // strb r1, [r0]
  a.emitRaw(0x3300 | 1);                        // adds r3, #1
  a.str(3, 2);
  a.label("answer");
  a.ldr(0, i2c::SLVCTL);
  a.movs(1, i2c::SLVCONTINUE);
  a.str(1, 0);
  a.emitRaw(0x4770);  // bx lr
  chip.program(flashImage(kEntry, {}));
  chip.program(a.assemble(), kEntry);
  // The I2C vector (16 + 8) lies outside the words the checksum covers.
  uint32_t isr = a.address("isr") | 1u;
  chip.program({static_cast<uint8_t>(isr), static_cast<uint8_t>(isr >> 8), static_cast<uint8_t>(isr >> 16),
                static_cast<uint8_t>(isr >> 24)},
               0x60);
  chip.reset();
  wr(reg::SYSMEMREMAP, 2);
  chip.cpu().reset(0);
  runFor(micros(50));

  target.setDeaf(true);
  Trace scl(net(SCL));
  master.run(I2cTransfer::writeTo(0x28, {0x12, 0x34, 0x56}), now());
  ASSERT_TRUE(runUntil([&] { return !master.busy(); }));
  EXPECT_TRUE(master.outcome().ok());
  EXPECT_EQ(bus.summary(), "S 28+W A 12 A 34 A 56 A P");
  EXPECT_EQ(chip.ram()[0x300], 3u);
  EXPECT_EQ(chip.ram()[0x200], 0x12);
  EXPECT_EQ(chip.ram()[0x201], 0x34);
  EXPECT_EQ(chip.ram()[0x202], 0x56);
  // The handler's time shows as SCL held low beyond the master's 5 us low time after each data
  // byte (the address takes the handler's short path, well within the low time).
  unsigned stretched = 0;
  const auto& e = scl.edges();
  for (size_t i = 1; i < e.size(); ++i)
    if (e[i].level && e[i].when - e[i - 1].when > micros(5)) ++stretched;
  EXPECT_EQ(stretched, 3u);
}

}  // namespace
}  // namespace lpcsim::test
