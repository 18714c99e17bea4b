// Clock set-up and the clock rate every timing computation starts from.
//
// Two builds of this library exist and each image links one:
//   lpc_chip_8xx      Chip_SystemInit runs the IRC through the PLL: 60 MHz main, 30 MHz system.
//   lpc_chip_8xx_215  Chip_SystemInit asks the boot ROM's set_pll for 24 MHz from the IRC.
#pragma once
#include <cstdint>

#include "fmc_8xx.h"
#include "romapi_8xx.h"
#include "sysctl_8xx.h"

// The system clock in Hz. 0 until SystemCoreClockUpdate() runs (every main calls it first).
extern uint32_t SystemCoreClock;

// The rate the library assumes for the system oscillator input and for CLKIN (given by the
// image, in sysinit).
extern const uint32_t OscRateIn;
extern const uint32_t ExtRateIn;

// The system clock in Hz as the clock registers make it now: the main clock (IRC, PLL input or
// PLL output) divided by the system clock divider. The watchdog oscillator, which no image runs
// from, reads as 0 Hz.
uint32_t Chip_Clock_GetSystemClockRate();
// Recomputes SystemCoreClock from the clock registers. Inline: an out-of-line wrapper around
// the query would cost every image a function of its own for one call.
static inline void SystemCoreClockUpdate() { SystemCoreClock = Chip_Clock_GetSystemClockRate(); }

// One way to make (main clock, system clock) from the 12 MHz IRC: the PLL multiplies by M, and
// its current-controlled oscillator runs at 2 * P * main clock, which must stay within
// 156..320 MHz. Every entry runs through the PLL, even 12 MHz (M 1, P 8), so that the set-up is
// the same sequence for all of them.
struct IrcSetting {
  uint8_t mainMHz;
  uint8_t div;      // system clock divider
  uint8_t pllctrl;  // SYSPLLCTRL: MSEL = M - 1, PSEL = log2(P)
};
constexpr uint8_t Chip_IRC_PllCtrl(unsigned m, unsigned psel) {
  return uint8_t((m - 1) | (psel << SYSCTL_SYSPLLCTRL_PSEL_SHIFT));
}
inline constexpr IrcSetting kIrcSettings[] = {
    {60, 2, Chip_IRC_PllCtrl(5, 1)},  // FCCO 240 MHz
    {48, 2, Chip_IRC_PllCtrl(4, 1)},  // FCCO 192 MHz
    {24, 1, Chip_IRC_PllCtrl(2, 2)},  // FCCO 192 MHz
    {24, 2, Chip_IRC_PllCtrl(2, 2)},
    {12, 1, Chip_IRC_PllCtrl(1, 3)},  // FCCO 192 MHz
};

// Runs the clock tree from the IRC through the PLL with SYSPLLCTRL `pllctrl` and the system
// clock divider `div` (the sequence of Chip_IRC_SetFreq, for an entry of the table).
void Chip_IRC_SetPLL(uint32_t pllctrl, uint32_t div);

// Sets the clock tree from the IRC for the pair (main clock, system clock) in Hz, looked up in
// the library's table of IRC settings: 60/30, 48/24, 24/24, 24/12 and 12/12 MHz, each through
// the system PLL. Returns false, changing nothing, for a pair not in the table. Inline, so that
// for a constant pair the look-up happens at compile time and the table stays out of the image.
static inline bool Chip_IRC_SetFreq(uint32_t main, uint32_t sys) {
  for (const IrcSetting& s : kIrcSettings) {
    if (s.mainMHz * 1000000u == main && sys * s.div == main) {
      Chip_IRC_SetPLL(s.pllctrl, s.div);
      return true;
    }
  }
  return false;
}

// The clock set-up of this build (see above), called by SystemInit before main. Inline, so
// that the build an image links (LPC_CHIP_ROM_PLL, from lpc_chip_8xx_215) decides it.
static inline void Chip_SystemInit() {
#if LPC_CHIP_ROM_PLL
  // 24 MHz: the IRC as PLL input, then the boot ROM finds and programs the PLL setting.
  Chip_SYSCTL_PowerUp(SYSCTL_SLPWAKE_IRCOUT_PD | SYSCTL_SLPWAKE_IRC_PD);
  Chip_Clock_SetSystemPLLSource(SYSCTL_PLLCLKSRC_IRC);
  Chip_FMC_SetFLASHAccess(FLASHTIM_30MHZ_CPU);
  uint32_t cmd[4] = {SYSCTL_IRC_FREQ / 1000, 24000, CPU_FREQ_EQU, 2400};
  uint32_t resp[2];
  LPC_ROM_API->pPWRD->set_pll(cmd, resp);
  // Without its clock no timing of the image would be right: stop here.
  if (resp[0] != PLL_CMD_SUCCESS) {
    for (;;) {
    }
  }
#else
  // 60 MHz main clock, 30 MHz system clock; the pair is in the table, so this cannot fail.
  Chip_IRC_SetFreq(60000000, 30000000);
#endif
}
