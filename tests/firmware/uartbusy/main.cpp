// uartbusy: the console's failure path, on the serialdemo pins. After uartSetup (and, with
// PROBE_HANDLER, uartSetupErr before it) the probe starts a line under interrupt through the
// ROM itself; no UART interrupt is enabled, so that line never ends and the ROM's transmitter
// stays busy. uartPuts("x") is then refused by the ROM. The handler counts its calls in
// errCalls; step is 1 just before that uartPuts and 2 once it has returned.
#include "chip.h"
#include "uart.h"

volatile uint32_t step;
volatile uint32_t errCalls;

namespace {
[[maybe_unused]] void failed() { errCalls = errCalls + 1; }
char held[] = "held";
}  // namespace

int main() {
  SystemCoreClockUpdate();
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_MovablePinAssign(SWM_U0_TXD_O, 4);
  Chip_SWM_MovablePinAssign(SWM_U0_RXD_I, 0);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

#ifdef PROBE_HANDLER
  uartSetupErr(failed);
#endif
  uartSetup();

  UART_PARAM_T line;
  line.buffer = reinterpret_cast<uint8_t*>(held);
  line.size = sizeof held - 1;
  line.transfer_mode = TX_MODE_SZERO;
  line.driver_mode = DRIVER_MODE_INTERRUPT;
  line.callback_func_pt = nullptr;
  line.dma_req_func_pt = nullptr;
  LPC_ROM_API->pUARTD->uart_put_line(uartHandle, &line);

  step = 1;
  uartPuts("x");
  step = 2;
  for (;;) __WFI();
}
