// uartclockprobe: what the boot ROM's uart_init makes of sys_clk_in_hz. In the 30 MHz build
// (main clock 60 MHz, SYSAHBCLKDIV 2) it asks for 9600 baud at SystemCoreClock twice and sends
// 'U' (0x55: ten alternating bits) after each: first with UARTCLKDIV = SYSAHBCLKDIV, the USART
// at the clock it named, then with UARTCLKDIV = 1, the USART at twice that. sent counts the
// characters that have left the transmitter.
#include "chip.h"

volatile uint32_t sent;

namespace {
uint32_t mem[16];

void sendU(uint32_t uartDiv) {
  Chip_Clock_SetUARTClockDiv(uartDiv);
  Chip_UART_Init(LPC_USART0);
  const UARTD_API_T* const rom = LPC_ROM_API->pUARTD;
  UART_HANDLE_T h = rom->uart_setup(LPC_USART0_BASE, reinterpret_cast<uint8_t*>(mem));
  UART_CONFIG_T c;
  c.sys_clk_in_hz = SystemCoreClock;
  c.baudrate_in_hz = 9600;
  c.config = UART_CONFIG_DATA_LEN_8 | UART_CONFIG_PARITY_NONE | UART_CONFIG_STOP_BITS_1;
  c.sync_mod = 0;
  c.error_en = 0;
  const uint32_t mult = rom->uart_init(h, &c);
  LPC_SYSCTL->UARTFRGDIV = 0xFF;
  LPC_SYSCTL->UARTFRGMULT = mult;
  rom->uart_put_char(h, 'U');
  while (!(LPC_USART0->STAT & UART_STAT_TXIDLE)) {
  }
  sent = sent + 1;
}
}  // namespace

int main() {
  SystemCoreClockUpdate();
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_MovablePinAssign(SWM_U0_TXD_O, 4);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);
  sendU(LPC_SYSCTL->SYSAHBCLKDIV);
  sendU(1);
  for (;;) __WFI();
}
