// PWM on the SCT.
#include "pwm.h"

#include "chip.h"

void pwmCounterSetup(uint32_t hz) {
  Chip_SCT_Init(LPC_SCT);
  Chip_SCTPWM_SetRate(LPC_SCT, hz);
}

void pwmChannelSetup(uint8_t ch, uint8_t percent) {
  pwmDutySetup(ch, percent);
  Chip_SCTPWM_SetOutPin(LPC_SCT, uint8_t(ch + 1), ch);
}

void pwmDutySetup(uint8_t ch, uint8_t percent) {
  // The reload register: the SCT copies it into match ch + 1 at the end of the period, so the
  // period in progress keeps its high time and no edge is lost or doubled.
  Chip_SCTPWM_SetDutyCycle(LPC_SCT, uint8_t(ch + 1), Chip_SCTPWM_PercentageToTicks(LPC_SCT, percent));
}

void pwmStart() { Chip_SCTPWM_Start(LPC_SCT); }
