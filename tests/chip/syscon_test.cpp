// SYSCON: clock gates, peripheral resets, the clock tree through the PLL, reset values.
#include "chip_fixture.h"
#include "thumb_asm.h"

namespace lpcsim::test {
namespace {

using Syscon = ChipTest;

// A register of a gated block, and a value that differs from its reset value.
struct Gated {
  const char* block;
  int clockBit;
  int resetBit;  // kNone: none
  uint32_t addr;
  // Must differ from resetValue and read back exactly as written. FLASHCFG therefore uses 0
  // against a reset value of 1.
  uint32_t value;
  uint32_t resetValue;
};
// PININT has no gate or reset of its own: it uses the GPIO bits. IOCON and SWM have a gate but no
// reset, so the reset test passes over them.
const Gated kGated[] = {
    {"MRT", gate::MRT, rst::MRT, reg::CTRL(2), 0x3, 0},
    {"WKT", gate::WKT, rst::WKT, reg::WKT_CTRL, 0x1, 0},
    {"SPI0", gate::SPI0, rst::SPI0, reg::SPI_DIV, 0x1234, 0},
    {"GPIO", gate::GPIO, rst::GPIO, reg::DIR0, 0x30, 0},
    {"PININT", gate::GPIO, rst::GPIO, reg::ISEL, 0x81, 0},
    {"IOCON", gate::IOCON, kNone, reg::IOCON_PIO[4], 0x88, 0x90},
    {"SWM", gate::SWM, kNone, reg::PINASSIGN(5), 0x00FFFFFF, 0xFFFFFFFF},
    {"FLASHCTRL", gate::FLASHREG, rst::FLASH, reg::FLASHCFG, 0, 1},
    {"SCT", gate::SCT, rst::SCT, 0x50004000 /* CONFIG */, 0x1E01, 0x1E00},
    {"ACMP", gate::ACMP, rst::ACMP, 0x40024004 /* LAD */, 0x3, 0},
    {"USART0", gate::UART0, rst::UART0, 0x40064020 /* BRG */, 0x12, 0},
    {"I2C", gate::I2C, rst::I2C, 0x40050014 /* CLKDIV */, 0x5, 0},
};

// Every block of the chip's table with a clock gate is in the cases above, at its own base:
// a block added without its gate and reset checked fails here.
TEST_F(Syscon, EveryGatedBlockOfTheTableIsChecked) {
  for (const BlockRow& row : blockTable()) {
    if (row.gate == kNone) continue;
    SCOPED_TRACE(row.name);
    const Gated* g = nullptr;
    for (const Gated& c : kGated)
      if (std::string(c.block) == row.name) g = &c;
    ASSERT_NE(g, nullptr) << "no gating case";
    EXPECT_EQ(g->clockBit, row.gate);
    EXPECT_EQ(g->resetBit, row.reset);
    EXPECT_GE(g->addr, row.base);
    EXPECT_LT(g->addr, row.base + 0x4000) << "the case's register is not in the block's window";
  }
}

TEST_F(Syscon, AGatedBlockIgnoresWritesAndReadsZero) {
  for (const Gated& g : kGated) {
    SCOPED_TRACE(g.block);
    clearBits(reg::SYSAHBCLKCTRL, 1u << g.clockBit);
    wr(g.addr, g.value);
    EXPECT_EQ(rd(g.addr), 0u) << "reads 0 with the clock off";
    setBits(reg::SYSAHBCLKCTRL, 1u << g.clockBit);
    // Reading 0 above is not enough, since the value written to FLASHCFG is 0 as well. Finding the
    // reset value once the clock is back shows the write was dropped, and the second write shows
    // that the register does accept the value.
    EXPECT_EQ(rd(g.addr), g.resetValue) << "the write was ignored";
    wr(g.addr, g.value);
    EXPECT_EQ(rd(g.addr), g.value);
  }
}

TEST_F(Syscon, ABlockHeldInResetKeepsItsResetValues) {
  for (const Gated& g : kGated) {
    if (g.resetBit < 0) continue;
    SCOPED_TRACE(g.block);
    // A gated block ignores writes, so the clock must be on before the value goes in. Seeing the
    // value read back first is what ties the later return to the reset value to the reset itself.
    clockOn(g.clockBit);
    wr(g.addr, g.value);
    ASSERT_EQ(rd(g.addr), g.value);
    clearBits(reg::PRESETCTRL, 1u << g.resetBit);
    EXPECT_EQ(rd(g.addr), g.resetValue) << "asserting the reset restores the reset value";
    wr(g.addr, g.value);
    EXPECT_EQ(rd(g.addr), g.resetValue) << "writes are ignored while held";
    setBits(reg::PRESETCTRL, 1u << g.resetBit);
    EXPECT_EQ(rd(g.addr), g.resetValue);
    wr(g.addr, g.value);
    EXPECT_EQ(rd(g.addr), g.value) << "released, it works again";
  }
}

TEST_F(Syscon, ResetValuesAsTheManualGivesThem) {
  struct Case {
    const char* name;
    uint32_t addr;
    uint32_t value;
  } cases[] = {
      {"SYSAHBCLKCTRL", reg::SYSAHBCLKCTRL, 0xDF}, {"PRESETCTRL", reg::PRESETCTRL, 0x1FFF},
      {"PDRUNCFG", reg::PDRUNCFG, 0xEDB0},         {"PDAWAKECFG", reg::PDAWAKECFG, 0xEDB0},
      {"SYSAHBCLKDIV", reg::SYSAHBCLKDIV, 1},      {"SYSPLLCTRL", reg::SYSPLLCTRL, 0},
      {"SYSPLLSTAT", reg::SYSPLLSTAT, 0},          {"MAINCLKSEL", reg::MAINCLKSEL, 0},
      {"WDTOSCCTRL", reg::WDTOSCCTRL, 0xA0},       {"IRCCTRL", reg::IRCCTRL, 0x80},
      {"IRQLATENCY", reg::IRQLATENCY, 0x10},       {"NMISRC", reg::NMISRC, 0},
      {"STARTERP0", reg::STARTERP0, 0},            {"STARTERP1", reg::STARTERP1, 0},
      {"UARTCLKDIV", reg::UARTCLKDIV, 0},          {"DEVICE_ID", reg::DEVICE_ID, 0x8100},
      {"PINENABLE0", reg::PINENABLE0, 0x1B3},      {"PINASSIGN8", reg::PINASSIGN(8), 0xFFFFFFFF},
      {"FLASHCFG", reg::FLASHCFG, 1},              {"PCON", reg::PCON, 0},
  };
  // PINASSIGN8 and FLASHCFG sit in gated blocks, which read 0 with the clock off, so their nonzero
  // values also show that those clocks are running here.
  for (const Case& c : cases) EXPECT_EQ(rd(c.addr), c.value) << c.name;
}

// The power configuration's reserved bits have a pattern the user manual requires: a write
// that breaks it is kept (what the silicon does with it is not documented) and told, once a
// register.
TEST_F(Syscon, ReservedPowerBitsWrittenAgainstThePatternAreToldOnceARegister) {
  struct Case {
    const char* what;
    uint32_t addr;
    uint32_t value;
    const char* told;  // the register named, or nullptr
  } cases[] = {
      {"PDRUNCFG read-modify-write", reg::PDRUNCFG, 0xEDB0 & ~0x3u, nullptr},
      {"PDAWAKECFG with bits 14:8 as at reset", reg::PDAWAKECFG, 0xED78, nullptr},
      {"PDSLEEPCFG with every reserved bit 1", reg::PDSLEEPCFG, 0xFFFF, nullptr},
      {"PDSLEEPCFG as the bare mask", reg::PDSLEEPCFG, 0x48, "PDSLEEPCFG written with 0x0048"},
      {"PDAWAKECFG all ones but four", reg::PDAWAKECFG, 0xFFFFFF78, "PDAWAKECFG written with 0xFF78"},
      {"PDRUNCFG with bits 14:8 cleared", reg::PDRUNCFG, 0x80B0, "PDRUNCFG written with 0x80B0"},
      {"PDRUNCFG again: told already", reg::PDRUNCFG, 0x00B0, nullptr},
  };
  for (const Case& c : cases) {
    const size_t before = chip.notices().size();
    wr(c.addr, c.value);
    EXPECT_EQ(rd(c.addr), c.value & 0xFFFF) << c.what << ": the value is kept";
    if (!c.told) {
      EXPECT_EQ(chip.notices().size(), before) << c.what;
      continue;
    }
    ASSERT_EQ(chip.notices().size(), before + 1) << c.what;
    EXPECT_NE(chip.notices().back().text.find(c.told), std::string::npos) << chip.notices().back().text;
    EXPECT_EQ(chip.notices().back().when, now()) << c.what;
  }
}

TEST_F(Syscon, TheSystemClockBitCannotBeTurnedOff) {
  wr(reg::SYSAHBCLKCTRL, 0);
  EXPECT_EQ(rd(reg::SYSAHBCLKCTRL), 1u);
  wr(reg::SYSAHBCLKCTRL, 0xFFFFFFFF);
  EXPECT_EQ(rd(reg::SYSAHBCLKCTRL), 0xFFFFFu) << "bits 31:20 are reserved";
}

TEST_F(Syscon, ThePllMakes60MHzMainAnd30MHzSystemClock) {
  EXPECT_EQ(chip.systemClockHz(), kIrcHz);
  EXPECT_EQ(chip.cpu().clockHz(), kIrcHz);
  // A 1 in PDRUNCFG powers a part down. Bits 0 and 1 belong to the IRC, the PLL's input here, and
  // bit 7 to the PLL.
  clearBits(reg::PDRUNCFG, 0x3);
  wr(reg::SYSPLLCLKSEL, 0);
  wr(reg::SYSPLLCLKUEN, 0);
  wr(reg::SYSPLLCLKUEN, 1);
  // M is the low field plus one, and P is 2 to the power of the field at bit 5. 12 MHz x 5 gives
  // 60 MHz out, and the oscillator runs at 2 x P times that, 240 MHz, inside the 156 to 320 MHz
  // range.
  wr(reg::SYSPLLCTRL, 4 | (1u << 5));  // M = 5, P = 2: 60 MHz out, 240 MHz oscillator
  clearBits(reg::PDRUNCFG, 1u << 7);
  Ticks up = now();
  // runUntil takes an absolute time, so both checks are measured from the PLL's power-up: unlocked
  // at 99 us, locked at 100.
  runUntil(up + micros(99));
  EXPECT_EQ(rd(reg::SYSPLLSTAT), 0u) << "locking takes its time";
  runUntil(up + micros(100));
  EXPECT_EQ(rd(reg::SYSPLLSTAT), 1u);
  EXPECT_EQ(chip.systemClockHz(), kIrcHz) << "the IRC still runs the chip";
  // The divider is set before the switch, so the system clock goes from 6 to 30 MHz without
  // passing through 60.
  wr(reg::SYSAHBCLKDIV, 2);
  EXPECT_EQ(chip.systemClockHz(), kIrcHz / 2);
  wr(reg::MAINCLKSEL, 3);
  EXPECT_EQ(chip.mainClockHz(), kIrcHz) << "the select waits for its update enable";
  wr(reg::MAINCLKUEN, 0);
  wr(reg::MAINCLKUEN, 1);
  EXPECT_EQ(chip.mainClockHz(), 60'000'000u);
  EXPECT_EQ(chip.systemClockHz(), 30'000'000u);
  EXPECT_EQ(chip.cpu().clockHz(), 30'000'000u);
}

TEST_F(Syscon, AClockSelectTakesEffectOnlyOnAZeroToOneUpdate) {
  clockTo30MHz();
  ASSERT_EQ(chip.systemClockHz(), 30'000'000u);
  wr(reg::MAINCLKSEL, 0);
  wr(reg::MAINCLKUEN, 1);  // already 1: no edge
  EXPECT_EQ(chip.systemClockHz(), 30'000'000u);
  // The change from 1 to 0 has no effect by itself; it is what makes the next write of 1 an edge.
  wr(reg::MAINCLKUEN, 0);
  EXPECT_EQ(chip.systemClockHz(), 30'000'000u);
  wr(reg::MAINCLKUEN, 1);
  EXPECT_EQ(chip.systemClockHz(), 6'000'000u) << "IRC divided by 2";
}

TEST_F(Syscon, APllOutsideItsOscillatorRangeNeverLocks) {
  struct Case {
    uint32_t ctrl;
    const char* why;
  } cases[] = {
      {4, "M = 5, P = 1: 120 MHz oscillator, below 156"},
      {4 | (3u << 5), "M = 5, P = 8: 960 MHz oscillator, above 320"},
      {9 | (2u << 5), "M = 10: 120 MHz out, above 100"},
  };
  clearBits(reg::PDRUNCFG, 1u << 7);
  for (const Case& c : cases) {
    wr(reg::SYSPLLCTRL, c.ctrl);
    // 1 ms is ten times the 100 us lock time, so a PLL that could lock would have done so.
    runFor(millis(1));
    EXPECT_EQ(rd(reg::SYSPLLSTAT), 0u) << c.why;
  }
  // The PLL stays powered through the cases. This valid setting locks, which shows that the
  // settings above, and not the power-up, held it back.
  wr(reg::SYSPLLCTRL, 1 | (2u << 5));  // M = 2, P = 4: 24 MHz out, 192 MHz oscillator
  runFor(millis(1));
  EXPECT_EQ(rd(reg::SYSPLLSTAT), 1u);
}

TEST_F(Syscon, ReconfiguringThePllLosesTheLock) {
  clearBits(reg::PDRUNCFG, 1u << 7);
  wr(reg::SYSPLLCTRL, 4 | (1u << 5));
  runFor(millis(1));
  ASSERT_EQ(rd(reg::SYSPLLSTAT), 1u);
  wr(reg::SYSPLLCTRL, 1 | (2u << 5));
  EXPECT_EQ(rd(reg::SYSPLLSTAT), 0u);
  runFor(micros(100));
  EXPECT_EQ(rd(reg::SYSPLLSTAT), 1u);
  setBits(reg::PDRUNCFG, 1u << 7);
  EXPECT_EQ(rd(reg::SYSPLLSTAT), 0u) << "powered down";
}

TEST_F(Syscon, PoweringDownTheSourceOfTheMainClockStopsIt) {
  clockTo30MHz();
  setBits(reg::PDRUNCFG, 1u << 7);  // the PLL that makes the main clock
  EXPECT_EQ(chip.systemClockHz(), 0u);
  // The main clock is still selected from the stopped PLL; the reset puts it back on the IRC for
  // the second half.
  chip.reset();
  ASSERT_EQ(chip.systemClockHz(), kIrcHz);
  setBits(reg::PDRUNCFG, 1u << 1);  // the IRC itself
  EXPECT_EQ(chip.systemClockHz(), 0u);
  clearBits(reg::PDRUNCFG, 1u << 1);
  EXPECT_EQ(chip.systemClockHz(), kIrcHz);
  wr(reg::SYSAHBCLKDIV, 0);
  EXPECT_EQ(chip.systemClockHz(), 0u) << "divider 0 disables the system clock";
}

// U_PCLK (the main clock / UARTCLKDIV) through the fractional generator (x 256 / (256 + MULT))
// and USART0's BRG makes the bit time on TXD: measured over a 0x55 frame, every bit an edge.
// Bits above the eight of UARTCLKDIV, UARTFRGDIV and UARTFRGMULT change nothing.
TEST_F(Syscon, UartClockDividerAndFractionalGeneratorSetTheBitTimeOnTxd) {
  constexpr uint32_t U0 = 0x40064000, CFG = U0 + 0x00, TXDAT = U0 + 0x1C, BRG = U0 + 0x20;
  constexpr unsigned TXD = 4;
  struct Case {
    const char* what;
    uint32_t clkdiv, frgdiv, mult, brgval;
  } cases[] = {
      {"12 MHz, MULT 144, BRG 50: 9600 baud", 1, 0xFF, 144, 49},
      {"UARTCLKDIV 2 doubles the bit time", 2, 0xFF, 144, 49},
      {"UARTCLKDIV 3, MULT 64", 3, 0xFF, 64, 49},
      {"MULT 0 passes U_PCLK through", 1, 0xFF, 0, 49},
      {"UARTCLKDIV's bit 8 is no divider bit", 0x101, 0xFF, 144, 49},
      {"UARTFRGMULT's bit 8 is no multiplier bit", 1, 0xFF, 0x190, 49},
      {"UARTFRGDIV's bit 8 is no divider bit", 1, 0x1FF, 144, 49},
  };
  wr(reg::PINASSIGN(0), 0xFFFFFF00u | TXD);  // U0_TXD
  clockOn(gate::UART0);
  Trace txd(net(TXD));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wr(CFG, 0);
    wr(reg::UARTCLKDIV, c.clkdiv);
    wr(reg::UARTFRGDIV, c.frgdiv);
    wr(reg::UARTFRGMULT, c.mult);
    wr(BRG, c.brgval);
    wr(CFG, 1 | 1 << 2);  // enabled, 8 data bits
    txd.clear();
    wr(TXDAT, 0x55);
    runFor(millis(10));
    // The bit time in ticks, from the low eight bits of each register: 20 ticks an IRC cycle.
    const uint64_t div = c.clkdiv & 0xFF, mult = c.mult & 0xFF;
    const double bit = double(kIrcCycle * div * 16 * (c.brgval + 1) * (256 + mult)) / 256.0;
    ASSERT_EQ(txd.edges().size(), 10u) << "start bit, eight data bits alternating, stop bit";
    ASSERT_TRUE(txd.edges().back().level);
    const Ticks measured = txd.edges().back().when - txd.edges().front().when;  // 9 bits
    EXPECT_NEAR(double(measured) / 9.0, bit, 1.0);
  }
}

// FLASHCFG's FLASHTIM gives each fetch from flash its access time: 0 one system clock, 1 (the
// reset value) two. A loop of SUBS and a taken BNE in one word costs 3 cycles with no wait
// state and one more with one; from SRAM it costs 3 whatever FLASHTIM says. Bits 31:2 of
// FLASHCFG change nothing.
TEST_F(Syscon, FlashAccessTimeAddsWaitStatesToFetchesFromFlash) {
  constexpr uint32_t kEntry = 0x100, kSram = 0x10000100;
  constexpr uint8_t kShort = 100, kLong = 200;
  struct Case {
    const char* what;
    bool inSram;
    bool write;  // false: FLASHCFG left at its reset value
    uint32_t flashcfg;
    Ticks cyclesPerRound;
  } cases[] = {
      {"flash, at reset", false, false, 0, 4},
      {"flash, FLASHTIM 0", false, true, 0, 3},
      {"flash, FLASHTIM 1", false, true, 1, 4},
      {"flash, FLASHTIM 0 and every reserved bit set", false, true, 0xFFFFFFFC, 3},
      {"flash, FLASHTIM 1 and every reserved bit set", false, true, 0xFFFFFFFD, 4},
      {"SRAM, FLASHTIM 1", true, true, 1, 3},
      {"SRAM, FLASHTIM 0", true, true, 0, 3},
  };
  Trace t(net(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Pin 1 an output, FLASHCFG written, then two loops of different lengths between toggles
    // of the pin, every piece word-aligned so both loops are laid out alike.
    ThumbAsm a(c.inSram ? kSram : kEntry);
    a.ldr(0, reg::DIR0);
    a.movs(1, 2);
    a.str(1, 0);
    a.ldr(0, reg::NOT0);
    if (c.write) {
      a.ldr(2, reg::FLASHCFG);
      a.ldr(3, c.flashcfg);
      a.str(3, 2);
    }
    if (a.here() % 4) a.nop();
    for (uint8_t rounds : {kShort, kLong}) {
      const std::string loop = "loop" + std::to_string(rounds);
      a.str(1, 0);
      a.movs(4, rounds);
      a.label(loop);
      a.subs(4, 1);
      a.bne(loop);
    }
    a.str(1, 0);
    a.label("idle");
    a.b("idle");
    const std::vector<uint8_t> code = a.assemble();
    ThumbAsm jump(kEntry);  // from flash into SRAM: ldr r5, =kSram | 1; bx r5
    jump.ldr(5, kSram | 1);
    jump.emitRaw(0x4728);
    chip.program(flashImage(kEntry, c.inSram ? jump.assemble() : code));
    chip.reset();
    wr(reg::SYSMEMREMAP, 2);
    if (c.inSram)
      for (size_t i = 0; i < code.size(); i += 4)
        wr(kSram + uint32_t(i), uint32_t(code[i]) | uint32_t(code[i + 1]) << 8 | uint32_t(code[i + 2]) << 16 |
                                    uint32_t(code[i + 3]) << 24);
    chip.cpu().reset(0);
    t.clear();
    runFor(millis(1));
    ASSERT_TRUE(chip.cpu().faults().empty()) << chip.cpu().faults().front().reason;
    ASSERT_EQ(t.edges().size(), 4u) << "the pin made an output, then three toggles";
    const Ticks shortLoop = t.edges()[2].when - t.edges()[1].when;
    const Ticks longLoop = t.edges()[3].when - t.edges()[2].when;
    EXPECT_EQ(longLoop - shortLoop, (kLong - kShort) * c.cyclesPerRound * kIrcCycle);
  }
}

}  // namespace
}  // namespace lpcsim::test
