// paneldemo: a two-line greeting with two user characters on the AQM0802A, then sleep.
#include "aqm0802a.h"
#include "chip.h"
#include "i2cm.h"
#include "mrt.h"

namespace {
// A small raised 2 in the top five rows, and a heart.
constexpr uint8_t kSquar[8] = {0x04, 0x0A, 0x02, 0x04, 0x0E, 0x00, 0x00, 0x00};
constexpr uint8_t kHeart[8] = {0x00, 0x0A, 0x1F, 0x1F, 0x1F, 0x0E, 0x04, 0x00};
}  // namespace

int main() {
  SystemCoreClockUpdate();

  // I2C on PIO0_2 (SDA) and PIO0_3 (SCL), which the debug port owns after reset.
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 2);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 3);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  uint8_t squar[8], heart[8];
  for (int i = 0; i < 8; ++i) {
    squar[i] = kSquar[i];
    heart[i] = kHeart[i];
  }

  mrtSetup();
  i2cmSetup();
  lcdSetup();

  lcdDefChar(0, squar);
  lcdDefChar(1, heart);

  lcdLocate(0, 0);
  lcdDat(0x49);  // I
  lcdDat(0);     // the raised 2
  lcdPuts("C LCD");
  lcdDat(1);  // the heart
  lcdLocate(0, 1);
  lcdPuts("AQM0802A");

  for (;;) __WFI();
}
