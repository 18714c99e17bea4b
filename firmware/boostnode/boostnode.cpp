// boostnode: the controller of a step-up converter. The SCT switches the converter's
// transistor on PIO0_3 at 24 kHz; the comparator sets the divided output voltage on PIO0_0
// (ACMP_I1) against the chip's internal reference. At the end of every period the duty moves
// one tick down while the output is above target and one tick up while it is below, between
// 1 tick and 80 % of the period; the register is written only every tenth period, so the duty
// moves at most one tick per ten periods. PIO0_2 is high while the duty is at its maximum; if
// the output stays below target for more than 1000 periods there, the drive is switched off
// for good.
#include "chip.h"

namespace {
constexpr uint32_t PWM_HZ = 24000;
constexpr uint8_t SWITCH_OUT = 0;   // SCT output 0
constexpr uint8_t INDICATOR = 2;    // PIO0_2
constexpr uint32_t STOP_PERIODS = 1000;
constexpr uint32_t WRITE_EVERY = 10;  // periods between writes of the duty

// 80 % of the period in SCT ticks, worked out once in main: the core has no divide
// instruction, and two divisions in software at every period cost it ten times the rest
// of the handler.
uint32_t dutyMax;
}  // namespace

// Once per period (event 0). The duty's only record is match reload 1.
extern "C" void SCT_IRQHandler() {
  static uint32_t stop;
  static uint32_t untilWrite;  // periods until the next write, 0: this one

  Chip_SCT_ClearEventFlag(LPC_SCT, SCT_EVT_0);
  uint32_t duty = Chip_SCTPWM_GetDutyCycle(LPC_SCT, 1);
  if (Chip_ACMP_GetCompStatus(LPC_CMP)) {
    // Above target.
    if (duty > 1) {
      if (duty == dutyMax) {
        Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, INDICATOR);
        stop = 0;
      }
      --duty;
    }
  } else {
    if (duty < dutyMax) {
      if (++duty == dutyMax) Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, INDICATOR);
    } else if (++stop > STOP_PERIODS) {
      // The converter cannot reach its target (overload, open feedback, no load): the switch
      // off and low, and nothing more until reset.
      Chip_SCTPWM_Stop(LPC_SCT);
      LPC_SCT->OUTPUT = 0;
      for (;;) {
      }
    }
  }
  if (untilWrite == 0) {
    Chip_SCTPWM_SetDutyCycle(LPC_SCT, 1, duty);
    untilWrite = WRITE_EVERY;
  }
  --untilWrite;
}

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO0, PIN_MODE_INACTIVE);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO3, PIN_MODE_PULLDN);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_EnableFixedPin(SWM_FIXED_ACMP_I1);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_0_O, 3);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, INDICATOR);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, INDICATOR);

  Chip_ACMP_Init(LPC_CMP);
  Chip_ACMP_SetPosVoltRef(LPC_CMP, ACMP_POSIN_ACMP_I1);
  Chip_ACMP_SetNegVoltRef(LPC_CMP, ACMP_NEGIN_INT_REF);

  // The converter starts at the smallest duty, one tick.
  Chip_SCT_Init(LPC_SCT);
  Chip_SCTPWM_SetRate(LPC_SCT, PWM_HZ);
  dutyMax = SystemCoreClock / PWM_HZ * 80 / 100;
  Chip_SCTPWM_SetDutyCycle(LPC_SCT, 1, 1);
  Chip_SCTPWM_SetOutPin(LPC_SCT, 1, SWITCH_OUT);

  Chip_SCT_EnableEventInt(LPC_SCT, SCT_EVT_0);
  NVIC_EnableIRQ(SCT_IRQn);
  Chip_SCTPWM_Start(LPC_SCT);

  for (;;) __WFI();
}
