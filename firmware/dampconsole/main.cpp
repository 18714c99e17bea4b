// dampconsole: the AM2321's humidity and temperature on the console every 2 s, or "CRC error."
// for a reply that does not check.
#include "am2321.h"
#include "chip.h"
#include "form.h"
#include "i2cm.h"
#include "mrt.h"
#include "uart.h"

// The sleeping sensor does not acknowledge the address that wakes it: that one failure passes,
// every other one stops the image here.
void resume(uint8_t adrs, ErrorCode_t err) {
  if (adrs == AOS_ADRS && err == ERR_I2C_NAK) return;
  for (;;) {
  }
}

namespace {
// A value in tenths with one decimal, two integer positions as the console lines are laid out,
// three for the values two cannot hold with their sign or their hundreds (-10.0 and below, the
// 100.0 % of a saturated sensor).
char* tenths(int n) { return formDec(n, n <= -100 || n >= 1000 ? 3 : 2, 1); }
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
  mrtSetup();
  i2cmSetupErr(resume);
  i2cmSetup();

  uartPuts("Hygrometer\r\n");
  for (;;) {
    int hum, tmp;
    if (aosMeasure(&hum, &tmp) == -1) {
      uartPuts("CRC error.\r\n");
    } else {
      uartPuts("HUM:");
      uartPuts(tenths(hum));
      uartPuts("%, TMP:");
      uartPuts(tenths(tmp));
      uartPuts("*C\r\n");
    }
    mrtWait(MRT_MS(2000));
  }
}
