// serialdemo: one example of each number format on the console, then every key echoed back
// unchanged.
#include "chip.h"
#include "form.h"
#include "uart.h"

int main() {
  SystemCoreClockUpdate();

  // U0_TXD on PIO0_4, U0_RXD on PIO0_0.
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_MovablePinAssign(SWM_U0_TXD_O, 4);
  Chip_SWM_MovablePinAssign(SWM_U0_RXD_I, 0);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  uartSetup();

  uartPuts("Formatting examples.\r\n");
  uartPuts(formItoa(-123456));
  uartPuts("\r\n");
  uartPuts(formDec(123456, 4, 2));
  uartPuts("\r\n");
  uartPuts(formFloat(-123.45f, 4, 1));
  uartPuts("\r\n");
  uartPuts(formHex(0xABCD, 4));
  uartPuts("\r\n\r\n");
  uartPuts("Key in and echo.\r\n");

  // Nothing translated: a carriage return comes back as a carriage return only.
  for (;;) uartPutch(uartGetch());
}
