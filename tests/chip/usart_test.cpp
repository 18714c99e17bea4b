// USART0 at its registers and on its pins: the baud rate UARTCLKDIV, the fractional generator
// and BRG make, frames of every format bit by bit on TXD, the holding and shift registers,
// reception with RXRDY and the interrupt, overrun, framing and parity errors, break, a sender
// at the wrong rate, break and disable in the transmitter, loopback, the clock gate and reset.
#include <string>
#include <vector>

#include "chip_fixture.h"
#include "parts/terminal.h"
#include "thumb_asm.h"

namespace lpcsim::test {
namespace {

constexpr uint32_t U0 = 0x40064000;
constexpr uint32_t CFG = U0 + 0x00, CTL = U0 + 0x04, STAT = U0 + 0x08, INTENSET = U0 + 0x0C,
                   INTENCLR = U0 + 0x10, RXDAT = U0 + 0x14, RXDATSTAT = U0 + 0x18, TXDAT = U0 + 0x1C,
                   BRG = U0 + 0x20, INTSTAT = U0 + 0x24;
// CFG
constexpr uint32_t ENABLE = 1, DATA7 = 0 << 2, DATA8 = 1 << 2, DATA9 = 2 << 2, EVEN = 2 << 4, ODD = 3 << 4,
                   STOP2 = 1 << 6, LOOP = 1 << 15;
// CTL
constexpr uint32_t TXBRKEN = 1 << 1, ADDRDET = 1 << 2, TXDIS = 1 << 6;
// STAT
constexpr uint32_t RXRDY = 1 << 0, RXIDLE = 1 << 1, TXRDY = 1 << 2, TXIDLE = 1 << 3, TXDISSTAT = 1 << 6,
                   OVERRUNINT = 1 << 8, RXBRK = 1 << 10, DELTARXBRK = 1 << 11, START = 1 << 12,
                   FRAMERRINT = 1 << 13, PARITYERRINT = 1 << 14;
// RXDATSTAT
constexpr uint32_t FRAMERR = 1 << 13, PARITYERR = 1 << 14;

// Bit 14 of SYSAHBCLKCTRL gates the block's clock, and bit 3 of PRESETCTRL holds it in reset while
// clear. kIrq is an interrupt line number and equals kRstUart0 only by coincidence.
constexpr unsigned kClkUart0 = 14, kRstUart0 = 3, kIrq = 3;
constexpr unsigned TXD = 4, RXD = 0;         // as the console images route them
// The division is exact, so multiples such as 10 * kBit carry no rounding. It holds as a bit time
// only after at9600() or the same divider values.
constexpr Ticks kBit = kTicksPerSecond / 9600;  // 25000 ticks

using Parity = Terminal::Parity;

// Fixture that routes the pins, turns on the block's clock and pulses its reset, but leaves the
// baud rate unset. A test has to call rate() or at9600() before anything can move on TXD. The
// terminal and the trace both watch TXD, so a frame can be checked as decoded text and as timed
// edges.
class Usart : public ChipTest {
 public:
  enum class Clock { Irc12, Pll60, Pll24 };

 protected:
  Usart() {
    // Each byte names the pin for one function: TXD lowest, then RXD, with CTS on top. 0xFF
    // assigns no pin, so the two upper functions stay unconnected.
    wr(reg::PINASSIGN(0), 0xFFFF0000u | (RXD << 8) | TXD);  // U0_TXD, U0_RXD
    clockOn(kClkUart0);
    clearBits(reg::PRESETCTRL, 1u << kRstUart0);
    setBits(reg::PRESETCTRL, 1u << kRstUart0);
  }

