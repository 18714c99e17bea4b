// The LED timing demos on their board: an LED on PIO0_2, watched as a person with a scope would.
#include <gtest/gtest.h>

#include "images/image_board.h"
#include "images/stack_log.h"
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
  logStackDepth(b, c.image);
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
  // It sleeps as the user manual asks (main clock on the IRC, reserved power bits in their
  // pattern): the chip has nothing to tell.
  for (const auto& n : b.chip().notices()) ADD_FAILURE() << "told: " << n.text;
  logStackDepth(b, "blinkwake");
}

// What no pin shows of the demos' set-up, read from the chip as a debugger would: the clock
// gates (the switch matrix off again), PIO0_2 the only output (the other pins sit at their
// pull-ups, where an output driving high would look the same), SysTick's priority (no other
// interrupt competes with it) and blinkwake's power and wake-up masks, where a wrong bit shows
// here before it shows as a chip that never wakes. The timers' periods show at the LED above.
TEST(LedDemo, SetUpLeavesTheClockGatesPowerMasksAndPriorityNoPinShows) {
  struct Reg {
    uint32_t addr, mask, want;
    const char* what;
  };
  constexpr uint32_t kSysAhbClkCtrl = 0x40048080, kDir0 = 0xA0002000;
  struct Case {
    const char* image;
    std::vector<Reg> regs;
  };
  const Case cases[] = {
      {"blinkdelay",
       {{kSysAhbClkCtrl, 0xFFFFFFFF, 0x45F, "MRT clocked, switch matrix off again"},
        {kDir0, 0xFFFFFFFF, 0x04, "PIO0_2 the only output"}}},
      {"blinkrepeat", {{kSysAhbClkCtrl, 0xFFFFFFFF, 0x45F, "MRT clocked, switch matrix off again"}}},
      {"blinktick",
       {{kSysAhbClkCtrl, 0xFFFFFFFF, 0x5F, "switch matrix off again"},
        {0xE000ED20, 0xFF000000, 0xC0000000, "SysTick at the lowest priority"}}},
      {"blinkwake",
       {{kSysAhbClkCtrl, 0xFFFFFFFF, 0x25F, "WKT clocked, switch matrix off again"},
        {0x40048214, 0xFFFFFFFF, 0x8000, "only the wake-up timer wakes the chip"},
        {0x40048230, 0x48, 0x48, "BOD and watchdog oscillator off while asleep"},
        {0x40048234, 0xFFFF, 0xED78, "IRC output, IRC, flash and PLL powered on waking; bits 14:8 reserved"},
        {0x40020014, 0xF, 0xE, "no wake-up pin; low-power oscillator on, also in deep power-down"}}},
  };
  for (const Case& c : cases) {
    ImageBoard b(imagePath(c.image));
    b.boot();
    b.runFor(millis(10));
    for (const Reg& r : c.regs)
      EXPECT_EQ(b.read(r.addr, 4) & r.mask, r.want) << c.image << ": " << r.what << std::hex << " at 0x" << r.addr;
  }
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
