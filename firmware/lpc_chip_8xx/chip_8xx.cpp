// The clock set-up of each build of the library.
#include "chip.h"

void Chip_SystemInit() {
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
