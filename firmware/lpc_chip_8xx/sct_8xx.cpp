// SCT: block set-up and PWM on the unified counter.
#include "chip.h"

void Chip_SCT_Init(LPC_SCT_T* pSCT) {
  (void)pSCT;  // one SCT on this chip
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SCT);
  Chip_SYSCTL_PeriphReset(RESET_SCT);
}

void Chip_SCTPWM_SetRate(LPC_SCT_T* pSCT, uint32_t freq) {
  // COUNT, MATCH and the limit may only change while the counter is halted.
  Chip_SCT_SetControl(pSCT, SCT_CTRL_HALT_L | SCT_CTRL_HALT_H);
  Chip_SCT_SetControl(pSCT, SCT_CTRL_CLRCTR_L | SCT_CTRL_CLRCTR_H);
  Chip_SCT_Config(pSCT, SCT_CONFIG_UNIFY | SCT_CONFIG_AUTOLIMIT_L);
  const uint32_t period = Chip_Clock_GetSystemClockRate() / freq;
  Chip_SCT_SetMatchCount(pSCT, 0, period);
  Chip_SCT_SetMatchReload(pSCT, 0, period);
  pSCT->EV[0].STATE = SCT_EV_STATE_ALL;
  pSCT->EV[0].CTRL = SCT_EV_CTRL_MATCHSEL(0) | SCT_EV_CTRL_COMBMODE_MATCH;
}

void Chip_SCTPWM_SetOutPin(LPC_SCT_T* pSCT, uint8_t index, uint8_t pin) {
  pSCT->EV[index].STATE = SCT_EV_STATE_ALL;
  pSCT->EV[index].CTRL = SCT_EV_CTRL_MATCHSEL(index) | SCT_EV_CTRL_COMBMODE_MATCH;
  pSCT->OUT[pin].SET = SCT_EVT_0;
  pSCT->OUT[pin].CLR = 1u << index;
  const uint32_t shift = 2u * pin;
  pSCT->RES = (pSCT->RES & ~(3u << shift)) | (SCT_RES_SET << shift);
}
