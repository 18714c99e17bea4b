// uartprobe: the console module at the clock of its build, on the serialdemo pins.
//
// After uartSetup it leaves what the fractional divider reads in frgDiv and frgMult, USART0's
// BRG in brg, and in romMult what the ROM's uart_init returns when asked again with the same
// record. It then sends "A", an empty string, "\r\n" and "B" with uartPuts (putsDone = 1 after
// the last), and echoes keys with uartGetch and uartPutch: keys counts them, lastKey is the
// latest, and inGetch is 1 while it waits in uartGetch.
#include "chip.h"
#include "uart.h"

volatile uint32_t frgDiv, frgMult, brg, romMult;
volatile uint32_t putsDone;
volatile uint32_t keys, lastKey, inGetch;

int main() {
  SystemCoreClockUpdate();
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_MovablePinAssign(SWM_U0_TXD_O, 4);
  Chip_SWM_MovablePinAssign(SWM_U0_RXD_I, 0);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  uartSetup();
  frgDiv = LPC_SYSCTL->UARTFRGDIV;
  frgMult = LPC_SYSCTL->UARTFRGMULT;
  brg = LPC_USART0->BRG;
  UART_CONFIG_T config;
  config.sys_clk_in_hz = SystemCoreClock;
  config.baudrate_in_hz = 9600;
  config.config = UART_CONFIG_DATA_LEN_8;
  config.sync_mod = 0;
  config.error_en = 0;
  romMult = LPC_ROM_API->pUARTD->uart_init(uartHandle, &config);

  uartPuts("A");
  uartPuts("");
  uartPuts("\r\n");
  uartPuts("B");
  putsDone = 1;

  for (;;) {
    inGetch = 1;
    const uint8_t c = uartGetch();
    inGetch = 0;
    lastKey = c;
    keys = keys + 1;
    uartPutch(c);
  }
}
