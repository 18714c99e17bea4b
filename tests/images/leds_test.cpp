// The LED timing demos on their board: an LED on PIO0_2, watched as a person with a scope would.
#include <gtest/gtest.h>

#include "images/image_board.h"
#include "parts/led.h"

namespace lpcsim::testing {
namespace {

constexpr Ticks kCycle = 8;  // one system clock at 30 MHz
constexpr Ticks kHalfSecond = 15'000'000 * kCycle;

struct LedCase {
  const char* image;
  bool toggledAtOnce;   // blinkdelay toggles before its first wait
  Ticks overheadLimit;  // code between two toggles on top of the timer's period
};

void PrintTo(const LedCase& c, std::ostream* os) { *os << c.image; }

class LedDemo : public ::testing::TestWithParam<LedCase> {};

TEST_P(LedDemo, StartsLowThenTogglesEveryHalfSecond) {
  const LedCase& c = GetParam();
  ImageBoard b(imagePath(c.image));
  b.boot();
  Led& led = b.part<Led>("led");
  b.runFor(seconds(5) + millis(100));
  ASSERT_TRUE(b.faults.empty()) << b.faults.front();

  const auto& ch = led.changes();
  ASSERT_GE(ch.size(), 10u);
  // The pin is made a low output first (the LED may show that as its first change).
  size_t first = 0;
  if (!ch[0].lit) first = 1;
  ASSERT_TRUE(ch[first].lit);
  Ticks firstLit = ch[first].when;
  if (c.toggledAtOnce)
    EXPECT_LT(firstLit, millis(1)) << "blinkdelay toggles before its first wait";
  else
    EXPECT_GE(firstLit, kHalfSecond) << "the first change comes after the first period";

  // Every period after the first is the timer's, plus the same few cycles of code each time.
  Ticks period = ch[first + 2].when - ch[first + 1].when;
  EXPECT_EQ(period % kCycle, 0u) << "the chip steps in whole system clocks";
  EXPECT_GE(period, kHalfSecond);
  EXPECT_LE(period, kHalfSecond + c.overheadLimit);
  for (size_t i = first + 1; i + 1 < ch.size(); ++i) {
    EXPECT_EQ(ch[i + 1].when - ch[i].when, period) << "change " << i;
    EXPECT_NE(ch[i + 1].lit, ch[i].lit);
  }
  b.recordStack(c.image);
}

INSTANTIATE_TEST_SUITE_P(Images, LedDemo,
                         ::testing::Values(
                             // mrtWait stalls for exactly 15,000,000 clocks; the loop's own code
                             // (the division included) adds a fixed handful of cycles.
                             LedCase{"blinkdelay", true, micros(50)},
                             // The MRT repeat channel and SysTick reload with no drift at all.
                             LedCase{"blinkrepeat", false, 0}, LedCase{"blinktick", false, 0}),
                         [](const auto& info) { return std::string(info.param.image); });

TEST(LedDemo, BlinkrepeatAndBlinktickPeriodsAreExactlyFifteenMillionCycles) {
  for (const char* image : {"blinkrepeat", "blinktick"}) {
    ImageBoard b(imagePath(image));
    b.boot();
    b.runFor(seconds(3));
    auto intervals = b.part<Led>("led").intervals();
    ASSERT_GE(intervals.size(), 4u) << image;
    for (size_t i = 1; i < intervals.size(); ++i) EXPECT_EQ(intervals[i], 15'000'000 * kCycle) << image << " #" << i;
  }
}

TEST(LedDemo, BlinkwakeIsHighHalfASecondAndLowFiveWhileTheCoreSleepsPoweredDown) {
  ImageBoard b(imagePath("blinkwake"));
  b.boot();
  Led& led = b.part<Led>("led");
  b.runFor(seconds(17));
  ASSERT_TRUE(b.faults.empty()) << b.faults.front();

  std::vector<Led::Change> lit;
  for (const auto& c : led.changes()) lit.push_back(c);
  // Drop the initial "made an output, low" change.
  if (!lit.empty() && !lit.front().lit) lit.erase(lit.begin());
  ASSERT_GE(lit.size(), 6u);
  EXPECT_LT(lit[0].when, millis(1)) << "set high at once";
  // One tick of the 10 kHz low-power oscillator is 24,000 board ticks (100 us).
  constexpr Ticks kLpTick = 24'000;
  for (size_t i = 0; i + 1 < lit.size(); ++i) {
    Ticks d = lit[i + 1].when - lit[i].when;
    Ticks want = lit[i].lit ? 5000 * kLpTick : 50'000 * kLpTick;
    EXPECT_GE(d, want) << "step " << i;
    // Waking from power-down restarts the IRC and the PLL before the core runs again.
    EXPECT_LE(d, want + millis(1)) << "step " << i;
  }
  // Asleep in power-down nearly all the time: the core did not step through the waits.
  EXPECT_LT(b.cpu().instructions(), 5000u);
  EXPECT_GT(b.cpu().sleptTicks(), seconds(16));
  EXPECT_EQ(b.chip().powerMode(), Lpc810::PowerMode::PowerDown);
  b.recordStack("blinkwake");
}

TEST(LedDemo, BlinkDemosKeepTheDebuggerClockPin) {
  for (const char* image : {"blinkdelay", "blinkrepeat", "blinktick", "blinkwake"}) {
    ImageBoard b(imagePath(image));
    b.boot();
    b.runFor(millis(10));
    EXPECT_EQ(b.chip().pinOwner(3), "SWCLK") << image;
    EXPECT_EQ(b.chip().pinOwner(2), "GPIO") << image;
    EXPECT_EQ(b.chip().pinOwner(5), "RESET") << image;
  }
}

}  // namespace
}  // namespace lpcsim::testing
