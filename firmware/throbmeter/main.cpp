// throbmeter: the beat counter on the console. Every rate is printed as a line ("Beat: 72") on
// the UART at 9600 baud (TXD on PIO0_4, RXD on PIO0_0, which the image never reads).
#include "chip.h"
#include "form.h"
#include "mrt.h"
#include "throbmeter.h"
#include "uart.h"

// The last rate in beats per minute, or -1 when there is nothing new to print.
volatile int beat = -1;

bool throbBeat(uint32_t rate) {
  beat = int(rate);
  return true;
}

int main() {
  SystemCoreClockUpdate();

  throbPins();
  Chip_SWM_MovablePinAssign(SWM_U0_TXD_O, 4);
  Chip_SWM_MovablePinAssign(SWM_U0_RXD_I, 0);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  throbSetup();
  mrtSetup();
  uartSetup();
  throbComparator();

  for (;;) {
    __WFI();
    if (beat >= 1) {
      uartPuts("Beat: ");
      uartPuts(formItoa(beat));
      uartPuts("\r\n");
      beat = -1;
    }
  }
}
