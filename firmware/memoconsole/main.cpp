// memoconsole: writes 16 bytes into a serial EEPROM (each byte its own address), reads them
// back, prints every step on the console a second apart, then sleeps. The operator compares the
// two lists.
#include "chip.h"
#include "form.h"
#include "i2cm.h"
#include "m24.h"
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

  uartSetup();
  mrtSetup();
  i2cmSetup();

  uartPuts("EEPRM Write.\r\n");
  for (uint16_t adrs = 0; adrs < 16; ++adrs) {
    m24Write(adrs, uint8_t(adrs));
    uartPuts("Address:");
    uartPuts(formHex(adrs, 4));
    uartPuts(", Write:");
    uartPuts(formHex(adrs, 2));
    uartPuts("\r\n");
    mrtWait(MRT_MS(1000));
  }

  uartPuts("\r\nEEPRM Read.\r\n");
  for (uint16_t adrs = 0; adrs < 16; ++adrs) {
    const uint8_t data = m24Read(adrs);
    uartPuts("Address:");
    uartPuts(formHex(adrs, 4));
    uartPuts(", Read:");
    uartPuts(formHex(data, 2));
    uartPuts("\r\n");
    mrtWait(MRT_MS(1000));
  }

  uartPuts("\r\nThat's all.\r\n");
  for (;;) __WFI();
}
