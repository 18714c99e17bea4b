// m24probe: the EEPROM access functions of memoconsole on its pins (SDA PIO0_2, SCL PIO0_3).
// Writes the bytes of `cases` (address, byte) with m24Write, then reads each back with m24Read
// into readBack[] and sets done.
#include "../../../firmware/memoconsole/m24.h"
#include "chip.h"
#include "i2cm.h"
#include "mrt.h"

namespace {
struct Case {
  uint16_t adrs;
  uint8_t data;
};
constexpr Case cases[] = {{0x0102, 0x55}, {0x7FFF, 0xAA}, {0x0080, 0x00}, {0x00FF, 0x81}};
}  // namespace

volatile uint8_t readBack[4];
volatile uint32_t done;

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
  for (const Case& c : cases) m24Write(c.adrs, c.data);
  for (unsigned i = 0; i < 4; ++i) readBack[i] = m24Read(cases[i].adrs);
  done = 1;
  for (;;) __WFI();
}
