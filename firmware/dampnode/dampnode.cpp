// dampnode: a humidity node on the I2C bus at address 0x24, on the boot ROM's slave driver
// (deferred re-arm form). An external oscillator whose frequency follows the humidity drives
// PIO0_1 (CTIN_0); the SCT's 32-bit counter counts its rising edges and MRT channel 0 takes
// the count once a second: the frequency in Hz, served most significant byte first in the
// 4-byte read window. The master writes one byte, the range: the three open-drain outputs
// PIO0_2, PIO0_3 and PIO0_4 select the oscillator's range 0, 1 or 2 by pulling one of them low.
#include "chip.h"
#include "edgecount.h"
#include "romi2cs.h"
#include "mrt.h"

namespace {
constexpr uint32_t I2C_ADDR = 0x24;  // 7-bit bus address
constexpr uint8_t SIGNAL_PIN = 1;    // PIO0_1
constexpr uint8_t SCL_PIN = 5;       // PIO0_5
constexpr uint32_t RANGE_PINS = 0x1C;  // PIO0_2, PIO0_3, PIO0_4

void openDrain(CHIP_PINx_T pin) {
  Chip_IOCON_PinSetMode(LPC_IOCON, pin, PIN_MODE_INACTIVE);
  Chip_IOCON_PinEnableOpenDrainMode(LPC_IOCON, pin);
}
}  // namespace

// Port values of the range outputs, by range: the one output pulled low, the others released.
const uint32_t sel[3] = {0x18, 0x14, 0x0C};

// The range written by the master (byte 1, behind the address byte), at most 2, onto the
// range outputs; the other pins of the port stay as they are.
void selLange() {
  uint32_t lange = i2csRxBuf[1];
  if (lange > 2) lange = 2;
  Chip_GPIO_SetMaskedPortValue(LPC_GPIO_PORT, 0, sel[lange]);
}

// End of the one-second gate: the count since the last one goes to the window and counting
// starts again.
void getFreq() {
  const uint32_t freq = edgeCountTake();

  __disable_irq();
  i2csTxBuf[0] = uint8_t(freq >> 24);
  i2csTxBuf[1] = uint8_t(freq >> 16);
  i2csTxBuf[2] = uint8_t(freq >> 8);
  i2csTxBuf[3] = uint8_t(freq);
  __enable_irq();
}

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_DisableFixedPin(SWM_FIXED_RST);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, SCL_PIN);
  Chip_SWM_MovablePinAssign(SWM_CTIN_0_I, SIGNAL_PIN);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  // The range outputs: open drain, no pull resistor (the oscillator board pulls them up).
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  openDrain(IOCON_PIO2);
  openDrain(IOCON_PIO3);
  openDrain(IOCON_PIO4);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);

  // Outputs, and masked port writes reach only them. Their latches are still 0: all three pull
  // low until the range is selected below.
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_GPIO);
  Chip_GPIO_SetPortDIROutput(LPC_GPIO_PORT, 0, RANGE_PINS);
  Chip_GPIO_SetPortMask(LPC_GPIO_PORT, 0, ~RANGE_PINS);

  edgeCountSetup();

  mrtSetup();
  mrtRepeat(SystemCoreClock, getFreq);
  mrtRepeatStart();

  // Range 1 from power-up.
  i2csRxBuf[1] = 1;
  selLange();

  i2csSetupRx(selLange);
  i2csSetup(I2C_ADDR << 1, 2, 4);

  for (;;) __WFI();
}