  // Irc12 matches neither branch, so the clocks stay as the fixture left them. The helper must
  // return void because ASSERT_TRUE contains a bare return.
  void clockTo(Clock c) {
    if (c == Clock::Pll60) clockTo30MHz();
    if (c == Clock::Pll24) {  // main and system clock 24 MHz: M = 2, P = 4
      clearBits(reg::PDRUNCFG, 0x3);
      wr(reg::SYSPLLCLKSEL, 0);
      wr(reg::SYSPLLCLKUEN, 0);
      wr(reg::SYSPLLCLKUEN, 1);
      // The PLL is powered down while its dividers change and powered up again afterwards. 12 MHz
      // times M = 2 gives 24 MHz, with the internal oscillator at 2 * 4 * 24 = 192 MHz.
      setBits(reg::PDRUNCFG, 1u << 7);
      wr(reg::SYSPLLCTRL, 1 | (2u << 5));
      clearBits(reg::PDRUNCFG, 1u << 7);
      // Lock needs simulated time to pass, so each poll advances 10 µs. The bound of 100 polls
      // ends the wait after 1 ms if lock never comes.
      for (int i = 0; i < 100 && !(rd(reg::SYSPLLSTAT) & 1); ++i) runFor(micros(10));
      ASSERT_TRUE(rd(reg::SYSPLLSTAT) & 1);
      wr(reg::SYSAHBCLKDIV, 1);
      // The main clock moves to the PLL only after lock. Writing 0 and then 1 to MAINCLKUEN is
      // what makes the new selection take effect.
      wr(reg::MAINCLKSEL, 3);
      wr(reg::MAINCLKUEN, 0);
      wr(reg::MAINCLKUEN, 1);
    }
  }
  // U_PCLK = main clock / `clkdiv`, the fractional generator at 0xFF / `mult`, BRG `brgval`.
  void rate(uint32_t clkdiv, uint32_t mult, uint32_t brgval) {
    wr(reg::UARTCLKDIV, clkdiv);
    // 0xFF makes the denominator 256, so the divisor is 1 + mult / 256. A mult of 0 therefore
    // passes the clock through unchanged.
    wr(reg::UARTFRGDIV, 0xFF);
    wr(reg::UARTFRGMULT, mult);
    wr(BRG, brgval);
  }
  // Exactly 9600 baud from the 12 MHz IRC: 12 MHz / (1 + 144/256) / 16 / 50.
  void at9600(uint32_t format = DATA8) {
    // 12 MHz / 1.5625 is 7.68 MHz, a sixteenth of that is 480 kHz, and dividing by 49 + 1 gives
    // 9600.
    rate(1, 144, 49);
    wr(CFG, ENABLE | format);
  }

  // First falling edge of TXD at or after `from` (the start bit of a frame).
  Ticks startBit(Ticks from = 0) const {
    // Any falling edge qualifies, including one between data bits, so `from` must lie before the
    // wanted frame but past the last data bit of the one before it. Callers pass the previous
    // start plus 9 * kBit, which is the beginning of its stop bit.
    for (const Trace::Edge& e : txd.edges())
      if (!e.level && e.when >= from) return e.when;
    // Check for kNever before doing arithmetic on the result when a missing frame is possible.
    return kNever;
  }
  std::vector<Ticks> rises(unsigned n) const { return irqRises(n); }
  // Reads RXDAT at every rise of the interrupt line, as a receive handler does.
  std::string collected;
  void serviceReceive() {
    wr(INTENSET, RXRDY);
    service = std::make_unique<IrqService>(chip, sched, kIrq, [this](Ticks) {
      // The read is also the acknowledgement: it clears RXRDY and drops the line, so the next
      // character can produce a new rise.
      collected += static_cast<char>(rd(RXDAT) & 0xFF);
    });
  }

