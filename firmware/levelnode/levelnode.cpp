// levelnode: a voltmeter on the I2C bus at address 0x25, made of the analog comparator and an
// outside RC network as a delta-sigma modulator. The comparator holds the network's node on
// PIO0_0 at a ladder threshold; its output (ACMP_O on PIO0_3) is copied by the SCT to the
// feedback pin CTOUT_0 (PIO0_2) and, read back as CTIN_0, gates the low counter, which adds up
// the output's high time. Every window of ADC_FSCALE prescaled clocks the high counter ends,
// and the window's low time (0..ADC_FSCALE, rising with the input) is served high byte first
// in the 2-byte read window.
#include "chip.h"
#include "i2cs.h"

constexpr uint32_t I2C_ADDR = 0x25;  // 7-bit bus address
#define ADC_PSCALE 12    // both counters at SystemCoreClock / 12
#define ADC_FSCALE 3194  // window length in prescaled clocks, and full scale
#define ADC_VLADDR 15    // threshold 15/31 of the supply

namespace {
constexpr uint32_t SCT_STATES = 3;           // events enabled in states 0 and 1
constexpr uint32_t SCT_CTRL_PRE = (ADC_PSCALE - 1) << SCT_CTRL_PRE_L_SHIFT;
constexpr uint32_t SCT_CTRL_RUN = SCT_CTRL_PRE | SCT_CTRL_CLRCTR_L;                 // 0x168
constexpr uint32_t SCT_CTRL_STOPPED = SCT_CTRL_PRE | SCT_CTRL_CLRCTR_L | SCT_CTRL_STOP_L;  // 0x16A
}  // namespace

// End of a window: the low counter's growth since the last window is the output's high time.
extern "C" void SCT_IRQHandler() {
  static uint32_t old_val;
  if (!(LPC_SCT->EVFLAG & SCT_EVT_0)) return;
  const uint32_t adc_val = LPC_SCT->COUNT.L;
  const uint32_t delta = (adc_val - old_val) & 0xFFFF;
  old_val = adc_val;
  const uint32_t value = (ADC_FSCALE - delta) & 0xFFFF;
  __disable_irq();
  i2csTxBuf[0] = uint8_t(value >> 8);
  i2csTxBuf[1] = uint8_t(value);
  __enable_irq();
  LPC_SCT->EVFLAG = (LPC_SCT->EVFLAG & SCT_EVT_MASK) | SCT_EVT_0;
}

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO0, PIN_MODE_INACTIVE);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO3, PIN_MODE_INACTIVE);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_EnableFixedPin(SWM_FIXED_ACMP_I1);
  Chip_SWM_MovablePinAssign(SWM_ACMP_O_O, 3);
  Chip_SWM_MovablePinAssign(SWM_CTIN_0_I, 3);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_0_O, 2);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 4);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  // Two 16-bit counters on the system clock. High: the window, restarted by event 0 at match 0.
  Chip_SCT_Init(LPC_SCT);
  LPC_SCT->MATCH[0].H = ADC_FSCALE - 1;
  LPC_SCT->MATCHREL[0].H = ADC_FSCALE - 1;
  LPC_SCT->EV[0].STATE = SCT_STATES;
  LPC_SCT->EV[0].CTRL = SCT_EV_CTRL_MATCHSEL(0) | SCT_EV_CTRL_HEVENT | SCT_EV_CTRL_COMBMODE_MATCH;  // 0x1010
  LPC_SCT->LIMIT.H = SCT_EVT_0;
  Chip_SCT_EnableEventInt(LPC_SCT, SCT_EVT_0);
  // Low: runs while the comparator output (CTIN_0) is high; CTOUT_0 follows it.
  LPC_SCT->EV[1].STATE = SCT_STATES;
  LPC_SCT->EV[1].CTRL = SCT_EV_CTRL_IOSEL(0) | SCT_EV_CTRL_IOCOND_RISE | SCT_EV_CTRL_COMBMODE_IO;  // 0x2400
  LPC_SCT->START.L = SCT_EVT_1;
  LPC_SCT->OUT[0].SET = SCT_EVT_1;
  LPC_SCT->EV[2].STATE = SCT_STATES;
  LPC_SCT->EV[2].CTRL = SCT_EV_CTRL_IOSEL(0) | SCT_EV_CTRL_IOCOND_FALL | SCT_EV_CTRL_COMBMODE_IO;  // 0x2800
  LPC_SCT->STOP.L = SCT_EVT_2;
  LPC_SCT->OUT[0].CLR = SCT_EVT_2;
  LPC_SCT->CTRL.H = SCT_CTRL_RUN;
  LPC_SCT->CTRL.L = SCT_CTRL_STOPPED;

  // Comparator: 1 while the ladder is above the network's node.
  Chip_ACMP_Init(LPC_CMP);
  Chip_ACMP_SetupVoltLadder(LPC_CMP, ADC_VLADDR, false);
  Chip_ACMP_EnableVoltLadder(LPC_CMP);
  volatile uint8_t settle = 0;  // 255 passes for the ladder to settle
  while (settle < 255) settle = settle + 1;
  Chip_ACMP_SetPosVoltRef(LPC_CMP, ACMP_POSIN_VLO);
  Chip_ACMP_SetNegVoltRef(LPC_CMP, ACMP_NEGIN_ACMP_I1);
  // Its registers need no clock from here on; the comparator keeps working.
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_ACMP);

  NVIC_EnableIRQ(SCT_IRQn);
  i2csSetup(I2C_ADDR, 0, 2);

  for (;;) __WFI();
}
