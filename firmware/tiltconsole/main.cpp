// tiltconsole: the ADXL345's identification byte on the console, then its three axes once a
// second, each right-aligned in four positions (about 4 mg a count at full resolution).
#include "adxl345.h"
#include "chip.h"
#include "form.h"
#include "i2cm.h"
#include "mrt.h"
#include "uart.h"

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

  i2cmSetup();
  aclSetup();
  uartSetup();
  mrtSetup();

  uartPuts("ADXL345 ID:");
  uartPuts(formHex(aclRead(ACL_RES_DEVID), 2));
  uartPuts("\r\n");

  for (;;) {
    int16_t x, y, z;
    aclReadAxis(&x, &y, &z);
    uartPuts("X:");
    uartPuts(formDec(x, 4, 0));
    uartPuts(", Y:");
    uartPuts(formDec(y, 4, 0));
    uartPuts(", Z:");
    uartPuts(formDec(z, 4, 0));
    uartPuts("\r\n");
    mrtWait(MRT_MS(1000));
  }
}
