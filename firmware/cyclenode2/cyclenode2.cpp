// cyclenode2: the frequency counter of cyclenode on the boot ROM's I2C slave driver (immediate
// re-arm form), at the same address 0x24 with the same bytes on the bus. The SCT's 32-bit
// counter counts the rising edges on PIO0_4 (CTIN_0) during a gate of SystemCoreClock / (n + 1)
// system clocks on MRT channel 0; a write of n sets the gate from the next one on; a read gets
// the count of the last gate, most significant byte first. PIO0_3 toggles at every gate end.
// Any error of the slave drives the alarm output PIO0_2 high and stops the node. The error comes
// inside the I2C interrupt with the slave holding SCL low, so the slave is switched off first:
// stopped there, the node would hold the whole shared bus, every other device on it lost.
#include "chip.h"
#include "edgecount.h"
#include "mrt.h"
#include "romi2cs.h"

namespace {
constexpr uint32_t I2C_ADDR = 0x24;  // 7-bit bus address
constexpr uint8_t ALARM_PIN = 2;     // PIO0_2
constexpr uint8_t GATE_PIN = 3;      // PIO0_3
constexpr uint8_t SIGNAL_PIN = 4;    // PIO0_4
}  // namespace

// The slave's error callback: the bus let go, alarm on, and nothing more.
void alarm() {
  Chip_I2CS_Disable(LPC_I2C);
  Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, ALARM_PIN);
  for (;;) {
  }
}

// The slave's receive callback: byte 1 (behind the address byte) is the gate divisor; the MRT
// takes the new interval at the end of the gate in progress.
void changeInterval() {
  Chip_MRT_SetInterval(&LPC_MRT->CHANNEL[0], SystemCoreClock / (uint32_t(i2csRxBuf[1]) + 1));
}

// End of a gate: the count since the last one goes to the window and counting starts again.
void getFreq() {
  const uint32_t freq = edgeCountTake();

  __disable_irq();
  i2csTxBuf[0] = uint8_t(freq >> 24);
  i2csTxBuf[1] = uint8_t(freq >> 16);
  i2csTxBuf[2] = uint8_t(freq >> 8);
  i2csTxBuf[3] = uint8_t(freq);
  __enable_irq();

  Chip_GPIO_SetPinToggle(LPC_GPIO_PORT, 0, GATE_PIN);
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

  Chip_GPIO_SetPortDIROutput(LPC_GPIO_PORT, 0, (1u << ALARM_PIN) | (1u << GATE_PIN));
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ALARM_PIN);
  Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, GATE_PIN);

  edgeCountSetup();

  mrtSetup();
  mrtRepeat(SystemCoreClock, getFreq);
  mrtRepeatStart();

  i2csSetupErr(alarm);
  i2csSetupRx(changeInterval);
  i2csSetup(I2C_ADDR << 1, 2, 4);

  for (;;) __WFI();
}
