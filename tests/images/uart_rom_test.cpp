// The boot ROM's USART driver through its published entries (romuartprobe on the serialdemo
// board): set-up refusals, the send modes, the receive modes with their callbacks, both
// directions under interrupt at once, a busy transmitter, and an enabled framing error that
// ends a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/image_board.h"
#include "parts/terminal.h"

namespace lpcsim::testing {
namespace {

constexpr uint32_t kOk = 0, kTxBusy = 0x80002, kRxError = 0x80003, kParam = 0x80005;

class RomUart : public ::testing::Test {
 protected:
  RomUart() : b(testImagePath("romuartprobe"), "serialdemo"), term(b.part<Terminal>("terminal")) { b.boot(); }
  // Waits for the probe to reach `stage`, then types `keys`.
  void typeAt(uint32_t stage, const std::string& keys) {
    ASSERT_TRUE(b.board->runUntil([&] { return b.word("stage") >= stage; }, b.board->now() + millis(200))) << "stage " << stage;
    term.send(keys, b.board->now());
    b.runUntil(term.sendDone() + millis(3));
  }
  std::string line(uint32_t i, uint32_t n) {
    std::string s;
    for (uint32_t k = 0; k < n; ++k) s += char(b.byte("lines", 8 * i + k));
    return s;
  }
  ImageBoard b;
  Terminal& term;
};

TEST_F(RomUart, SetupAndSendModes) {
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("stage") >= 1; }, b.board->now() + millis(100)));
  b.runFor(millis(3));
  EXPECT_LE(b.word("memSize"), 64u);
  EXPECT_GT(b.word("memSize"), 0u);
  EXPECT_NE(b.word("version"), 0u);
  EXPECT_EQ(b.word("nullMem"), 1u);
  EXPECT_EQ(b.word("badBase"), 1u);
  EXPECT_EQ(b.word("badMode"), kParam);
  // "abc" size 2 (mode 0); "x" up to its NUL, then CR LF; "y" then LF; "z" alone up to its NUL.
  EXPECT_EQ(term.text(), std::string("abx\r\ny\nz"));
  EXPECT_NEAR(term.measuredBaud(), 9600.0, 96.0);
}

TEST_F(RomUart, ReceiveModesEndTheirLinesAndReportTheCount) {
  typeAt(1, "hi\n");
  typeAt(2, "a\rb\r\n");
  typeAt(3, "wxyz");
  typeAt(4, std::string("q\0", 2));
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("stage") >= 5; }, b.board->now() + millis(50)));
  // Each line keeps its ending; the lone CR of the second does not end it.
  const std::string want[4] = {"hi\n", "a\rb\r\n", "wxyz", std::string("q\0", 2)};
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t n = b.read(b.elf.address("lineCount") + 4 * i, 4);
    EXPECT_EQ(b.read(b.elf.address("lineReturn") + 4 * i, 4), kOk) << i;
    EXPECT_EQ(b.read(b.elf.address("lineResult") + 4 * i, 4), kOk) << i;
    EXPECT_EQ(line(i, n), want[i]) << "line " << i;
  }
  EXPECT_TRUE(b.faults.empty());
}

TEST_F(RomUart, InterruptLinesBothWaysAndBusyTransmitter) {
  typeAt(1, "1\n");
  typeAt(2, "2\r\n");
  typeAt(3, "3333");
  typeAt(4, std::string("4\0", 2));
  typeAt(5, "irq\n");
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("irqDone") == 3; }, b.board->now() + millis(50)));
  EXPECT_EQ(b.word("busyResult"), kTxBusy);
  EXPECT_EQ(b.word("txResult"), kOk);
  EXPECT_EQ(b.word("txCount"), 3u);  // from the buffer; the added CR LF is not counted
  EXPECT_EQ(b.word("rxResult"), kOk);
  ASSERT_EQ(b.word("rxCount"), 4u);
  std::string got;
  for (int k = 0; k < 4; ++k) got += char(b.byte("irqLine", k));
  EXPECT_EQ(got, "irq\n");
  b.runFor(millis(5));
  EXPECT_EQ(term.text(), std::string("abx\r\ny\nz") + "int\r\n");
  EXPECT_TRUE(b.faults.empty());
}

TEST_F(RomUart, EnabledFramingErrorEndsTheLine) {
  typeAt(1, "1\n");
  typeAt(2, "2\r\n");
  typeAt(3, "3333");
  typeAt(4, std::string("4\0", 2));
  typeAt(5, "5\n");
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("stage") >= 6; }, b.board->now() + millis(100)));
  b.runFor(millis(2));
  term.send("ok", b.board->now());
  Terminal::RawFrame bad;
  bad.value = 'e';
  bad.stopLow = true;
  term.sendFrame(bad, b.board->now());
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("stage") >= 7; }, b.board->now() + millis(20)));
  EXPECT_EQ(b.word("errorReturn"), kRxError);
  EXPECT_TRUE(b.faults.empty());
}

// uart_init takes sys_clk_in_hz as the clock the USART runs from, looking at no clock register:
// told 30 MHz, the USART at 30 MHz sends at 9600 baud, the same USART at 60 MHz (UARTCLKDIV 1
// while the system clock is the main clock halved) at twice that. The console module keeps the
// two equal.
TEST(RomUartClock, TakesTheClockItIsGivenAsTheUsartsOwn) {
  ImageBoard b(testImagePath("uartclockprobe"), "serialdemo");
  std::vector<Ticks> edges;
  b.board->net("PIO0_4").onChange([&](Ticks when, bool) { edges.push_back(when); });
  b.boot();
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("sent") >= 2; }, b.board->now() + millis(20)));
  // 'U' is ten alternating bits: ten edges from the start bit to the stop bit, nine bit times.
  ASSERT_EQ(edges.size(), 20u);
  const double bit[2] = {double(edges[9] - edges[0]) / 9, double(edges[19] - edges[10]) / 9};
  const double nominal = double(kTicksPerSecond) / 9600;
  EXPECT_NEAR(bit[0], nominal, nominal * 0.01) << "the USART at the clock it named: 9600 baud";
  EXPECT_NEAR(bit[1], nominal / 2, nominal / 2 * 0.01) << "at twice that clock: 19200 baud";
  EXPECT_TRUE(b.faults.empty());
}

}  // namespace
}  // namespace lpcsim::testing
