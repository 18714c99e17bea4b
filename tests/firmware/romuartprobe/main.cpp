// romuartprobe: every entry of the boot ROM's USART driver, called directly, on the serialdemo
// pins at 9600 8N1. The test types each line only once `stage` says the probe waits for it.
//
//   setup:   memSize, version; nullMem / badBase are 1 when uart_setup refused null memory and
//            a base that is no USART; badMode is put_line's result for transfer mode 7.
//   send:    put_line polled: "abc" with size 2 in mode 0, "x\0yz" in mode 1, "y" in mode 2,
//            "z" with size 5 in mode 3; the terminal should read "abx\r\ny\nz".
//   stage 1..4: polled get_line into lines[stage - 1]: LF mode, CR LF mode, 4 characters in
//            buffer mode, NUL mode; each line's callback leaves result and count in
//            lineResult[] and lineCount[], the entry's own result in lineReturn[].
//   stage 5: under interrupt: get_line in LF mode and put_line "int" in CR LF mode, both with
//            callbacks (rxResult/rxCount, txResult/txCount; irqDone bits 1 rx, 2 tx); a
//            second put_line while the first moves returns busyResult.
//   stage 6: uart_init again with frame errors enabled; a polled LF line gets a character
//            with a framing error: errorReturn is get_line's result.
//   stage 7: done.
#include "chip.h"

volatile uint32_t stage;
volatile uint32_t memSize, version, nullMem, badBase, badMode;
uint8_t lines[4][8];
volatile uint32_t lineResult[4], lineCount[4], lineReturn[4];
volatile uint32_t rxResult, rxCount, txResult, txCount, irqDone, busyResult;
volatile uint32_t errorReturn;
uint8_t irqLine[8];

namespace {
uint32_t mem[16];
UART_HANDLE_T handle;
uint32_t current;  // the line the polled callback belongs to

void onLine(uint32_t err, uint32_t n) {
  lineResult[current] = err;
  lineCount[current] = n;
}
void onRx(uint32_t err, uint32_t n) {
  rxResult = err;
  rxCount = n;
  irqDone = irqDone | 1;
}
void onTx(uint32_t err, uint32_t n) {
  txResult = err;
  txCount = n;
  irqDone = irqDone | 2;
}

UART_PARAM_T param(uint8_t* buf, uint32_t size, uint16_t transfer, uint16_t driver, UART_CALLBK_T cb) {
  UART_PARAM_T p;
  p.buffer = buf;
  p.size = size;
  p.transfer_mode = transfer;
  p.driver_mode = driver;
  p.callback_func_pt = cb;
  return p;
}

uint32_t init(uint16_t errors) {
  UART_CONFIG_T c;
  c.sys_clk_in_hz = SystemCoreClock;
  c.baudrate_in_hz = 9600;
  c.config = UART_CONFIG_DATA_LEN_8 | UART_CONFIG_PARITY_NONE | UART_CONFIG_STOP_BITS_1;
  c.sync_mod = 0;
  c.error_en = errors;
  return LPC_ROM_API->pUARTD->uart_init(handle, &c);
}

void send(const char* s, uint32_t size, uint16_t mode) {
  UART_PARAM_T p = param(reinterpret_cast<uint8_t*>(const_cast<char*>(s)), size, mode, DRIVER_MODE_POLLING, nullptr);
  LPC_ROM_API->pUARTD->uart_put_line(handle, &p);
}
}  // namespace

extern "C" void UART0_IRQHandler() { LPC_ROM_API->pUARTD->uart_isr(handle); }

int main() {
  SystemCoreClockUpdate();
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_MovablePinAssign(SWM_U0_TXD_O, 4);
  Chip_SWM_MovablePinAssign(SWM_U0_RXD_I, 0);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_Clock_SetUARTClockDiv(LPC_SYSCTL->SYSAHBCLKDIV);  // the USART at the system clock
  Chip_UART_Init(LPC_USART0);

  const UARTD_API_T* const rom = LPC_ROM_API->pUARTD;
  memSize = rom->uart_get_mem_size();
  version = rom->uart_get_firmware_version();
  nullMem = rom->uart_setup(LPC_USART0_BASE, nullptr) == nullptr;
  badBase = rom->uart_setup(LPC_SPI0_BASE, reinterpret_cast<uint8_t*>(mem)) == nullptr;
  handle = rom->uart_setup(LPC_USART0_BASE, reinterpret_cast<uint8_t*>(mem));
  const uint32_t mult = init(0);
  if (mult != 0) {
    LPC_SYSCTL->UARTFRGDIV = 0xFF;
    LPC_SYSCTL->UARTFRGMULT = mult;
  }
  UART_PARAM_T bad = param(lines[0], 1, 7, DRIVER_MODE_POLLING, nullptr);
  badMode = rom->uart_put_line(handle, &bad);

  send("abc", 2, TX_MODE_BUF_EMPTY);
  send("x\0yz", 4, TX_MODE_SZERO_SEND_CRLF);
  send("y", 1, TX_MODE_SZERO_SEND_LF);
  send("z", 5, TX_MODE_SZERO);

  const uint16_t modes[4] = {RX_MODE_LF_RECVD, RX_MODE_CRLF_RECVD, RX_MODE_BUF_FULL, RX_MODE_NULL_RECVD};
  const uint32_t sizes[4] = {8, 8, 4, 8};
  for (uint32_t i = 0; i < 4; ++i) {
    current = i;
    UART_PARAM_T p = param(lines[i], sizes[i], modes[i], DRIVER_MODE_POLLING, onLine);
    stage = i + 1;
    lineReturn[i] = rom->uart_get_line(handle, &p);
  }

  // Both directions under interrupt at once.
  NVIC_EnableIRQ(UART0_IRQn);
  UART_PARAM_T rx = param(irqLine, sizeof(irqLine), RX_MODE_LF_RECVD, DRIVER_MODE_INTERRUPT, onRx);
  UART_PARAM_T tx = param(reinterpret_cast<uint8_t*>(const_cast<char*>("int")), 3, TX_MODE_SZERO_SEND_CRLF,
                          DRIVER_MODE_INTERRUPT, onTx);
  rom->uart_get_line(handle, &rx);
  rom->uart_put_line(handle, &tx);
  busyResult = rom->uart_put_line(handle, &tx);
  stage = 5;
  while (irqDone != 3) __WFI();

  init(UART_ERR_EN_FRAME | UART_ERR_EN_OVERRUN);
  UART_PARAM_T e = param(lines[0], sizeof(lines[0]), RX_MODE_LF_RECVD, DRIVER_MODE_POLLING, nullptr);
  stage = 6;
  errorReturn = rom->uart_get_line(handle, &e);
  stage = 7;
  for (;;) __WFI();
}
