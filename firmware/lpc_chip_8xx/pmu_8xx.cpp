// Sleep entry.
#include "chip.h"

void Chip_PMU_Sleep(LPC_PMU_T* pPMU, CHIP_PMU_MCUPOWER_T mode) {
  // SLEEPDEEP makes WFI enter the mode PCON selects; without it WFI only stops the core clock.
  if (mode == PMU_MCU_SLEEP) {
    SCB->SCR = SCB->SCR & ~SCB_SCR_SLEEPDEEP;
  } else {
    SCB->SCR = SCB->SCR | SCB_SCR_SLEEPDEEP;
  }
  // Writing 0 to the sleep flags leaves them as they are.
  pPMU->PCON = (pPMU->PCON & PMU_PCON_NODPD) | mode;
  __WFI();
}
