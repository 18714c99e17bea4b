// Clocking from the IRC through the system PLL, by a table of known-good settings.
#include "chip.h"

namespace {

// One way to make (main clock, system clock) from the 12 MHz IRC: the PLL multiplies by M, and
// its current-controlled oscillator runs at 2 * P * main clock, which must stay within
// 156..320 MHz. Every entry runs through the PLL, even 12 MHz (M 1, P 8), so that the set-up is
// the same sequence for all of them.
struct IrcSetting {
  uint8_t mainMHz;
  uint8_t div;      // system clock divider
  uint8_t pllctrl;  // SYSPLLCTRL: MSEL = M - 1, PSEL = log2(P)
};

constexpr uint8_t pll(unsigned m, unsigned psel) { return uint8_t((m - 1) | (psel << SYSCTL_SYSPLLCTRL_PSEL_SHIFT)); }

constexpr IrcSetting kIrcSettings[] = {
    {60, 2, pll(5, 1)},  // FCCO 240 MHz
    {48, 2, pll(4, 1)},  // FCCO 192 MHz
    {24, 1, pll(2, 2)},  // FCCO 192 MHz
    {24, 2, pll(2, 2)},
    {12, 1, pll(1, 3)},  // FCCO 192 MHz
};

}  // namespace

bool Chip_IRC_SetFreq(uint32_t main, uint32_t sys) {
  const IrcSetting* s = kIrcSettings;
  while (s->mainMHz * 1000000u != main || sys * s->div != main) {
    if (++s == kIrcSettings + sizeof(kIrcSettings) / sizeof(kIrcSettings[0])) return false;
  }
  // Run from the IRC while the PLL is reprogrammed; 2 flash clocks are right up to 30 MHz.
  LPC_SYSCTL_T* const sysctl = LPC_SYSCTL;
  Chip_SYSCTL_PowerUp(SYSCTL_SLPWAKE_IRCOUT_PD | SYSCTL_SLPWAKE_IRC_PD);
  Chip_Clock_SetSystemPLLSource(SYSCTL_PLLCLKSRC_IRC);
  Chip_Clock_SetMainClockSource(SYSCTL_MAINCLKSRC_IRC);
  Chip_FMC_SetFLASHAccess(FLASHTIM_30MHZ_CPU);
  Chip_SYSCTL_PowerDown(SYSCTL_SLPWAKE_SYSPLL_PD);
  sysctl->SYSPLLCTRL = s->pllctrl;
  Chip_SYSCTL_PowerUp(SYSCTL_SLPWAKE_SYSPLL_PD);
  while (!Chip_Clock_IsSystemPLLLocked()) {
  }
  // The divider first, so the system clock never exceeds its limit on the way.
  Chip_Clock_SetSysClockDiv(s->div);
  Chip_Clock_SetMainClockSource(SYSCTL_MAINCLKSRC_PLLOUT);
  return true;
}
