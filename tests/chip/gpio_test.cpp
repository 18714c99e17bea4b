// The GPIO port at its registers: direction, the output latch through every write path, pin
// reads whatever the direction, the mask, and the time a write reaches the net.
#include "chip_fixture.h"

namespace lpcsim::test {
namespace {

class Gpio : public ChipTest {
 protected:
  Gpio() {
    wr(reg::PINENABLE0, 0x1FF);  // every fixed function off: six GPIO pins
  }
  // Gathers the net levels with PIO0_p at bit p, so the result compares directly with a DIR0 or
  // latch value.
  uint32_t levels() {
    uint32_t v = 0;
    for (unsigned p = 0; p < Lpc810::kPins; ++p) v |= uint32_t{net(p).level()} << p;
    return v;
  }
};

TEST_F(Gpio, OutputLatchReachesOnlyPinsSetAsOutputs) {
  wr(reg::SET0, 0x3F);
  EXPECT_EQ(rd(reg::SET0), 0x3Fu) << "SET0 reads the latch";
  // With the latch all ones, a pulled-up input would read high just like a driven output; the
  // loads make the two differ.
  for (unsigned p = 0; p < Lpc810::kPins; ++p) attach(p, Drive::pullDown(10e3));
  EXPECT_EQ(levels(), 0u) << "inputs: the loads win over the pull-ups";
  wr(reg::DIR0, 0x15);
  EXPECT_EQ(levels(), 0x15u);
  EXPECT_EQ(rd(reg::DIR0), 0x15u);
}

TEST_F(Gpio, EveryWritePathChangesTheLatch) {
  wr(reg::DIR0, 0x3F);
  // The steps build on each other, so their order matters: NOT0 turns 0x11 into 0x12 (0x11 ^
  // 0x03). In the last one each byte of 0x00010001 goes to one pin, lowest first: pins 0 and 2 are
  // set, 1 and 3 cleared, and 0x0A becomes 0x05.
  struct Step {
    const char* what;
    uint32_t addr;
    uint32_t value;
    unsigned size;
    uint32_t latch;
  } steps[] = {
      {"SET0 sets ones", reg::SET0, 0x05, 4, 0x05},
      {"SET0 leaves the rest", reg::SET0, 0x10, 4, 0x15},
      {"CLR0 clears ones", reg::CLR0, 0x04, 4, 0x11},
      {"NOT0 toggles", reg::NOT0, 0x03, 4, 0x12},
      {"PIN0 loads", reg::PIN0, 0x21, 4, 0x21},
      {"B3 takes its low bit", reg::B(3), 0xFF, 1, 0x29},
      {"B0 low bit 0 clears", reg::B(0), 0xFE, 1, 0x28},
      {"W1 any bit loads a one", reg::W(1), 0x00010000, 4, 0x2A},
      {"W5 zero loads a zero", reg::W(5), 0, 4, 0x0A},
      {"a word write to B0..B3 sets four pins", reg::B(0), 0x00010001, 4, 0x05},
  };
  for (const Step& s : steps) {
    wr(s.addr, s.value, s.size);
    EXPECT_EQ(rd(reg::SET0), s.latch) << s.what;
    EXPECT_EQ(levels(), s.latch) << s.what;
  }
  EXPECT_EQ(rd(reg::CLR0), 0u) << "write-only";
  EXPECT_EQ(rd(reg::NOT0), 0u) << "write-only";
}

TEST_F(Gpio, PinRegistersReadThePinWhateverTheDirection) {
  Net::DriverId d2 = attach(2, Drive::low());
  attach(4, Drive::high());
  wr(reg::DIR0, 1u << 0);
  wr(reg::CLR0, 1u << 0);
  // PIO0_0 driven low by the port, PIO0_2 low from outside, the rest high.
  EXPECT_EQ(rd(reg::PIN0), 0x3Au);
  EXPECT_EQ(rd(reg::B(2), 1), 0u);
  EXPECT_EQ(rd(reg::B(4), 1), 1u);
  EXPECT_EQ(rd(reg::W(4)), 0xFFFFFFFFu);
  EXPECT_EQ(rd(reg::W(0)), 0u);
  // Reusing the id changes the existing driver; a second attach would leave the low drive in
  // contention with the high one.
  net(2).drive(d2, Drive::high(), now());
  EXPECT_EQ(rd(reg::W(2)), 0xFFFFFFFFu);
  EXPECT_EQ(rd(reg::SET0) & 0x04, 0u) << "the latch is not the pin";
}

TEST_F(Gpio, MaskedPortTouchesOnlyUnmaskedPins) {
  wr(reg::DIR0, 0x3F);
  wr(reg::PIN0, 0x3F);
  wr(reg::MASK0, 0x0F);
  // Only pins 4 and 5 are unmasked, so the zeros clear just those: 0x3F becomes 0x0F.
  wr(reg::MPIN0, 0x00);
  EXPECT_EQ(rd(reg::SET0), 0x0Fu) << "masked pins keep their latch";
  EXPECT_EQ(rd(reg::MPIN0), 0x00u);
  // PIN0 ignores the mask. With all six pins high, MPIN0 reads 0x3F & ~0x0F = 0x30.
  wr(reg::PIN0, 0x3F);
  EXPECT_EQ(rd(reg::MPIN0), 0x30u) << "masked pins read 0";
  EXPECT_EQ(rd(reg::PIN0), 0x3Fu);
}

TEST_F(Gpio, AWriteChangesTheNetAtTheCoresTime) {
  runUntil(micros(50));  // the blank chip's boot ROM asleep: the core's time is the board's
  Trace t(net(1));
  // The latch bit is still 0, so turning the pulled-up pin into an output gives the first, falling
  // edge; the two NOT0 writes give the rise and the next fall.
  wr(reg::DIR0, 1u << 1);
  Ticks a = now();
  runUntil(a + micros(3));
  wr(reg::NOT0, 1u << 1);
  runUntil(a + micros(7));
  wr(reg::NOT0, 1u << 1);
  ASSERT_EQ(t.edges().size(), 3u);
  EXPECT_EQ(t.edges()[0].when, a);
  EXPECT_FALSE(t.edges()[0].level);
  EXPECT_EQ(t.edges()[1].when, a + micros(3));
  EXPECT_EQ(t.edges()[2].when, a + micros(7));
}

TEST_F(Gpio, TheClockIsOnFromResetAndItsResetClearsThePort) {
  // No clockOn() comes first: these writes take effect only if the port is clocked from reset.
  wr(reg::DIR0, 0x3);
  wr(reg::SET0, 0x3);
  clearBits(reg::PRESETCTRL, 1u << rst::GPIO);
  // The registers are read while the reset is still held, and the pin must be back to its pull-up
  // instead of driven high.
  EXPECT_EQ(rd(reg::SET0), 0u);
  EXPECT_EQ(rd(reg::DIR0), 0u);
  EXPECT_EQ(net(0).driveOf(0), Drive::pullUp());
  setBits(reg::PRESETCTRL, 1u << rst::GPIO);
}

}  // namespace
}  // namespace lpcsim::test
