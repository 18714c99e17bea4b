// cyclenode: a frequency counter on the I2C bus at address 0x24. The SCT's 32-bit counter is
// clocked by the rising edges of the signal on PIO0_4 (CTIN_0); MRT channel 0 closes a gate of
// SystemCoreClock / (n + 1) system clocks (n written by the master, 0 = one second) and the
// count of the last gate is served, most significant byte first, in the 4-byte read window.
// PIO0_3 toggles at the end of every gate; PIO0_2 lights for 50 ms when the gate is changed.
#include "chip.h"
#include "edgecount.h"
#include "i2cs.h"
#include "mrt.h"

namespace {
constexpr uint8_t I2C_ADDR = 0x24;  // 7-bit bus address
constexpr uint8_t CHANGE_LED = 2;  // PIO0_2
constexpr uint8_t GATE_LED = 3;    // PIO0_3
constexpr uint8_t SIGNAL_PIN = 4;  // PIO0_4
}  // namespace

// End of a gate: the count since the last one goes to the window and counting starts again.
void getFreq() {
  const uint32_t freq = edgeCountTake();

  __disable_irq();
  i2csTxBuf[0] = uint8_t(freq >> 24);
  i2csTxBuf[1] = uint8_t(freq >> 16);
  i2csTxBuf[2] = uint8_t(freq >> 8);
  i2csTxBuf[3] = uint8_t(freq);
  __enable_irq();

  Chip_GPIO_SetPinToggle(LPC_GPIO_PORT, 0, GATE_LED);
}

// End of an I2C transaction. Only a plain write sets the gate; the MRT takes the new interval
// at the end of the gate in progress.
void changeInterval(uint8_t rxn, uint8_t txn) {
  if (rxn == 0 || txn != 0) return;
  Chip_MRT_SetInterval(&LPC_MRT->CHANNEL[0], SystemCoreClock / (uint32_t(i2csRxBuf[0]) + 1));
  Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, CHANGE_LED);
  mrtWait(MRT_MS(50));
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, CHANGE_LED);
}

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_SWM_MovablePinAssign(SWM_CTIN_0_I, SIGNAL_PIN);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  Chip_GPIO_SetPortDIROutput(LPC_GPIO_PORT, 0, (1u << CHANGE_LED) | (1u << GATE_LED));
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, CHANGE_LED);
  Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, GATE_LED);

  edgeCountSetup();

  mrtSetup();
  mrtRepeat(SystemCoreClock, getFreq);

  i2csSetupCallback(changeInterval);
  i2csSetup(I2C_ADDR, 1, 4);

  for (;;) __WFI();
}
