// Console on USART0 through the boot ROM's USART driver.
#include "uart.h"

UART_HANDLE_T uartHandle;
uint32_t uartMem[16];
void (*uartError)();

namespace {

// A driver failure: the installed handler, or stop here.
void uartFail() {
  if (uartError == nullptr) {
    for (;;) {
    }
  }
  uartError();
}

}  // namespace

void uartSetup() {
  // The USART's clock divides the main clock; dividing it as the system clock is divided runs
  // the USART at the system clock, the very clock handed to the ROM below. Whether the ROM takes
  // sys_clk_in_hz as the system clock or as the USART's own clock, the rate then comes out the
  // same; with UARTCLKDIV at 1 the second reading would give twice the rate.
  Chip_Clock_SetUARTClockDiv(LPC_SYSCTL->SYSAHBCLKDIV);
  Chip_UART_Init(LPC_USART0);
  const UARTD_API_T* const rom = LPC_ROM_API->pUARTD;
  uartHandle = rom->uart_setup(LPC_USART0_BASE, reinterpret_cast<uint8_t*>(uartMem));
  if (uartHandle == nullptr) {
    // Everything after this needs a handle: a handler that returns leaves the console unset.
    uartFail();
    return;
  }
  UART_CONFIG_T config;
  config.sys_clk_in_hz = SystemCoreClock;
  config.baudrate_in_hz = 9600;
  config.config = UART_CONFIG_DATA_LEN_8 | UART_CONFIG_PARITY_NONE | UART_CONFIG_STOP_BITS_1;
  config.sync_mod = 0;  // asynchronous
  config.error_en = 0;  // no error reporting
  // A non-zero result is the multiplier of the fractional divider, which counts in 256ths only
  // with UARTFRGDIV at 0xFF; zero means BRG alone gives the rate.
  const uint32_t mult = rom->uart_init(uartHandle, &config);
  if (mult != 0) {
    LPC_SYSCTL->UARTFRGDIV = 0xFF;
    LPC_SYSCTL->UARTFRGMULT = mult & 0xFF;
  }
}

void uartSetupErr(void (*handler)()) { uartError = handler; }

uint8_t uartGetch() { return LPC_ROM_API->pUARTD->uart_get_char(uartHandle); }

void uartPutch(uint8_t c) { LPC_ROM_API->pUARTD->uart_put_char(uartHandle, c); }

void uartPuts(const char* s) {
  uint32_t n = 0;
  while (s[n] != '\0') ++n;
  UART_PARAM_T param;
  param.buffer = reinterpret_cast<uint8_t*>(const_cast<char*>(s));
  param.size = n;
  param.transfer_mode = TX_MODE_SZERO;  // up to the NUL, no line end added
  param.driver_mode = DRIVER_MODE_POLLING;
  param.callback_func_pt = nullptr;
  if (LPC_ROM_API->pUARTD->uart_put_line(uartHandle, &param) != LPC_OK) uartFail();
}
