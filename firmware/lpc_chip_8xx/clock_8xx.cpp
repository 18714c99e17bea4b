// The system clock as the clock registers make it.
#include "chip.h"

uint32_t SystemCoreClock;

uint32_t Chip_Clock_GetSystemClockRate() {
  LPC_SYSCTL_T* const sysctl = LPC_SYSCTL;
  const uint32_t main = sysctl->MAINCLKSEL & 3;
  uint32_t rate = 0;  // the watchdog oscillator
  if (main != SYSCTL_MAINCLKSRC_WDTOSC) {
    rate = SYSCTL_IRC_FREQ;
    if (main != SYSCTL_MAINCLKSRC_IRC) {
      // PLL input or output: from the IRC (0), the system oscillator (1) or CLKIN (3).
      const uint32_t in = sysctl->SYSPLLCLKSEL & 3;
      if (in) rate = in == SYSCTL_PLLCLKSRC_SYSOSC ? OscRateIn : ExtRateIn;
      if (main == SYSCTL_MAINCLKSRC_PLLOUT) rate *= (sysctl->SYSPLLCTRL & SYSCTL_SYSPLLCTRL_MSEL_MASK) + 1;
    }
  }
  // The divider is never 0 here: with a divider of 0 the core has no clock to run this on.
  return rate / sysctl->SYSAHBCLKDIV;
}
