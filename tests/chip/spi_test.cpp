// The SPI master on its pins: bit timing, the four modes, bit order, frame lengths, the slave
// select through a transfer, delays, status flags and the interrupt.
#include "chip_fixture.h"

namespace lpcsim::test {
namespace {

constexpr uint32_t ENABLE = 1, MASTER = 4, LSBF = 8, CPHA = 16, CPOL = 32, LOOP = 128;
constexpr uint32_t RXRDY = 1, TXRDY = 2, STALLED = 1u << 6, ENDTRANSFER = 1u << 7, MSTIDLE = 1u << 8,
                   SSA = 1u << 4, SSD = 1u << 5;
constexpr uint32_t EOT = 1u << 20, RXIGNORE = 1u << 22;
// The field holds the length minus one, so LEN(1) is 0 and LEN(16) is 0x0F000000. The argument
// must be at least 1: zero would wrap and set all eight top bits.
constexpr uint32_t LEN(unsigned bits) { return (bits - 1) << 24; }
constexpr unsigned SCK = 2, SSEL = 3, MOSI = 4, MISO = 0;

// A slave on the bus: samples MOSI on the edge its mode takes data on, as a shift register
// does. (It lives as long as the nets: a net keeps its listeners.)
class Receiver {
 public:
  Receiver(Net& sck, Net& mosi, bool risingSample) : mosi_(mosi), rising_(risingSample) {
    sck.onChange([this](Ticks, bool level) {
      if (level == rising_) bits_.push_back(mosi_.level());
    });
  }
  void restart(bool risingSample) {
    rising_ = risingSample;
    bits_.clear();
  }
  // Packs n received bits, starting at index from, back into a number. Bits arriving as 1, 1, 0, 0
  // give 0xC with MSB first and 0x3 with LSB first. at() throws when too few bits came in, so the
  // tests assert count() before calling this.
  uint32_t word(unsigned from, unsigned n, bool lsbFirst) const {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
      if (bits_.at(from + i)) v |= 1u << (lsbFirst ? i : n - 1 - i);
    return v;
  }
  size_t count() const { return bits_.size(); }

