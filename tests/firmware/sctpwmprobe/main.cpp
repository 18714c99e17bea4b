// sctpwmprobe: the chip layer's SCT PWM and comparator operations. PWM at 1 kHz on CTOUT_0
// (PIO0_2, 25 %), CTOUT_1 (PIO0_3, 100 %: set and cleared by the same match, so the conflict
// rule decides) and CTOUT_2 (PIO0_4, 50 %); the comparator's CTRL and LAD as the operations
// leave them, in globals.
#include "chip.h"

uint32_t probeTicks;   // the PWM period in SCT clocks
uint32_t probeCtrl;    // CTRL after hysteresis, positive and negative input were set
uint32_t probeLad[3];  // LAD after a step with bit 5 set, the enable, a VDDCMP step

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_0_O, 2);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_1_O, 3);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_2_O, 4);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  Chip_SCT_Init(LPC_SCT);
  Chip_SCTPWM_SetRate(LPC_SCT, 1000);
  Chip_SCTPWM_SetOutPin(LPC_SCT, 1, 0);
  Chip_SCTPWM_SetOutPin(LPC_SCT, 2, 1);
  Chip_SCTPWM_SetOutPin(LPC_SCT, 3, 2);
  Chip_SCTPWM_SetDutyCycle(LPC_SCT, 1, Chip_SCTPWM_PercentageToTicks(LPC_SCT, 25));
  Chip_SCTPWM_SetDutyCycle(LPC_SCT, 2, Chip_SCTPWM_GetTicksPerCycle(LPC_SCT));
  Chip_SCTPWM_SetDutyCycle(LPC_SCT, 3, Chip_SCTPWM_PercentageToTicks(LPC_SCT, 50));
  probeTicks = Chip_SCTPWM_GetTicksPerCycle(LPC_SCT);
  Chip_SCTPWM_Start(LPC_SCT);

  Chip_ACMP_Init(LPC_CMP);
  Chip_ACMP_SetHysteresis(LPC_CMP, ACMP_HYS_20MV);
  Chip_ACMP_SetPosVoltRef(LPC_CMP, ACMP_POSIN_ACMP_I1);
  Chip_ACMP_SetNegVoltRef(LPC_CMP, ACMP_NEGIN_INT_REF);
  probeCtrl = LPC_CMP->CTRL;
  Chip_ACMP_SetupVoltLadder(LPC_CMP, 0x25, false);
  probeLad[0] = LPC_CMP->LAD;
  Chip_ACMP_EnableVoltLadder(LPC_CMP);
  probeLad[1] = LPC_CMP->LAD;
  Chip_ACMP_SetupVoltLadder(LPC_CMP, 3, true);
  probeLad[2] = LPC_CMP->LAD;

  for (;;) __WFI();
}
