// serialdemo on its board (a 9600 8N1 terminal on PIO0_4/PIO0_0): the formatting examples to
// the byte, the rate on the pin, every byte value echoed once and unchanged, and an echo that
// survives overrun bursts, frames at a wrong rate, low stop bits and a break.
#include <gtest/gtest.h>

#include <string>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/terminal.h"

namespace lpcsim::testing {
namespace {

const std::string kPrelude =
    "Formatting examples.\r\n"
    "-123456\r\n"
    "1234.56\r\n"
    "-123.4\r\n"
    "ABCD\r\n"
    "\r\n"
    "Key in and echo.\r\n";

class SerialDemo : public ::testing::Test {
 protected:
  SerialDemo() : b(imagePath("serialdemo")), term(b.part<Terminal>("terminal")) { b.boot(); }
  // Runs until the prompt has arrived (the prelude takes about 80 ms at 9600 baud).
  bool prelude() {
    return b.board->runUntil([&] { return term.text().size() >= kPrelude.size(); }, b.board->now() + millis(300));
  }
  // Types `keys` back to back and returns what came back once the line has been quiet.
  std::string echo(const std::string& keys, Ticks keyInterval = 0) {
    term.clearReceived();
    term.send(keys, b.board->now(), keyInterval);
    b.runUntil(term.sendDone() + millis(5));
    return term.text();
  }
  ImageBoard b;
  Terminal& term;
};

TEST_F(SerialDemo, PrintsTheFormattingExamplesAtNineThousandSixHundredBaud) {
  ASSERT_TRUE(prelude());
  b.runFor(millis(50));  // and nothing more until a key arrives
  EXPECT_EQ(term.text(), kPrelude);
  EXPECT_EQ(term.framingErrors(), 0u);
  EXPECT_NEAR(term.measuredBaud(), 9600.0, 96.0);
  EXPECT_TRUE(b.faults.empty());
}

TEST_F(SerialDemo, EchoesEveryByteValueOnceAndUnchanged) {
  ASSERT_TRUE(prelude());
  std::string all;
  for (int v = 0; v < 256; ++v) all += char(v);
  EXPECT_EQ(echo(all), all);  // back to back: the echo keeps pace with the line
  EXPECT_EQ(term.framingErrors(), 0u);
  EXPECT_EQ(echo("\r"), "\r");  // no line end added or translated
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "serialdemo");
}

TEST_F(SerialDemo, KeysTypedWhileThePreludeIsPrintedAreLostButTheEchoRecovers) {
  // While uartPuts sends, nobody reads: a burst overruns the one-character receive register.
  b.runFor(millis(10));
  term.send("0123456789abcdefghij", b.board->now());
  ASSERT_TRUE(prelude());
  ASSERT_LT(term.sendDone(), b.board->now()) << "the burst ends while the prelude is printed";
  b.runFor(millis(10));
  const std::string text = term.text();
  ASSERT_GE(text.size(), kPrelude.size());
  EXPECT_EQ(text.substr(0, kPrelude.size()), kPrelude) << "the prelude is never interrupted";
  // At most the one character left in the receive register comes back after it.
  const std::string late = text.substr(kPrelude.size());
  EXPECT_LE(late.size(), 1u);
  if (!late.empty()) EXPECT_NE(std::string("0123456789abcdefghij").find(late), std::string::npos);
  EXPECT_EQ(echo("hello\r"), "hello\r");
  EXPECT_TRUE(b.faults.empty());
}

TEST_F(SerialDemo, FramingErrorsAndWrongRatesLeaveTheEchoWorking) {
  ASSERT_TRUE(prelude());
  Ticks t = b.board->now();
  // Frames with their stop bit low, frames at twice and half the rate, and a break.
  Terminal::RawFrame low;
  low.value = 0x55;
  low.stopLow = true;
  for (int i = 0; i < 4; ++i) term.sendFrame(low, t);
  Terminal::RawFrame fast;
  fast.format.baud = 19200;
  Terminal::RawFrame slow;
  slow.format.baud = 4800;
  for (uint16_t v : {0x00, 0x0F, 0xF0, 0xFF}) {
    fast.value = slow.value = v;
    term.sendFrame(fast, t);
    term.sendFrame(slow, t);
  }
  term.sendBreak(millis(5), t);
  b.runUntil(term.sendDone() + millis(10));
  EXPECT_TRUE(b.faults.empty());
  // Whatever the garbage became, the next keys come back exactly.
  EXPECT_EQ(echo("still here\r\n"), "still here\r\n");
  EXPECT_EQ(echo(std::string("\x00\x7f\x80\xff", 4), millis(2)), std::string("\x00\x7f\x80\xff", 4));
  EXPECT_TRUE(b.faults.empty());
}

}  // namespace
}  // namespace lpcsim::testing
