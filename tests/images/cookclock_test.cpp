// The kitchen timer on its board: SPI0 into the shift register of a three-digit LED display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/shiftdisplay.h"

namespace lpcsim::testing {
namespace {

std::string mmss(unsigned seconds) {
  return std::to_string(seconds / 60) + "." + std::to_string(seconds % 60 / 10) + std::to_string(seconds % 10);
}

class CookClock : public ::testing::Test {
 protected:
  CookClock() : b(imagePath("cookclock")), display(b.part<ShiftDisplay>("display")) { b.boot(); }
  ImageBoard b;
  ShiftDisplay& display;
};

TEST_F(CookClock, CountsDownFromThreeMinutesAndFreezesAtZero) {
  // Each seconds tick shows the time before its decrement: 3.00 for the first two seconds,
  // 2.59 from 2 s on, ... 0.01 from 180 s, 0.00 from 181 s on, for good.
  b.runUntil(millis(500));
  EXPECT_EQ(display.reading(b.board->now()), "3.00");
  for (unsigned s = 1; s <= 181; ++s) {
    b.runUntil(seconds(s) + millis(500));
    unsigned shown = s == 1 ? 180 : 181 - s;
    ASSERT_EQ(display.reading(b.board->now()), mmss(shown)) << "at " << s << ".5 s";
  }
  b.runUntil(seconds(200));
  EXPECT_EQ(display.reading(b.board->now()), "0.00") << "still at 200 s";
  // The seconds channel's interrupt is off; the refresh channel keeps running.
  EXPECT_EQ(b.read(0x40004018, 4) & 1, 0u) << "MRT channel 1 INTEN";
  const uint64_t latched = display.latchCount();
  b.runFor(seconds(1));
  EXPECT_NEAR(double(display.latchCount() - latched), 180.0, 1.0) << "still 180 refreshes a second";
  ASSERT_TRUE(b.faults.empty()) << b.faults.front();
  logStackDepth(b, "cookclock");
}

TEST_F(CookClock, DigitsAreSelectedInTurnWithThePointOnlyOnTheMinutes) {
  b.runFor(millis(100));
  const auto& l = display.latches();
  ASSERT_GE(l.size(), 12u);
  static const uint8_t kSelect[3] = {0x60, 0xA0, 0xC0};  // top bits 011, 101, 110
  // The first byte shows digit 0; then 1, 2, 0, 1, 2, ...
  for (size_t i = 0; i < l.size(); ++i) {
    unsigned d = i % 3;
    EXPECT_EQ(l[i].byte & 0xE0, kSelect[d]) << "byte " << i;
    EXPECT_EQ(l[i].selected, 1u << d);
    EXPECT_EQ(l[i].point, d == 2) << "the decimal point is lit only on digit 2";
    EXPECT_EQ(l[i].value, d == 2 ? 3u : 0u);
  }
  // 180 refreshes a second: SystemCoreClock / 180 = 166,666 clocks of 8 ticks between bytes.
  for (size_t i = 1; i < l.size(); ++i) EXPECT_EQ(l[i].when - l[i - 1].when, 166'666u * 8) << i;
}

// Each digit byte on the pins as SPI0 sends it: SCK idle low and MOSI valid at its rising edges
// (mode 0), the most significant bit first, under a low SSEL, one SCK period per system clock
// (the divider at 1) -- the byte the shift register latched.
TEST_F(CookClock, DigitBytesGoOutMsbFirstInModeZeroAtTheSystemClock) {
  Net& sck = b.board->net("PIO0_2");
  Net& ssel = b.board->net("PIO0_3");
  Net& mosi = b.board->net("PIO0_4");
  struct Frame {
    uint8_t byte = 0;
    unsigned bits = 0;
    bool sckLowAtSelect = false;
    std::vector<Ticks> rises;
  };
  std::vector<Frame> frames;
  ssel.onChange([&](Ticks, bool high) {
    if (!high) frames.push_back({0, 0, !sck.level(), {}});
  });
  sck.onChange([&](Ticks when, bool high) {
    if (!high || ssel.level() || frames.empty()) return;
    Frame& f = frames.back();
    f.byte = uint8_t(f.byte << 1 | mosi.level());
    ++f.bits;
    f.rises.push_back(when);
  });
  const size_t before = display.latches().size();
  b.runFor(millis(100));
  const auto& latched = display.latches();
  ASSERT_GT(frames.size(), 10u);
  ASSERT_EQ(latched.size() - before, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    EXPECT_TRUE(f.sckLowAtSelect) << "frame " << i << ": SCK idles low";
    ASSERT_EQ(f.bits, 8u) << "frame " << i;
    EXPECT_EQ(f.byte, latched[before + i].byte) << "frame " << i << ": MSB first";
    for (size_t k = 1; k < f.rises.size(); ++k)
      EXPECT_EQ(f.rises[k] - f.rises[k - 1], Ticks(8)) << "frame " << i << ": one system clock per bit";
  }
  EXPECT_TRUE(b.faults.empty());
}

// The pins SPI0 took: SWCLK and SWDIO released, RESET kept. What no pin shows: the switch
// matrix's clock switched off again once the pins are assigned (a power mask).
TEST_F(CookClock, SpiTakesTheDebugPinsKeepsResetAndTheSwitchMatrixClockGoesOff) {
  b.runFor(millis(10));
  EXPECT_EQ(b.chip().pinOwner(2), "SPI0_SCK");
  EXPECT_EQ(b.chip().pinOwner(3), "SPI0_SSEL");
  EXPECT_EQ(b.chip().pinOwner(4), "SPI0_MOSI");
  EXPECT_EQ(b.chip().pinOwner(5), "RESET");
  EXPECT_EQ(b.read(0x40048080, 4) & (1u << 7), 0u) << "SYSAHBCLKCTRL: switch matrix off again";
}

TEST_F(CookClock, EachDigitByteIsOneSpiFrameUnderItsOwnSlaveSelect) {
  Net& sck = b.board->net("PIO0_2");
  Net& ssel = b.board->net("PIO0_3");
  unsigned clocks = 0, selects = 0;
  sck.onChange([&](Ticks, bool high) { clocks += high; });
  ssel.onChange([&](Ticks, bool high) { selects += !high; });
  b.runFor(millis(100));
  ASSERT_GT(selects, 10u);
  EXPECT_EQ(clocks, 8 * selects) << "eight clock pulses per slave select";
}

}  // namespace
}  // namespace lpcsim::testing
