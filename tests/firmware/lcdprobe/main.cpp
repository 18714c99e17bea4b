// lcdprobe: the LCD driver's calls that paneldemo does not make, on paneldemo's wiring (SDA
// PIO0_2, SCL PIO0_3). After lcdSetup, in this order:
//   lcdLocate(0, 0), lcdLocate(0, 1), lcdLocate(5, 1);
//   lcdPuts("") (nothing on the bus);
//   lcdDefChar(3, kBox) from flash;
//   lcdLocate(2, 0), lcdDat(3), lcdPuts("ok").
// done = 1 at the end; then the probe sleeps.
#include "aqm0802a.h"
#include "chip.h"
#include "i2cm.h"
#include "mrt.h"

volatile uint32_t done;

namespace {
constexpr uint8_t kBox[8] = {0x1F, 0x11, 0x15, 0x11, 0x1F, 0x00, 0x0A, 0x04};
}  // namespace

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 2);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 3);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  mrtSetup();
  i2cmSetup();
  lcdSetup();

  lcdLocate(0, 0);
  lcdLocate(0, 1);
  lcdLocate(5, 1);
  lcdPuts("");
  lcdDefChar(3, kBox);
  lcdLocate(2, 0);
  lcdDat(3);
  lcdPuts("ok");

  done = 1;
  for (;;) __WFI();
}
