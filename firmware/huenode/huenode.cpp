// huenode: four WS2811 LEDs in a chain on PIO0_2 (open drain, pulled up outside). Every 3 s a
// 12-byte frame goes out, taken as a sliding window from a table of dim colours, so the colours
// move along the chain by one LED per frame.
#include "chip.h"
#include "mrt.h"
#include "ws2811.h"

namespace {
constexpr uint8_t DATA_PIN = 2;  // PIO0_2

// Seven entries of three bytes; the last three repeat the first three, so that a window of four
// entries starting at entry 0 to 3 never runs past the end.
const uint8_t colors[21] = {
    15, 8, 8,  8, 15, 8,  15, 15, 0,  8, 8, 15,
    15, 8, 8,  8, 15, 8,  15, 15, 0,
};
}  // namespace

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO2, PIN_MODE_INACTIVE);
  Chip_IOCON_PinEnableOpenDrainMode(LPC_IOCON, IOCON_PIO2);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);

  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, DATA_PIN);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, DATA_PIN);

  mrtSetup();

  // The MRT interrupt comes at the end of each wait, never during a frame.
  for (uint32_t k = 0;; ++k) {
    rgbWrite(colors + (k % 4) * 3, 12);
    mrtWait(SystemCoreClock / 1000 * 3000);
  }
}
