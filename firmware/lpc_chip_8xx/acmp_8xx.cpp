// Analog comparator: power, inputs, hysteresis and ladder.
#include "chip.h"

void Chip_ACMP_Init(LPC_CMP_T* pACMP) {
  (void)pACMP;  // one comparator on this chip
  Chip_SYSCTL_PowerUp(SYSCTL_SLPWAKE_ACMP_PD);
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_ACMP);
}

void Chip_ACMP_SetPosVoltRef(LPC_CMP_T* pACMP, ACMP_POS_INPUT_T posinput) {
  pACMP->CTRL = (pACMP->CTRL & ACMP_CTRL_MASK & ~ACMP_CTRL_VP_MASK) | posinput;
}

void Chip_ACMP_SetNegVoltRef(LPC_CMP_T* pACMP, ACMP_NEG_INPUT_T neginput) {
  pACMP->CTRL = (pACMP->CTRL & ACMP_CTRL_MASK & ~ACMP_CTRL_VM_MASK) | neginput;
}

void Chip_ACMP_SetHysteresis(LPC_CMP_T* pACMP, CHIP_ACMP_HYS_T hys) {
  pACMP->CTRL = (pACMP->CTRL & ACMP_CTRL_MASK & ~ACMP_CTRL_HYS_MASK) | hys;
}

void Chip_ACMP_SetupVoltLadder(LPC_CMP_T* pACMP, uint32_t ladsel, bool ladrefVDDCMP) {
  pACMP->LAD = (pACMP->LAD & ACMP_LAD_LADEN) | (ladsel << ACMP_LAD_LADSEL_SHIFT) | (ladrefVDDCMP ? ACMP_LAD_LADREF : 0);
}