  Terminal term{"term", sched, net(TXD), net(RXD)};
  Trace txd{net(TXD)};
  // Declared last so that it is destroyed first, while `collected`, which its callback writes to,
  // still exists.
  std::unique_ptr<IrqService> service;
};

// --- baud rate ------------------------------------------------------------------------------

struct RateCase {
  // Also becomes the test name suffix, so it may hold only letters, digits and underscores.
  const char* name;
  Usart::Clock clock;
  uint32_t clkdiv, mult, brgval;
  double uartHz;  // U_PCLK
  // May differ slightly from the rate the dividers really give: 12 MHz / 16 / 78 is 9615.4 for a
  // nominal 9600, or 0.16 % high.
  double baud;    // nominal, what a terminal is set to
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failures instead of the raw bytes of the struct.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class UsartRate : public Usart, public ::testing::WithParamInterface<RateCase> {};

// Sends one character whose frame alternates on every bit, then derives the bit time from the
// first and last edges. The result is compared with the divider formula and with the rate the
// terminal measured on its own.
TEST_P(UsartRate, BitTimeOnTxdFollowsClkdivFrgAndBrg) {
  const RateCase& c = GetParam();
  clockTo(c.clock);
  rate(c.clkdiv, c.mult, c.brgval);
  term.setFormat({static_cast<uint32_t>(c.baud), 8, Parity::None, 1});
  wr(CFG, ENABLE | DATA8);
  Ticks t0 = now();
  wr(TXDAT, 0x55);  // every bit an edge
  runFor(millis(3));
  // baud = U_PCLK / (1 + MULT/256) / 16 / (BRGVAL + 1)
  double baud = c.uartHz / (1.0 + c.mult / 256.0) / 16.0 / (c.brgval + 1);
  double bit = kTicksPerSecond / baud;
  Ticks start = startBit(t0);
  ASSERT_NE(start, kNever) << "no start bit";
  EXPECT_LE(start - t0, Ticks(bit / 16) + 1) << "the start bit begins at the next sample clock";
  ASSERT_EQ(txd.edges().back().level, true);
  Ticks last = txd.edges().back().when;  // into the stop bit, 9 bits after the start
  // Averaging over nine bits spreads the rounding of single edges, which allows a tolerance of one
  // tick.
  EXPECT_NEAR(double(last - start) / 9.0, bit, 1.0);
  // The same bit time seen by a terminal listening on the pin.
  EXPECT_NEAR(term.measuredBaud(), baud, baud * 0.001);
  EXPECT_NEAR(term.measuredBaud(), c.baud, c.baud * 0.01) << "within 1 % of the nominal rate";
  EXPECT_EQ(term.text(), "U");
}

// brgval is one less than the divisor in the case name, since the hardware divides by BRGVAL + 1.
// The cases marked exact work out to 9600 with no remainder, such as 24 MHz / 1.25 / 16 / 125.
INSTANTIATE_TEST_SUITE_P(
    Dividers, UsartRate,
    ::testing::Values(
        RateCase{"irc_brg78", Usart::Clock::Irc12, 1, 0, 77, 12e6, 9600},
        RateCase{"irc_frg144_brg50_exact", Usart::Clock::Irc12, 1, 144, 49, 12e6, 9600},
        RateCase{"main60_div2_brg195", Usart::Clock::Pll60, 2, 0, 194, 30e6, 9600},
        RateCase{"main60_div2_frg144_brg125_exact", Usart::Clock::Pll60, 2, 144, 124, 30e6, 9600},
        RateCase{"main24_brg156", Usart::Clock::Pll24, 1, 0, 155, 24e6, 9600},
        RateCase{"main24_frg64_brg125_exact", Usart::Clock::Pll24, 1, 64, 124, 24e6, 9600},
        // UARTCLKDIV divides the main clock (60 MHz), not the 30 MHz system clock: dividers
        // worked out for 30 MHz then send at twice the rate.
        RateCase{"main60_div1_is_60mhz", Usart::Clock::Pll60, 1, 0, 194, 60e6, 19200}),
    [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

// A divider of 0 stops the baud clock but not the registers: the character is accepted and held,
// then goes out once UARTCLKDIV is set.
TEST_F(Usart, NoClockNoFrameUntilUartclkdivIsSet) {
  wr(BRG, 77);
  wr(CFG, ENABLE | DATA8);  // UARTCLKDIV still 0 from reset
  wr(TXDAT, 'x');
  runFor(millis(5));
  EXPECT_TRUE(txd.edges().empty()) << "TXD stays high";
  EXPECT_EQ(rd(STAT) & TXIDLE, 0u) << "the character waits";
  Ticks t = now();
  wr(reg::UARTCLKDIV, 1);
  runFor(millis(5));
  EXPECT_LE(startBit(t) - t, kBit / 16);
  EXPECT_EQ(term.text(), "x");
}

// --- frames on TXD --------------------------------------------------------------------------

TEST_F(Usart, EveryFrameFormatAppearsBitByBitOnTxd) {
  struct Case {
    const char* name;
    uint32_t cfg;
    uint32_t value;
    const char* bits;  // line levels from the start bit through the stop bits
    Terminal::Format f;
  };
  const Case cases[] = {
      {"8N1", DATA8, 0x41, "0100000101", {9600, 8, Parity::None, 1}},
      {"7N1", DATA7, 0x41, "010000011", {9600, 7, Parity::None, 1}},
      {"7E1 (two ones: parity 0)", DATA7 | EVEN, 0x41, "0100000101", {9600, 7, Parity::Even, 1}},
      {"8O1 (two ones: parity 1)", DATA8 | ODD, 0x41, "01000001011", {9600, 8, Parity::Odd, 1}},
      {"8E2 (three ones: parity 1)", DATA8 | EVEN | STOP2, 0x07, "011100000111", {9600, 8, Parity::Even, 2}},
      {"7O2 (seven ones: parity 0)", DATA7 | ODD | STOP2, 0x7F, "01111111011", {9600, 7, Parity::Odd, 2}},
      {"9N1", DATA9, 0x1A5, "01010010111", {9600, 9, Parity::None, 1}},
      {"8N1 of a 9-bit value sends the low 8 bits", DATA8, 0x1A5, "0101001011", {9600, 8, Parity::None, 1}},
  };
  rate(1, 144, 49);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wr(CFG, 0);
    wr(CFG, ENABLE | c.cfg);
    term.setFormat(c.f);
    term.clearReceived();
    Ticks t0 = now();
    wr(TXDAT, c.value);
    runUntil(t0 + kBit);  // the start bit begins within a sample clock
    Ticks start = startBit(t0);
    ASSERT_NE(start, kNever);
    size_t n = std::string(c.bits).size();
    // TXIDLE comes with the end of the last stop bit.
    runUntil(start + n * kBit - 1);
    EXPECT_EQ(rd(STAT) & TXIDLE, 0u) << "in the last stop bit";
    runUntil(start + n * kBit + 1);
    EXPECT_EQ(rd(STAT) & TXIDLE, TXIDLE) << "after the last stop bit";
    runFor(millis(3));
    std::string seen;
    for (size_t i = 0; i < n; ++i) seen += txd.levelAt(start + i * kBit + kBit / 2, true) ? '1' : '0';
    EXPECT_EQ(seen, c.bits);
    EXPECT_TRUE(txd.levelAt(start + n * kBit + kBit / 2, true)) << "idle after the frame";
    ASSERT_EQ(term.received().size(), 1u);
    EXPECT_EQ(term.received()[0].value, c.value & ((1u << c.f.dataBits) - 1u));
    EXPECT_FALSE(term.received()[0].framingError || term.received()[0].parityError);
  }
}

TEST_F(Usart, HoldingRegisterFeedsTheShiftRegisterBackToBack) {
  at9600();
  EXPECT_EQ(rd(STAT) & (TXRDY | TXIDLE), TXRDY | TXIDLE);
  Ticks t0 = now();
  wr(TXDAT, 'a');
  EXPECT_EQ(rd(STAT) & (TXRDY | TXIDLE), TXRDY) << "moved to the shift register at once";
  wr(TXDAT, 'b');
  EXPECT_EQ(rd(STAT) & (TXRDY | TXIDLE), 0u) << "both registers full";
  Ticks first = startBit(t0);
  runUntil(first + 5 * kBit);
  EXPECT_EQ(rd(STAT) & TXRDY, 0u) << "'b' still waits while 'a' is sent";
  runUntil(first + 10 * kBit + kBit / 2);
  EXPECT_EQ(rd(STAT) & (TXRDY | TXIDLE), TXRDY) << "'b' in the shift register";
  Ticks second = startBit(first + 9 * kBit);
  EXPECT_NEAR(double(second), double(first + 10 * kBit), 1.0) << "no gap between the frames";
  runUntil(second + 10 * kBit - 1);
  EXPECT_EQ(rd(STAT) & TXIDLE, 0u) << "busy to the end of the last frame";
  runUntil(second + 10 * kBit + 1);
  EXPECT_EQ(rd(STAT) & TXIDLE, TXIDLE) << "idle once the last stop bit has ended";
  runFor(millis(2));
  EXPECT_EQ(term.text(), "ab");

  // A write while TXRDY is clear replaces the waiting character.
  wr(TXDAT, 'c');
  wr(TXDAT, 'd');
  wr(TXDAT, 'e');
  runFor(millis(5));
  EXPECT_EQ(term.text(), "abce");
}

// TXIDLE is a status bit on the LPC81x, not an interrupt source: INTENSET's bit 3 is reserved
// (the enable came with later parts). An image that sets it, waiting for the transmitter to
// go idle, gets no interrupt, and the write is told.
TEST_F(Usart, TxidleCannotInterruptOnThisPart) {
  at9600();
  const size_t before = chip.notices().size();
  wr(INTENSET, TXIDLE | RXRDY);
  EXPECT_EQ(rd(INTENSET), RXRDY) << "bit 3 is reserved: it reads 0";
  wr(INTENCLR, RXRDY);
  wr(TXDAT, 'a');
  wr(INTENSET, TXIDLE);
  runFor(millis(3));
  EXPECT_EQ(rd(STAT) & TXIDLE, TXIDLE);
  EXPECT_TRUE(rises(kIrq).empty()) << "idle, and no interrupt";
  ASSERT_EQ(chip.notices().size(), before + 1) << "told once for both writes";
  EXPECT_NE(chip.notices().back().text.find("INTENSET"), std::string::npos) << chip.notices().back().text;
}

// --- reception ------------------------------------------------------------------------------

TEST_F(Usart, ReceivedCharactersRaiseRxrdyAndTheInterrupt) {
  at9600();
  serviceReceive();
  Ticks t0 = millis(1);
  runUntil(t0);
  term.send("Hello\r\n", t0);
  runUntil(t0 + 3 * kBit);
  uint32_t s = rd(STAT);
  EXPECT_EQ(s & RXIDLE, 0u) << "receiving";
  EXPECT_NE(s & START, 0u) << "start detected";
  // Seven characters of ten bits take about 7.3 ms at 9600 baud, so all of them are in by then.
  runFor(millis(10));
  EXPECT_EQ(collected, "Hello\r\n");
  // The first character is complete in the middle of its stop bit.
  std::vector<Ticks> r = rises(kIrq);
  ASSERT_EQ(r.size(), 7u);
  // The start bit fills bit time 0 and the data bits 1 to 8, so the stop bit spans 9 to 10 and its
  // middle samples fall just after 9.5.
  EXPECT_GT(r[0], t0 + 9 * kBit + kBit / 2);
  EXPECT_LT(r[0], t0 + 9 * kBit + kBit * 3 / 4);
  EXPECT_EQ(rd(STAT) & (RXRDY | RXIDLE), RXIDLE) << "read, and idle again";
  EXPECT_FALSE(chip.irqLine(kIrq)) << "reading RXDAT clears the request";
  wr(STAT, START);
  EXPECT_EQ(rd(STAT) & START, 0u) << "START clears by writing 1";
}

TEST_F(Usart, EveryFormatIsReceived) {
  struct Case {
    const char* name;
    uint32_t cfg, ctl;
    Terminal::Format f;
    std::vector<uint16_t> sent, read;
  };
  const Case cases[] = {
      {"8N1", DATA8, 0, {9600, 8, Parity::None, 1}, {0x00, 0xFF, 0x5A}, {0x00, 0xFF, 0x5A}},
      {"7E1", DATA7 | EVEN, 0, {9600, 7, Parity::Even, 1}, {0x41, 0x7F}, {0x41, 0x7F}},
      {"8O2", DATA8 | ODD | STOP2, 0, {9600, 8, Parity::Odd, 2}, {0x80, 0x01}, {0x80, 0x01}},
      {"9N1", DATA9, 0, {9600, 9, Parity::None, 1}, {0x1A5, 0x0A5}, {0x1A5, 0x0A5}},
      {"9N1 with address detect drops bit-8-clear characters", DATA9, ADDRDET,
       {9600, 9, Parity::None, 1}, {0x0A5, 0x1A5, 0x011}, {0x1A5}},
  };
  rate(1, 144, 49);
  wr(INTENSET, RXRDY);
  std::vector<uint16_t> got;
  // RXDATSTAT carries the error flags above the data, so comparing whole values also proves that
  // no flag was set. The service is declared after `got` because its callback writes there.
  IrqService isr(chip, sched, kIrq, [&](Ticks) { got.push_back(static_cast<uint16_t>(rd(RXDATSTAT))); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wr(CFG, 0);
    wr(CFG, ENABLE | c.cfg);
    wr(CTL, c.ctl);
    got.clear();
    Ticks t = now() + millis(1);
    for (uint16_t v : c.sent) term.sendFrame({v, c.f}, t);
    runUntil(term.sendDone() + millis(2));
    EXPECT_EQ(got, c.read) << "values read, with no error flag";
    EXPECT_EQ(rd(STAT) & (FRAMERRINT | PARITYERRINT | OVERRUNINT), 0u);
  }
}

// Nothing reads RXDAT while "xyz" arrives, so 'x' stays and both later characters are dropped.
// OVERRUNINT stays set until it is written with 1, which is why two losses make only one rise.
TEST_F(Usart, ACharacterArrivingWhileRxrdyIsSetIsLost) {
  at9600();
  wr(INTENSET, OVERRUNINT);
  term.send("xyz", millis(1));
  // At 10.5 bit times 'x' is complete and 'y' has only begun, so no overrun is possible yet.
  runUntil(millis(1) + 10 * kBit + kBit / 2);
  EXPECT_EQ(rd(STAT) & (RXRDY | OVERRUNINT), RXRDY);
  runFor(millis(3));
  EXPECT_EQ(rd(STAT) & (RXRDY | OVERRUNINT), RXRDY | OVERRUNINT);
  ASSERT_EQ(rises(kIrq).size(), 1u);
  EXPECT_GT(rises(kIrq)[0], millis(1) + 19 * kBit) << "the overrun comes with the second character";
  EXPECT_LT(rises(kIrq)[0], millis(1) + 20 * kBit);
  EXPECT_EQ(rd(RXDAT), uint32_t{'x'}) << "the first character is kept";
  EXPECT_EQ(rd(STAT) & RXRDY, 0u) << "nothing behind it";
  wr(STAT, OVERRUNINT);
  EXPECT_EQ(rd(STAT) & OVERRUNINT, 0u);
  EXPECT_FALSE(chip.irqLine(kIrq));
}

TEST_F(Usart, BadFramesSetTheirErrorFlags) {
  struct Case {
    const char* name;
    uint32_t cfg;
    Terminal::RawFrame frame;
    uint32_t flag, datstat;
  };
  const Case cases[] = {
      {"stop bit low", DATA8, {0x3C, {9600, 8, Parity::None, 1}, true, false}, FRAMERRINT, FRAMERR | 0x3C},
      {"wrong parity", DATA8 | EVEN, {0x3C, {9600, 8, Parity::Even, 1}, false, true}, PARITYERRINT,
       PARITYERR | 0x3C},
  };
  rate(1, 144, 49);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wr(CFG, 0);
    wr(CFG, ENABLE | c.cfg);
    wr(INTENSET, c.flag);
    size_t before = rises(kIrq).size();
    term.sendFrame(c.frame, now() + millis(1));
    runUntil(term.sendDone() + millis(2));
    EXPECT_EQ(rd(STAT) & (FRAMERRINT | PARITYERRINT), c.flag);
    EXPECT_EQ(rises(kIrq).size(), before + 1);
    // 0xE1FF keeps the nine data bits and flags 13 to 15, leaving out the bits between them.
    EXPECT_EQ(rd(RXDATSTAT) & 0xE1FF, c.datstat) << "the character comes with its error";
    // Reading the character does not clear the error interrupt; the flag stays in STAT until 1 is
    // written to it.
    EXPECT_EQ(rd(INTSTAT), c.flag);
    wr(STAT, c.flag);
    EXPECT_EQ(rd(STAT) & c.flag, 0u) << "cleared by writing 1";
    EXPECT_FALSE(chip.irqLine(kIrq));
    wr(INTENCLR, c.flag);
  }
}

TEST_F(Usart, ASenderAtAnotherRateIsMisreadAsOnTheBench) {
  const std::string text = "Key in and echo. 0123456789 ABCDEFGHIJ";
  struct Case {
    double factor;
    bool clean;
  };
  at9600();
  serviceReceive();
  for (Case c : {Case{1.02, true}, Case{0.97, true}, Case{1.05, false}, Case{0.90, false}}) {
    SCOPED_TRACE(c.factor);
    collected.clear();
    // The flag is sticky, so without this clear a failing case would carry over into the next one.
    wr(STAT, FRAMERRINT);
    Terminal::Format wrong{static_cast<uint32_t>(9600 * c.factor), 8, Parity::None, 1};
    Ticks t = now() + millis(1);
    for (char ch : text) term.sendFrame({static_cast<uint8_t>(ch), wrong}, t);
    runUntil(term.sendDone() + millis(3));
    if (c.clean) {
      EXPECT_EQ(collected, text);
      EXPECT_EQ(rd(STAT) & FRAMERRINT, 0u);
    } else {
      EXPECT_NE(collected, text);
      EXPECT_NE(rd(STAT) & FRAMERRINT, 0u);
    }
  }
}

TEST_F(Usart, ALowLineForSixteenBitTimesIsABreak) {
  at9600();
  wr(INTENSET, DELTARXBRK);
  Ticks t0 = millis(1);
  term.sendBreak(millis(5), t0);  // 48 bit times
  // 3 ms is 28.8 bit times: past the 16 that make a break, with the line still low.
  runUntil(t0 + millis(3));
  EXPECT_EQ(rd(STAT) & (RXBRK | DELTARXBRK | FRAMERRINT), RXBRK | DELTARXBRK | FRAMERRINT);
  ASSERT_EQ(rises(kIrq).size(), 1u);
  EXPECT_GE(rises(kIrq)[0], t0 + 16 * kBit);
  EXPECT_LE(rises(kIrq)[0], t0 + 16 * kBit + kBit / 16 + 1);
  EXPECT_EQ(rd(RXDATSTAT) & 0xE1FF, FRAMERR | 0x00) << "the frame of zeros";
  // The request must drop here so that the end of the break can produce a second rise. RXBRK
  // follows the break itself, while DELTARXBRK latches at both its start and its end.
  wr(STAT, DELTARXBRK);
  EXPECT_FALSE(chip.irqLine(kIrq));
  runUntil(t0 + millis(6));
  EXPECT_EQ(rd(STAT) & (RXBRK | DELTARXBRK), DELTARXBRK) << "the break ended with the line high";
  ASSERT_EQ(rises(kIrq).size(), 2u);
  EXPECT_EQ(rises(kIrq)[1], t0 + millis(5));
  EXPECT_EQ(rd(STAT) & RXRDY, 0u) << "one character for the whole break";
  // The receiver works again after it.
  wr(STAT, DELTARXBRK | FRAMERRINT);
  term.send("k", now());
  runFor(millis(2));
  EXPECT_EQ(rd(RXDATSTAT) & 0xE1FF, uint32_t{'k'});
}

// The receiver takes the majority of three samples in the middle of a bit. One high sample against
// two low ones still reads 0 but raises the noise flag.
TEST_F(Usart, OneOfTheThreeSamplesDisagreeingIsNoise) {
  // RXD on PIO0_1, drawn by hand: 0x00 with a glitch over one sample clock in bit 2.
  wr(reg::PINASSIGN(0), 0xFFFF0000u | (1u << 8) | TXD);
  Net::DriverId line = attach(1, Drive::high());
  at9600();
  Ticks t0 = now() + millis(1);
  // Runs the simulation up to `t` before changing the line, so calls have to be made in time
  // order.
  auto at = [&](Ticks t, bool high) {
    runUntil(t);
    net(1).drive(line, high ? Drive::high() : Drive::low(), t);
  };
  // Bit 2 is sampled at 7, 8 and 9 sixteenths of it, counted from the sample clock at or
  // after the start edge: the middle sample falls within the first sixteenth after 3.5 bits.
  at(t0, false);
  at(t0 + 3 * kBit + kBit / 2, true);
  at(t0 + 3 * kBit + kBit / 2 + kBit / 16, false);
  at(t0 + 9 * kBit, true);
  runFor(millis(2));
  EXPECT_EQ(rd(RXDATSTAT) & 0xE1FF, (1u << 15) | 0x00) << "RXNOISE with the right data";
  EXPECT_NE(rd(STAT) & (1u << 15), 0u) << "RXNOISEINT";
  EXPECT_EQ(rd(STAT) & FRAMERRINT, 0u);
}

// --- transmitter controls and loopback --------------------------------------------------------

TEST_F(Usart, TxbrkenHoldsTheLineLowAndTxdisStopsAfterTheCharacter) {
  at9600();
  Ticks t = now();
  wr(CTL, TXBRKEN);
  EXPECT_EQ(txd.times(false), std::vector<Ticks>{t}) << "low at once";
  runFor(millis(2));
  wr(CTL, 0);
  EXPECT_TRUE(net(TXD).level());
  EXPECT_EQ(term.received().size(), 1u);
  EXPECT_TRUE(term.received()[0].breakCondition) << "the terminal saw a break";

  wr(INTENSET, TXDISSTAT);
  Ticks t0 = now();
  wr(TXDAT, 'p');
  wr(TXDAT, 'q');
  // By now 'p' is in the shift register and 'q' in the holding register. TXDIS lets the first
  // finish and keeps the second until it is cleared.
  wr(CTL, TXDIS);
  EXPECT_EQ(rd(STAT) & TXDISSTAT, 0u) << "'p' is still being sent";
  runFor(millis(5));
  Ticks start = startBit(t0);
  ASSERT_EQ(rises(kIrq).size(), 1u);
  EXPECT_NEAR(double(rises(kIrq)[0]), double(start + 10 * kBit), 1.0) << "disabled after the character";
  EXPECT_EQ(rd(STAT) & (TXDISSTAT | TXRDY), TXDISSTAT) << "'q' waits";
  // The break left one character at the front of the terminal's text, which substr(1) skips.
  EXPECT_EQ(term.text().substr(1), "p");
  wr(CTL, 0);
  runFor(millis(3));
  EXPECT_EQ(term.text().substr(1), "pq");
}

TEST_F(Usart, LoopbackReceivesWhatItSends) {
  at9600(DATA8 | LOOP);
  wr(TXDAT, 0xA7);
  runFor(millis(2));
  EXPECT_EQ(rd(STAT) & RXRDY, RXRDY);
  EXPECT_EQ(rd(RXDAT), 0xA7u);
  EXPECT_EQ(term.text(), "\xA7") << "the frame is on the pin too";
  // What comes in on RXD is not heard in loopback.
  term.send("z", now());
  runFor(millis(2));
  EXPECT_EQ(rd(STAT) & RXRDY, 0u);
}

TEST_F(Usart, CtsHighHoldsTheNextCharacterWithCtsen) {
  wr(reg::PINASSIGN(0), 0x01FF0000u | (RXD << 8) | TXD);  // U0_CTS on PIO0_1
  Net::DriverId cts = attach(1, Drive::high());
  at9600(DATA8 | (1u << 9));  // CTSEN
  EXPECT_NE(rd(STAT) & (1u << 4), 0u) << "STAT.CTS shows the pin";
  // Clears any earlier CTS change, so that DELTACTS below can come only from the falling edge the
  // test drives.
  wr(STAT, 1u << 5);
  wr(TXDAT, 'c');
  runFor(millis(3));
  EXPECT_TRUE(txd.edges().empty()) << "not clear to send";
  Ticks t = now();
  net(1).drive(cts, Drive::low(), t);
  EXPECT_NE(rd(STAT) & (1u << 5), 0u) << "DELTACTS";
  runFor(millis(3));
  EXPECT_LE(startBit(t) - t, kBit / 16 + 1);
  EXPECT_EQ(term.text(), "c");
}

TEST_F(Usart, ADividerChangeMidFrameTakesEffectAtOnce) {
  at9600();
  Ticks t0 = now();
  wr(TXDAT, 0x55);
  Ticks start = startBit(t0);
  runUntil(start + 4 * kBit + kBit / 4);
  wr(reg::UARTCLKDIV, 2);  // half the rate from here
  runFor(millis(5));
  // Edges every bit: the first four at 9600, the rest at 4800 (after the sample clock in
  // progress completes).
  std::vector<Ticks> at;
  for (const Trace::Edge& e : txd.edges()) at.push_back(e.when - start);
  // The start edge, eight changes from 0x55 and the rise into the stop bit make ten, so at[i] is
  // the beginning of bit i.
  ASSERT_EQ(at.size(), 10u);
  for (unsigned i = 1; i <= 4; ++i) EXPECT_NEAR(double(at[i]), double(i * kBit), 1.0) << i;
  // Bit 4 had a quarter of its 16 sample clocks behind it; the other 12 run at half the rate.
  EXPECT_NEAR(double(at[5] - at[4]), 1.75 * kBit, double(kBit) / 8) << "the bit in progress";
  for (unsigned i = 6; i < 10; ++i) EXPECT_NEAR(double(at[i] - at[i - 1]), double(2 * kBit), 2.0) << i;
}

// A program on the core sends "Hi!" by polling TXRDY, as the ROM's polled driver does.
TEST_F(Usart, APolledProgramSendsBackToBack) {
  // The origin has to match the entry passed to flashImage(), because labels and the alignment of
  // the literal pool are computed from it.
  ThumbAsm a(0x100);
  a.ldr(0, U0);
  a.movs(4, TXRDY);
  for (char ch : std::string("Hi!")) {
    // Each polling loop needs its own label, since defining a name again would replace its earlier
    // address.
    std::string loop = std::string("wait") + ch;
    a.label(loop);
    a.ldrReg(2, 0, 2);               // STAT
    a.emitRaw(0x4000 | (4 << 3) | 2);  // ands r2, r4
    // After the AND, r2 is 4 or 0. Subtracting 4 gives zero only when TXRDY is set, so the branch
    // loops while it is clear.
    a.subs(2, TXRDY);
    a.bne(loop);
    a.movs(1, static_cast<uint8_t>(ch));
    a.str(1, 0, 7);  // TXDAT
  }
  // Spinning here keeps the core from running on into the literal pool that follows the code.
  a.label("done");
  a.b("done");
  chip.program(flashImage(0x100, a.assemble()));
  chip.reset();
  // Maps flash to address 0 so that the core's reset below takes its stack pointer and entry point
  // from the image's vector table.
  wr(reg::SYSMEMREMAP, 2);
  chip.cpu().reset(0);
  // The chip reset undid the constructor's setup, so pins and clock are configured again. Register
  // writes take no simulated time, so the USART is ready before runFor() lets the program poll it.
  wr(reg::PINASSIGN(0), 0xFFFF0000u | (RXD << 8) | TXD);
  clockOn(kClkUart0);
  at9600();
  runFor(millis(5));
  ASSERT_TRUE(chip.cpu().faults().empty());
  EXPECT_EQ(term.text(), "Hi!");
  Ticks first = startBit(0);
  EXPECT_NEAR(double(startBit(first + 9 * kBit)), double(first + 10 * kBit), 1.0);
  EXPECT_NEAR(double(startBit(first + 19 * kBit)), double(first + 20 * kBit), 1.0);
}

// --- clock gate and reset -------------------------------------------------------------------

TEST_F(Usart, RegistersStartAtTheirResetValues) {
  for (auto [addr, value] : std::vector<std::pair<uint32_t, uint32_t>>{
           {CFG, 0}, {CTL, 0}, {STAT, RXIDLE | TXRDY | TXIDLE}, {INTENSET, 0}, {BRG, 0}, {INTSTAT, 0}})
    EXPECT_EQ(rd(addr), value) << std::hex << addr;
}

TEST_F(Usart, WithItsClockOffTheBlockIgnoresWritesAndReadsZero) {
  rate(1, 144, 49);
  clearBits(reg::SYSAHBCLKCTRL, 1u << kClkUart0);
  wr(CFG, ENABLE | DATA8);
  wr(TXDAT, 'n');
  // An idle block would show RXIDLE, TXRDY and TXIDLE here, so zero proves that the read itself is
  // gated.
  EXPECT_EQ(rd(STAT), 0u);
  runFor(millis(3));
  EXPECT_TRUE(txd.edges().empty());
  clockOn(kClkUart0);
  EXPECT_EQ(rd(CFG), 0u) << "the write was ignored";
}

TEST_F(Usart, ResetStopsAFrameAndReturnsEveryRegister) {
  at9600(DATA8 | EVEN);
  wr(INTENSET, TXIDLE | RXRDY);
  wr(TXDAT, 0x00);
  // Fills the holding register as well, so the reset has to discard a waiting character and not
  // just cut off the frame in progress.
  wr(TXDAT, 0x11);
  runFor(3 * kBit);
  ASSERT_FALSE(net(TXD).level()) << "in the middle of the zeros";
  Ticks t = now();
  clearBits(reg::PRESETCTRL, 1u << kRstUart0);
  EXPECT_TRUE(net(TXD).level()) << "the line goes high at once";
  EXPECT_EQ(txd.edges().back().when, t);
  setBits(reg::PRESETCTRL, 1u << kRstUart0);
  EXPECT_EQ(rd(CFG), 0u);
  EXPECT_EQ(rd(BRG), 0u);
  EXPECT_EQ(rd(INTENSET), 0u);
  EXPECT_EQ(rd(STAT), RXIDLE | TXRDY | TXIDLE);
  runFor(millis(3));
  EXPECT_EQ(txd.edges().back().when, t) << "nothing more is sent";
}

}  // namespace
}  // namespace lpcsim::test
