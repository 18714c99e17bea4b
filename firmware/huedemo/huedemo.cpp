// huedemo: four WS2812 LEDs in a chain on PIO0_2 (push-pull). Every 500 ms a 12-byte frame of
// full-intensity colours goes out with interrupts masked, taken as a sliding window from the
// colour table, so the colours move along the chain by one LED per frame.
#include "chip.h"
#include "mrt.h"
#include "ws2812.h"

namespace {
constexpr uint8_t DATA_PIN = 2;  // PIO0_2

// Seven entries of three bytes; the last three repeat the first three.
const uint8_t sig[21] = {
    255, 0, 0,  0, 255, 0,  0, 0, 255,  255, 255, 255,
    255, 0, 0,  0, 255, 0,  0, 0, 255,
};
}  // namespace

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO2, PIN_MODE_INACTIVE);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_GPIO);
  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, DATA_PIN);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, DATA_PIN);

  mrtSetup();

  for (uint32_t k = 0;; ++k) {
    // An interrupt inside a bit would stretch it past the chain's timing.
    __disable_irq();
    rgbWrite(sig + (k % 4) * 3, 12);
    __enable_irq();
    mrtWait(SystemCoreClock / 1000 * 500);
  }
}
