// The console module at both system clocks (30 MHz, and 24 MHz from the ROM's PLL set-up), through
// the uartprobe image on the serialdemo board: the fractional divider it writes from the ROM's
// answer, the rate on the TXD pin, exactly the bytes it is given, and a getch that waits.
#include <gtest/gtest.h>

#include <string>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/terminal.h"

namespace lpcsim::testing {
namespace {

class UartConsole : public ::testing::TestWithParam<const char*> {
 protected:
  UartConsole() : b(testImagePath(GetParam()), "serialdemo"), term(b.part<Terminal>("terminal")) { b.boot(); }
  void SetUp() override {
    ASSERT_TRUE(b.board->runUntil([&] { return b.word("putsDone") != 0; }, b.board->now() + millis(100)));
    b.runFor(millis(3));  // the last character leaves the transmitter
  }
  ImageBoard b;
  Terminal& term;
};

TEST_P(UartConsole, FractionalDividerIsTheOneTheRomAskedFor) {
  const uint32_t rom = b.word("romMult");
  ASSERT_NE(rom, 0u) << "9600 baud needs the fractional divider at this clock";
  EXPECT_LT(rom, 256u);
  EXPECT_EQ(b.word("frgDiv"), 0xFFu);
  EXPECT_EQ(b.word("frgMult"), rom);
  // The rate the terminal measures on the pin.
  EXPECT_NEAR(term.measuredBaud(), 9600.0, 96.0);
  EXPECT_TRUE(b.faults.empty());
}

TEST_P(UartConsole, PutsSendsExactlyItsBytesAndNothingForAnEmptyString) {
  // "A", "", "\r\n", "B": the empty string adds nothing, the line end is exactly CR LF.
  EXPECT_EQ(term.text(), std::string("A\r\nB"));
  EXPECT_EQ(term.framingErrors(), 0u);
}

TEST_P(UartConsole, GetchWaitsForAKeyAndPutchSendsItBack) {
  b.runFor(millis(200));
  EXPECT_EQ(b.word("keys"), 0u);
  EXPECT_EQ(b.word("inGetch"), 1u);
  term.send("k", b.board->now());
  b.runFor(millis(5));
  EXPECT_EQ(b.word("keys"), 1u);
  EXPECT_EQ(b.word("lastKey"), uint32_t('k'));
  EXPECT_EQ(term.text(), std::string("A\r\nBk"));
  logStackDepth(b, GetParam());
}

INSTANTIATE_TEST_SUITE_P(BothClocks, UartConsole, ::testing::Values("uartprobe", "uartprobe215"));

// A line the ROM refuses (its transmitter is busy with a line of the probe's own): with a
// handler, the handler runs once and uartPuts returns; without one, the image stops inside
// the console module. Either way nothing goes out.
TEST(UartConsoleFailure, ARefusedLineGoesToTheHandlerOrStopsTheImageInsideTheModule) {
  for (const bool handler : {true, false}) {
    SCOPED_TRACE(handler ? "with a handler" : "without a handler");
    ImageBoard b(testImagePath(handler ? "uartbusy" : "uartbusystop"), "serialdemo");
    Terminal& term = b.part<Terminal>("terminal");
    b.boot();
    ASSERT_TRUE(b.board->runUntil([&] { return b.word("step") != 0; }, b.board->now() + millis(50)));
    b.runFor(millis(20));
    EXPECT_EQ(term.text(), "");
    EXPECT_TRUE(b.faults.empty());
    if (handler) {
      EXPECT_EQ(b.word("errCalls"), 1u);
      EXPECT_EQ(b.word("step"), 2u) << "uartPuts returned after the handler";
      continue;
    }
    EXPECT_EQ(b.word("step"), 1u);
    const uint32_t pc = b.cpu().reg(15) & ~1u;
    std::string where;
    for (const auto& [name, sym] : b.elf.symbols())
      if (sym.function && pc >= (sym.value & ~1u) && pc < (sym.value & ~1u) + sym.size) where = name;
    EXPECT_NE(where.find("uart"), std::string::npos) << "pc 0x" << std::hex << pc << " in " << where;
  }
}

}  // namespace
}  // namespace lpcsim::testing
