// The beat counter's measurement: see throbmeter.h.
#include "throbmeter.h"

#include "chip.h"
#include "mrt.h"

void buzOff() { Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, BUZZER); }

static void buzOn() {
  Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, BUZZER);
  mrtOneshot(MRT_MS(50), buzOff);
}

// One beat: CAP[0] holds the system clocks since the previous one.
extern "C" void SCT_IRQHandler() {
  const uint32_t period = LPC_SCT->CAP[0].U;
  const uint32_t rate = SystemCoreClock * 60 / period;
  if (throbBeat(rate)) buzOn();
  LPC_SCT->EVFLAG = (LPC_SCT->EVFLAG & SCT_EVT_MASK) | SCT_EVT_0;
}

void setLadder(uint32_t step) {
  Chip_ACMP_SetupVoltLadder(LPC_CMP, step, false);
  Chip_ACMP_EnableVoltLadder(LPC_CMP);
}

void throbPins() {
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO0, PIN_MODE_INACTIVE);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_EnableFixedPin(SWM_FIXED_ACMP_I1);
  Chip_SWM_MovablePinAssign(SWM_ACMP_O_O, SENSE_OUT);
  Chip_SWM_MovablePinAssign(SWM_CTIN_0_I, SENSE_OUT);
}

void throbSetup() {
  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, BUZZER);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, BUZZER);

  // Period timer: one 32-bit counter on the system clock; event 0 on each rising edge of
  // CTIN_0 in either state captures the count into CAP[0], restarts the counter and interrupts.
  Chip_SCT_Init(LPC_SCT);
  Chip_SCT_Config(LPC_SCT, SCT_CONFIG_UNIFY);
  LPC_SCT->REGMODE.U = LPC_SCT->REGMODE.U | 1u;
  LPC_SCT->EV[0].CTRL = LPC_SCT->EV[0].CTRL | SCT_EV_CTRL_IOSEL(0) | SCT_EV_CTRL_IOCOND_RISE | SCT_EV_CTRL_COMBMODE_IO;
  LPC_SCT->EV[0].STATE = SCT_EV_STATE_ALL;
  LPC_SCT->CAPCTRL[0].U = SCT_EVT_0;
  LPC_SCT->LIMIT.U = LPC_SCT->LIMIT.U | SCT_EVT_0;
  Chip_SCT_EnableEventInt(LPC_SCT, SCT_EVT_0);
  NVIC_EnableIRQ(SCT_IRQn);
  Chip_SCT_ClearControl(LPC_SCT, SCT_CTRL_HALT_L);
}

void throbComparator() {
  Chip_ACMP_Init(LPC_CMP);
  setLadder(LADDER_STEP);
  mrtWait(MRT_US(30));
  Chip_ACMP_SetPosVoltRef(LPC_CMP, ACMP_POSIN_ACMP_I1);
  Chip_ACMP_SetNegVoltRef(LPC_CMP, ACMP_NEGIN_VLO);
  Chip_ACMP_SetHysteresis(LPC_CMP, ACMP_HYS_10MV);
}
