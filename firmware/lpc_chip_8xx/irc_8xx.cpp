// Clocking from the IRC through the system PLL (the settings are the table of clock_8xx.h).
#include "chip.h"

void Chip_IRC_SetPLL(uint32_t pllctrl, uint32_t div) {
  // Run from the IRC while the PLL is reprogrammed; 2 flash clocks are right up to 30 MHz.
  LPC_SYSCTL_T* const sysctl = LPC_SYSCTL;
  Chip_SYSCTL_PowerUp(SYSCTL_SLPWAKE_IRCOUT_PD | SYSCTL_SLPWAKE_IRC_PD);
  Chip_Clock_SetSystemPLLSource(SYSCTL_PLLCLKSRC_IRC);
  Chip_Clock_SetMainClockSource(SYSCTL_MAINCLKSRC_IRC);
  Chip_FMC_SetFLASHAccess(FLASHTIM_30MHZ_CPU);
  Chip_SYSCTL_PowerDown(SYSCTL_SLPWAKE_SYSPLL_PD);
  sysctl->SYSPLLCTRL = pllctrl;
  Chip_SYSCTL_PowerUp(SYSCTL_SLPWAKE_SYSPLL_PD);
  while (!Chip_Clock_IsSystemPLLLocked()) {
  }
  // The divider first, so the system clock never exceeds its limit on the way.
  Chip_Clock_SetSysClockDiv(div);
  Chip_Clock_SetMainClockSource(SYSCTL_MAINCLKSRC_PLLOUT);
}
