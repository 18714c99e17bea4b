// The image frame at run time: start-up from the boot ROM, the clock the images see, the
// run-time division routines and the ROM's set_pll, each through a built image on the chip.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "images/image_board.h"

namespace lpcsim::testing {
namespace {

bool runUntilFlag(ImageBoard& b, const char* flag, Ticks limit) {
  return b.board->runUntil([&] { return b.word(flag) != 0; }, b.board->now() + limit);
}

TEST(Startup, SystemCoreClockIsZeroUntilUpdatedThenTheBuildsClock) {
  struct Case {
    const char* image;
    uint32_t hz;
  } cases[] = {{"clockprobe", 30'000'000}, {"clockprobe215", 24'000'000}};
  for (const Case& c : cases) {
    ImageBoard b(testImagePath(c.image));
    b.boot();
    ASSERT_TRUE(runUntilFlag(b, "probeDone", millis(10))) << c.image;
    EXPECT_EQ(b.word("clockBefore"), 0u) << c.image;
    EXPECT_EQ(b.word("clockAfter"), c.hz) << c.image;
    EXPECT_EQ(b.chip().systemClockHz(), c.hz) << c.image << ": the clock tree agrees";
  }
}

// 60 MHz main clock from the IRC through the PLL (M 5, P 2: 240 MHz oscillator), halved for the
// system clock, flash at two clocks; the 24 MHz build gets its setting from the ROM's set_pll.
// The system clock itself shows outside, in the LED demos' exact periods at their pin, and the
// main clock in the consoles' baud rate; what is read here does not: how the PLL and the divider
// share the work (its oscillator inside its range), the flash wait states and the power mask.
TEST(Startup, ThirtyMegahertzBuildRunsThePllAtSixtyAndDividesByTwo) {
  ImageBoard b(testImagePath("clockprobe"));
  b.boot();
  ASSERT_TRUE(runUntilFlag(b, "probeDone", millis(10)));
  EXPECT_EQ(b.read(0x40048008, 4), 0x24u) << "SYSPLLCTRL: MSEL 4, PSEL 1";
  EXPECT_EQ(b.read(0x40048040, 4) & 3, 0u) << "SYSPLLCLKSEL: the IRC";
  EXPECT_EQ(b.read(0x40048070, 4) & 3, 3u) << "MAINCLKSEL: the PLL output";
  EXPECT_EQ(b.read(0x40048078, 4), 2u) << "SYSAHBCLKDIV";
  EXPECT_EQ(b.read(0x40040010, 4) & 3, 1u) << "FLASHCFG: two system clocks";
  EXPECT_EQ(b.read(0x40048238, 4) & 0x83, 0u) << "PDRUNCFG: IRC output, IRC and PLL powered";
}

TEST(Startup, TouchesOnlyItsDataItsZeroFillAndItsStack) {
  ImageBoard b(testImagePath("clockprobe"));
  // SRAM holds garbage at power-on; fill it with a pattern the start-up must leave alone.
  for (uint32_t a = lpc810::kSramBase; a < lpc810::kSramTop; a += 4) ASSERT_TRUE(b.cpu().poke(a, 4, 0xA5A5A5A5));
  b.boot();
  ASSERT_TRUE(runUntilFlag(b, "probeDone", millis(10)));

  uint32_t dataStart = 0, dataEnd = 0, bssStart = 0, bssEnd = 0;
  for (const ElfSection& s : b.elf.sections()) {
    if (s.name == ".data") dataStart = s.addr, dataEnd = s.addr + s.size;
    if (s.name == ".bss") bssStart = s.addr, bssEnd = s.addr + s.size;
  }
  ASSERT_NE(bssEnd, 0u);
  EXPECT_EQ(dataStart, dataEnd) << "clockprobe has no initialised data: its data entry copies nothing";
  uint32_t stackLow = b.cpu().lowestSp();
  for (uint32_t a = lpc810::kSramBase; a < lpc810::kSramTop; ++a) {
    uint32_t v = b.read(a, 1);
    if (a >= bssStart && a < bssEnd) continue;  // zero-filled, then written by main
    if (a >= stackLow) continue;                // the stack
    ASSERT_EQ(v, 0xA5u) << "start-up wrote 0x" << std::hex << a;
  }
  // The zero-fill ran over the whole entry: every global that main did not write is 0.
  for (uint32_t a = bssStart; a < bssEnd; ++a) EXPECT_NE(b.read(a, 1), 0xA5u) << std::hex << a;
}

TEST(Startup, InitialisedDataArriveInSramBeforeMain) {
  // The kitchen timer's countdown starts from 180 s, an initialised global.
  ImageBoard b(imagePath("cookclock"));
  b.boot();
  b.runFor(millis(1));
  auto t = b.elf.symbol("_ZZ9countdownvE4time");
  if (!t) t = b.elf.symbol("time");
  ASSERT_TRUE(t) << "the countdown's static";
  EXPECT_EQ(b.read(t->value, 1), 180u);
}

TEST(Startup, DivisionRoutinesGiveTheAeabiResultsForEveryEdgeCase) {
  ImageBoard b(testImagePath("divtest"));
  b.boot();
  ASSERT_TRUE(runUntilFlag(b, "divDone", millis(100)));
  auto cases = b.elf.symbol("divCases");
  ASSERT_TRUE(cases);
  unsigned n = cases->size / 8;
  ASSERT_GT(n, 20u);
  for (unsigned i = 0; i < n; ++i) {
    uint32_t num = b.read(cases->value + 8 * i, 4), den = b.read(cases->value + 8 * i + 4, 4);
    uint32_t uq, ur;
    int32_t sq, sr;
    int32_t sn = int32_t(num), sd = int32_t(den);
    if (den == 0) {
      uq = num ? 0xFFFFFFFF : 0;
      ur = num;
      sq = sn > 0 ? INT_MAX : sn < 0 ? INT_MIN : 0;
      sr = sn;
    } else {
      uq = num / den;
      ur = num % den;
      if (sn == INT_MIN && sd == -1) {
        sq = INT_MIN;  // the one overflow: the quotient wraps
        sr = 0;
      } else {
        sq = sn / sd;
        sr = sn % sd;
      }
    }
    auto at = [&](const char* arr) { return b.read(b.elf.address(arr) + 4 * i, 4); };
    EXPECT_EQ(at("uidivQ"), uq) << num << " / " << den;
    EXPECT_EQ(at("uidivmodQ"), uq) << num << " / " << den;
    EXPECT_EQ(at("uidivmodR"), ur) << num << " % " << den;
    EXPECT_EQ(int32_t(at("idivQ")), sq) << sn << " / " << sd;
    EXPECT_EQ(int32_t(at("idivmodQ")), sq) << sn << " / " << sd;
    EXPECT_EQ(int32_t(at("idivmodR")), sr) << sn << " % " << sd;
  }
  EXPECT_EQ(b.word("cDivQ"), 2u);
  EXPECT_EQ(b.word("cDivR"), 1u);
}

TEST(BootRom, SetPllProgramsThePllOrRefusesAsItsResultCodesSay) {
  ImageBoard b(testImagePath("pllprobe"));
  b.boot();
  ASSERT_TRUE(runUntilFlag(b, "pllDone", seconds(2)));
  struct Want {
    uint32_t result, khz, hz;
  } want[] = {
      {0, 24000, 24'000'000}, {0, 30000, 30'000'000}, {3, 12000, 30'000'000}, {0, 24000, 24'000'000},
      {0, 28000, 28'000'000}, {0, 24000, 24'000'000}, {1, 12000, 24'000'000}, {1, 12000, 24'000'000},
      {1, 5000, 24'000'000},  {2, 12000, 24'000'000}, {0, 100, 100'000},     {1, 12000, 100'000},
      {0, 47, 47'058},        {0, 12000, 12'000'000},
  };
  for (unsigned i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(b.read(b.elf.address("pllResult") + 4 * i, 4), want[i].result) << "command " << i;
    EXPECT_EQ(b.read(b.elf.address("pllKHz") + 4 * i, 4), want[i].khz) << "command " << i;
    EXPECT_EQ(b.read(b.elf.address("pllClock") + 4 * i, 4), want[i].hz) << "command " << i;
  }
}

}  // namespace
}  // namespace lpcsim::testing
