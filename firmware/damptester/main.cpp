// damptester: drives the humidity node's register window at bus address 0x24 and prints what it
// finds. Every 2 s it writes the next range (0, 1, 2, 0, ...), lets the node finish a whole
// one-second gate in it, reads the frequency back and prints the pair.
#include "chip.h"
#include "form.h"
#include "i2cm.h"
#include "mrt.h"
#include "uart.h"

namespace {
constexpr uint8_t NODE_ADRS = 0x24 << 1;  // dampnode, as its address byte
}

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
  uartSetup();
  mrtSetup();

  uartPuts("dampnode write/read details.\r\n");
  uint8_t lange = 0;
  uint8_t i2cbuf[5];
  i2cbuf[0] = NODE_ADRS;
  for (;;) {
    i2cbuf[1] = lange;
    i2cmTx(i2cbuf, 2);
    // The node switches at once, but its value covers a whole gate only from the second
    // gate boundary on.
    mrtWait(MRT_MS(2000));
    i2cmRx(i2cbuf, 5);
    const uint32_t freq = uint32_t(i2cbuf[1]) << 24 | uint32_t(i2cbuf[2]) << 16 | uint32_t(i2cbuf[3]) << 8 | i2cbuf[4];
    uartPuts("Lange=");
    uartPuts(formItoa(lange));
    uartPuts(", Freq=");
    uartPuts(formItoa(int(freq)));
    uartPuts("\r\n");
    lange = lange == 2 ? 0 : lange + 1;
  }
}
