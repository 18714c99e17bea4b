// pressconsole: the LPS25H's pressure and temperature, measured every 2 s, each measurement a
// console line such as "P:1013.2hPa, T:24.1*C".
#include "chip.h"
#include "form.h"
#include "i2cm.h"
#include "lps25h.h"
#include "mrt.h"
#include "uart.h"

namespace {
// A value with one decimal and no leading spaces: the sensor's -30 to 105 degrees and 260 to
// 1260 hPa all fit four integer positions with their sign.
void putTenths(float f) {
  const char* s = formFloat(f, 4, 1);
  while (*s == ' ') ++s;
  uartPuts(s);
}
}  // namespace

int main() {
  SystemCoreClockUpdate();

  // I2C on PIO0_2 (SDA) and PIO0_3 (SCL), which the debug port owns after reset; the console
  // on PIO0_4 (U0_TXD) and PIO0_0 (U0_RXD).
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 2);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 3);
  Chip_SWM_MovablePinAssign(SWM_U0_TXD_O, 4);
  Chip_SWM_MovablePinAssign(SWM_U0_RXD_I, 0);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  uartSetup();
  i2cmSetup();
  mrtSetup();
  lpsSetup();

  uartPuts("Barometer\r\n");
  for (;;) {
    float atm, tmp;
    lpsMeasure(&atm, &tmp);
    uartPuts("P:");
    putTenths(atm);
    uartPuts("hPa, T:");
    putTenths(tmp);
    uartPuts("*C\r\n");
    mrtWait(MRT_MS(2000));
  }
}