 private:
  Net& mosi_;
  bool rising_;
  std::vector<bool> bits_;
};

class Spi : public ChipTest {
 protected:
  Spi() {
    // A 1 turns a fixed function off. Bits 2 and 3 are added to the reset value 0x1B3, giving
    // 0x1BF, so that SCK and SSEL can have pins 2 and 3.
    wr(reg::PINENABLE0, 0x1B3 | 0xC);                 // SWCLK and SWDIO off
    wr(reg::PINASSIGN(3), 0x02FFFFFF | (SCK << 24));  // SPI0_SCK
    wr(reg::PINASSIGN(4), 0xFF00FF00 | (SSEL << 16) | MOSI | (MISO << 8));
    clockOn(gate::SPI0);
    clearBits(reg::PRESETCTRL, 1u << rst::SPI0);
    setBits(reg::PRESETCTRL, 1u << rst::SPI0);
  }
  // Steps simulated time by one IRC cycle until the given flags are all set together, and gives up
  // after 100000 steps. A failed ASSERT leaves this helper, not the test that called it.
  void waitFor(uint32_t bits) {
    for (int i = 0; i < 100000 && (rd(reg::SPI_STAT) & bits) != bits; ++i) runFor(kIrcCycle);
    ASSERT_EQ(rd(reg::SPI_STAT) & bits, bits);
  }
};

TEST_F(Spi, AFrameIsShiftedOutWithTheDividedClock) {
  wr(reg::SPI_CFG, ENABLE | MASTER);
  wr(reg::SPI_DIV, 3);  // SCK = 12 MHz / 4: 80 ticks per bit
  Trace sck(net(SCK)), ssel(net(SSEL));
  Receiver rx(net(SCK), net(MOSI), true);
  Ticks t0 = now();
  wr(reg::SPI_TXDATCTL, EOT | LEN(8) | 0xA5);
  runFor(micros(5));
  EXPECT_EQ(ssel.times(false), std::vector<Ticks>{t0}) << "selected at the start";
  EXPECT_EQ(ssel.times(true), std::vector<Ticks>{t0 + 8 * 80}) << "released after the last bit";
  std::vector<Ticks> rises, falls;
  // In mode 0 a bit starts with the clock low, which rises in mid-bit and falls at the end. The
  // first rise is at t0 + 40 and the last fall at t0 + 640, the same tick that releases the
  // select.
  for (unsigned i = 0; i < 8; ++i) {
    rises.push_back(t0 + 80 * i + 40);
    falls.push_back(t0 + 80 * (i + 1));
  }
  EXPECT_EQ(sck.times(true), rises);
  EXPECT_EQ(sck.times(false), falls);
  ASSERT_EQ(rx.count(), 8u);
  EXPECT_EQ(rx.word(0, 8, false), 0xA5u);
}

TEST_F(Spi, EveryModeAndBitOrderReachesAReceiverOfTheSameMode) {
  Trace sck(net(SCK));
  Receiver rx(net(SCK), net(MOSI), true);
  for (uint32_t mode = 0; mode < 4; ++mode) {
    for (bool lsb : {false, true}) {
      bool cpha = mode & 1, cpol = mode & 2;
      SCOPED_TRACE("mode " + std::to_string(mode) + (lsb ? " LSB first" : " MSB first"));
      wr(reg::SPI_CFG, 0);
      wr(reg::SPI_CFG, ENABLE | MASTER | (cpha ? CPHA : 0) | (cpol ? CPOL : 0) | (lsb ? LSBF : 0));
      EXPECT_EQ(net(SCK).level(), cpol) << "clock idles at CPOL";
      // Changing CPOL moves the idle clock and so makes an edge of its own. The trace and the
      // receiver are cleared after the setup to keep that edge out of the counts.
      sck.clear();
      // Modes 0 and 3 take data on the rising edge, modes 1 and 2 on the falling one.
      rx.restart(cpol == cpha);
      // 0x9C3 reversed over 12 bits is 0xC39, so a wrong bit order can't pass.
      wr(reg::SPI_TXDATCTL, EOT | RXIGNORE | LEN(12) | 0x9C3);
      runFor(micros(10));
      ASSERT_EQ(rx.count(), 12u);
      EXPECT_EQ(rx.word(0, 12, lsb), 0x9C3u);
      EXPECT_EQ(sck.edges().size(), 24u);
      EXPECT_EQ(net(SCK).level(), cpol);
    }
  }
}

TEST_F(Spi, FrameLengthsFromOneToSixteenBits) {
  wr(reg::SPI_CFG, ENABLE | MASTER);
  Receiver rx(net(SCK), net(MOSI), true);
  for (unsigned bits : {1u, 7u, 16u}) {
    rx.restart(true);
    uint32_t data = 0xB6D5 & ((1u << bits) - 1);
    wr(reg::SPI_TXDATCTL, EOT | RXIGNORE | LEN(bits) | data);
    runFor(micros(10));
    ASSERT_EQ(rx.count(), bits);
    EXPECT_EQ(rx.word(0, bits, false), data) << bits << " bits";
  }
}

TEST_F(Spi, SlaveSelectStaysAssertedThroughATransferOfSeveralFrames) {
  wr(reg::SPI_CFG, ENABLE | MASTER);
  Trace ssel(net(SSEL)), sck(net(SCK));
  Receiver rx(net(SCK), net(MOSI), true);
  Ticks t0 = now();
  const uint32_t bytes[] = {0x12, 0x34, 0x56};
  for (int i = 0; i < 3; ++i) {
    // TXRDY means the holding register is free. Writing the next frame while the last one is still
    // shifting keeps the clock running without a gap. The third frame alone carries EOT.
    waitFor(TXRDY);
    wr(reg::SPI_TXDATCTL, (i == 2 ? EOT : 0) | RXIGNORE | LEN(8) | bytes[i]);
  }
  waitFor(MSTIDLE);
  EXPECT_EQ(ssel.edges().size(), 2u) << "one select for the whole transfer";
  EXPECT_EQ(ssel.times(false), std::vector<Ticks>{t0});
  ASSERT_EQ(rx.count(), 24u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.word(8 * i, 8, false), bytes[i]);
  // The holding register keeps the shifter busy: 24 bits back to back, 20 ticks apart.
  std::vector<Ticks> rises = sck.times(true);
  ASSERT_EQ(rises.size(), 24u);
  for (size_t i = 1; i < rises.size(); ++i) EXPECT_EQ(rises[i] - rises[i - 1], 20u) << "bit " << i;
}

TEST_F(Spi, WithoutEndOfTransferTheMasterWaitsSelected) {
  wr(reg::SPI_CFG, ENABLE | MASTER);
  wr(reg::SPI_TXDATCTL, RXIGNORE | LEN(8) | 0x55);
  runFor(micros(5));
  EXPECT_FALSE(net(SSEL).level());
  // The shifter has nothing to do, hence MSTIDLE, yet the transfer is still open, hence STALLED
  // with the select low.
  EXPECT_EQ(rd(reg::SPI_STAT) & (STALLED | MSTIDLE), STALLED | MSTIDLE);
  wr(reg::SPI_STAT, ENDTRANSFER);
  EXPECT_TRUE(net(SSEL).level()) << "ENDTRANSFER releases the select";
  EXPECT_EQ(rd(reg::SPI_STAT) & STALLED, 0u);
}

TEST_F(Spi, StatusFlagsThroughAFrame) {
  wr(reg::SPI_CFG, ENABLE | MASTER | LOOP);
  wr(reg::SPI_STAT, SSA | SSD);
  EXPECT_EQ(rd(reg::SPI_STAT), TXRDY | MSTIDLE);
  // With DIV 9 a bit takes 200 ticks and the frame 1600, about 6.7 us: the check after 2 us falls
  // inside the frame, and the one 10 us later falls after it.
  wr(reg::SPI_DIV, 9);
  wr(reg::SPI_TXDATCTL, EOT | LEN(8) | 0x3C);
  EXPECT_EQ(rd(reg::SPI_STAT) & (TXRDY | MSTIDLE), TXRDY) << "the frame moved to the shifter; busy";
  runFor(micros(2));
  EXPECT_EQ(rd(reg::SPI_STAT) & MSTIDLE, 0u);
  runFor(micros(10));
  uint32_t s = rd(reg::SPI_STAT);
  EXPECT_EQ(s & (RXRDY | TXRDY | MSTIDLE | SSA | SSD), RXRDY | TXRDY | MSTIDLE | SSA | SSD);
  EXPECT_EQ(rd(reg::SPI_RXDAT), 0x3Cu | (1u << 20)) << "looped back, start of transfer, selected";
  EXPECT_EQ(rd(reg::SPI_STAT) & RXRDY, 0u) << "reading RXDAT empties it";
  wr(reg::SPI_STAT, SSA | SSD);
  EXPECT_EQ(rd(reg::SPI_STAT) & (SSA | SSD), 0u) << "write 1 to clear";
}

TEST_F(Spi, TheMasterStallsRatherThanOverrunTheReceiver) {
  wr(reg::SPI_CFG, ENABLE | MASTER | LOOP);
  wr(reg::SPI_TXDATCTL, LEN(8) | 0x11);
  runFor(micros(2));
  wr(reg::SPI_TXDATCTL, EOT | LEN(8) | 0x22);
  runFor(micros(5));
  // The receiver still holds 0x11, so 0x22 waits in the holding register and TXRDY stays 0.
  // Reading RXDAT below lets it go.
  EXPECT_EQ(rd(reg::SPI_STAT) & (STALLED | TXRDY | RXRDY), STALLED | RXRDY);
  EXPECT_EQ(rd(reg::SPI_RXDAT) & 0xFF, 0x11u);
  runFor(micros(5));
  EXPECT_EQ(rd(reg::SPI_RXDAT) & 0xFF, 0x22u) << "the second frame went once the first was read";
  EXPECT_TRUE(net(SSEL).level());
}

TEST_F(Spi, DelaysAroundFramesAndTransfers) {
  wr(reg::SPI_CFG, ENABLE | MASTER);
  wr(reg::SPI_DIV, 1);                              // 40 ticks per bit
  wr(reg::SPI_DLY, 2 | (3u << 4) | (1u << 12));     // PRE 2, POST 3, TRANSFER 1 (2 clocks)
  Trace ssel(net(SSEL)), sck(net(SCK));
  Ticks t0 = now();
  wr(reg::SPI_TXDATCTL, EOT | RXIGNORE | LEN(4) | 0xF);
  wr(reg::SPI_TXDATCTL, EOT | RXIGNORE | LEN(4) | 0xF);
  runFor(micros(10));
  std::vector<Ticks> sel = ssel.times(false), rel = ssel.times(true);
  ASSERT_EQ(sel.size(), 2u);
  ASSERT_EQ(rel.size(), 2u);
  // In ticks from t0: first rise at 80 + 20 = 100, release at 80 + 160 + 120 = 360, second select
  // at 360 + 80 = 440.
  EXPECT_EQ(sel[0], t0);
  EXPECT_EQ(sck.times(true).front(), t0 + 2 * 40 + 20) << "PRE_DELAY before the first edge";
  EXPECT_EQ(rel[0], t0 + 2 * 40 + 4 * 40 + 3 * 40) << "POST_DELAY after the last bit";
  EXPECT_EQ(sel[1], rel[0] + 2 * 40) << "TRANSFER_DELAY + 1 clocks released";
}

TEST_F(Spi, InterruptFollowsTheEnabledFlags) {
  wr(reg::SPI_CFG, ENABLE | MASTER | LOOP);
  // The line is a level that follows the enabled flags. An idle transmitter already has TXRDY set,
  // so enabling it raises the line at once, with no frame sent.
  wr(reg::SPI_INTENSET, TXRDY);
  EXPECT_TRUE(chip.irqLine(0));
  EXPECT_EQ(rd(reg::SPI_INTSTAT), TXRDY);
  wr(reg::SPI_INTENCLR, TXRDY);
  EXPECT_FALSE(chip.irqLine(0));
  wr(reg::SPI_INTENSET, RXRDY);
  EXPECT_EQ(rd(reg::SPI_INTENSET), RXRDY);
  wr(reg::SPI_TXDATCTL, EOT | LEN(8) | 0x01);
  EXPECT_FALSE(chip.irqLine(0));
  runFor(micros(2));
  EXPECT_TRUE(chip.irqLine(0));
  rd(reg::SPI_RXDAT);
  EXPECT_FALSE(chip.irqLine(0));
}

TEST_F(Spi, AtFullSystemClockAByteTakesEightCycles) {
  clockTo30MHz();
  wr(reg::SPI_CFG, ENABLE | MASTER);
  Trace ssel(net(SSEL));
  Ticks t0 = now();
  wr(reg::SPI_TXDATCTL, EOT | RXIGNORE | LEN(8) | 0xC3);
  runFor(micros(1));
  // A microsecond is 240 ticks, so a 30 MHz clock is 8 ticks long and 8 bits take 64 ticks.
  EXPECT_EQ(ssel.times(true), std::vector<Ticks>{t0 + 8 * 8});
}

TEST_F(Spi, PinsAreDrivenOnlyWhileEnabledAsMaster) {
  EXPECT_EQ(net(SCK).driveOf(0), Drive::pullUp());
  wr(reg::SPI_CFG, ENABLE | MASTER);
  // Low is the idle level for CPOL 0. Without the master role the pin falls back to its pull-up,
  // as the checks before and after show.
  EXPECT_EQ(net(SCK).driveOf(0), Drive::low());
  EXPECT_EQ(net(SSEL).driveOf(0), Drive::high()) << "released select, active low";
  EXPECT_EQ(net(MISO).driveOf(0), Drive::pullUp()) << "MISO is an input";
  wr(reg::SPI_CFG, ENABLE);  // slave
  EXPECT_EQ(net(SCK).driveOf(0), Drive::pullUp());
}

}  // namespace
}  // namespace lpcsim::test
