// throbmeter / throbnode: a beat counter. The pulse sensor's signal on PIO0_0 (ACMP_I1) goes to
// the comparator against the voltage ladder; its output ACMP_O on PIO0_2 is read back by the SCT
// as CTIN_0. Every rising edge captures the system clocks since the previous one into CAP[0]
// and restarts the counter, so each beat gives its period in hardware; the SCT interrupt turns
// it into beats per minute and clicks the buzzer on PIO0_3 for 50 ms.
//
// throbmeter prints every rate on the console ("Beat: 72"). throbnode (built with THROB_NODE)
// serves the rate in a one-byte I2C window at address 38 instead; the master writes one byte:
// bits 5..0 the ladder (step 0..31, bit 5 the VDDCMP reference), bit 7 mutes the buzzer.
#include "chip.h"
#include "mrt.h"
#ifdef THROB_NODE
#include "i2cs.h"
#else
#include "form.h"
#include "uart.h"
#endif

namespace {
constexpr uint8_t SENSE_OUT = 2;  // PIO0_2: ACMP_O, and CTIN_0 reading it back
constexpr uint8_t BUZZER = 3;     // PIO0_3
constexpr uint32_t LADDER_STEP = 20;
#ifdef THROB_NODE
constexpr uint8_t I2C_ADDR = 0x26;  // 7-bit bus address
constexpr uint8_t MUTE = 0x80;
#endif
}  // namespace

#ifndef THROB_NODE
// The last rate in beats per minute, or -1 when there is nothing new to print.
volatile int beat = -1;
#endif

// MRT channel 2: the end of a click.
void buzOff() { Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, BUZZER); }

static void buzOn() {
  Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, BUZZER);
  mrtOneshot(MRT_MS(50), buzOff);
}

// One beat: CAP[0] holds the system clocks since the previous one.
extern "C" void SCT_IRQHandler() {
  const uint32_t period = LPC_SCT->CAP[0].U;
  const uint32_t rate = SystemCoreClock * 60 / period;
#ifdef THROB_NODE
  i2csTxBuf[0] = uint8_t(rate);
  if ((i2csRxBuf[0] & MUTE) == 0) buzOn();
#else
  beat = int(rate);
  buzOn();
#endif
  LPC_SCT->EVFLAG = (LPC_SCT->EVFLAG & SCT_EVT_MASK) | SCT_EVT_0;
}

static void setLadder(uint32_t step) {
  Chip_ACMP_SetupVoltLadder(LPC_CMP, step, false);
  Chip_ACMP_EnableVoltLadder(LPC_CMP);
}

#ifdef THROB_NODE
// End of an I2C transaction: a plain write sets the threshold (the mute bit is read at every
// beat, so it needs nothing here).
void changeLad(uint8_t rxn, uint8_t txn) {
  if (rxn != 0 && txn == 0) setLadder(i2csRxBuf[0]);
}
#endif

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO0, PIN_MODE_INACTIVE);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_EnableFixedPin(SWM_FIXED_ACMP_I1);
  Chip_SWM_MovablePinAssign(SWM_ACMP_O_O, SENSE_OUT);
  Chip_SWM_MovablePinAssign(SWM_CTIN_0_I, SENSE_OUT);
#ifdef THROB_NODE
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 4);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
#else
  Chip_SWM_MovablePinAssign(SWM_U0_TXD_O, 4);
  Chip_SWM_MovablePinAssign(SWM_U0_RXD_I, 0);
#endif
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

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

  mrtSetup();
#ifndef THROB_NODE
  uartSetup();
#endif

  // Output 1 while PIO0_0 is above step 20 of the ladder.
  Chip_ACMP_Init(LPC_CMP);
  setLadder(LADDER_STEP);
  mrtWait(MRT_US(30));
  Chip_ACMP_SetPosVoltRef(LPC_CMP, ACMP_POSIN_ACMP_I1);
  Chip_ACMP_SetNegVoltRef(LPC_CMP, ACMP_NEGIN_VLO);
  Chip_ACMP_SetHysteresis(LPC_CMP, ACMP_HYS_10MV);

#ifdef THROB_NODE
  i2csSetupCallback(changeLad);
  i2csSetup(I2C_ADDR, 1, 1);
  for (;;) __WFI();
#else
  for (;;) {
    __WFI();
    if (beat >= 1) {
      uartPuts("Beat: ");
      uartPuts(formItoa(beat));
      uartPuts("\r\n");
      beat = -1;
    }
  }
#endif
}
