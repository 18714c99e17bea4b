// USART driver: set-up, baud-rate dividers, polled characters and lines, and interrupt-driven
// lines moved by uart_isr. Its only state is the caller's handle memory.
//
// Where the published interface leaves the behaviour open, this driver does the following:
//  - uart_setup returns null for null or unaligned memory and for a base that is no USART.
//  - uart_init takes sys_clk_in_hz at face value as the USART's input clock (U_PCLK, the main
//    clock through UARTCLKDIV) and looks at no clock register; a caller whose UARTCLKDIV does
//    not make U_PCLK equal to the value it passes gets a rate off by their ratio (a clock of 0 or
//    a baud rate of 0 leave BRG at 0 and return 0). In asynchronous mode it picks the BRG
//    divider and the fractional multiplier (FRG_out = U_PCLK / (1 + MULT / 256)) whose baud rate
//    is nearest to the asked one, the smallest multiplier among equals; in synchronous mode
//    (sync_mod bit 0; bit 1 master, bit 2 sampling on the falling edge) BRG alone divides U_PCLK
//    to the bit rate. It writes CFG and BRG with the USART disabled, enables it again and
//    returns the multiplier (0 = no fractional divider needed).
//  - error_en selects the receive errors (overrun, frame, parity, noise) that end a line being
//    received; an underrun, a synchronous-slave condition, is not reported. Flags left from
//    before a receive starts are cleared, not reported.
//  - A line ends after `size` characters in every mode. Sending in the NUL modes stops at the
//    NUL (not sent), then adds CR LF or LF as the mode says. Receiving keeps every character,
//    the ending CR LF, LF or NUL included.
//  - The callback, when set, ends every line, polled ones too: the result and the number of
//    characters taken from or stored into the buffer (an added line end is not counted).
//  - The line entries refuse a mode they do not have (ERR_UART_PARAM) and a second line in the
//    same direction while one moves under interrupt (ERR_UART_TXD_BUSY, ERR_UART_RXD_BUSY).
//  - uart_get_char and uart_put_char wait for the receiver and the transmitter without limit
//    and report nothing; uart_get_firmware_version returns 0x0101.
#include "uart.h"

#include "uart_8xx.h"

namespace {

constexpr uint32_t kErrorFlags =
    UART_STAT_OVERRUNINT | UART_STAT_FRAMERRINT | UART_STAT_PARITYERRINT | (1u << 15);  // RXNOISEINT
constexpr uint32_t kCfgSyncEn = 1u << 11, kCfgClkPol = 1u << 12, kCfgSyncMst = 1u << 14;

// One line in one direction.
struct Line {
  uint8_t* buffer;
  uint32_t size;
  uint32_t count;  // characters taken from or stored into the buffer
  UART_CALLBK_T callback;
  uint16_t mode;
  uint8_t active;  // moving under interrupt
  uint8_t tail;    // send: line-end characters still to add (2 = CR LF, 1 = LF)
};

// The handle memory.
struct Driver {
  LPC_USART_T* usart;
  uint32_t errors;  // STAT error flags that end a received line
  Line tx, rx;
};
static_assert(sizeof(Driver) <= 64, "the caller gives 64 bytes");

Driver* driver(UART_HANDLE_T h) { return static_cast<Driver*>(h); }

uint32_t get_mem_size() { return sizeof(Driver); }

UART_HANDLE_T setup(uint32_t base, uint8_t* ram) {
  if (ram == nullptr || (reinterpret_cast<uintptr_t>(ram) & 3) != 0) return nullptr;
  if (base != LPC_USART0_BASE && base != LPC_USART1_BASE && base != LPC_USART2_BASE) return nullptr;
  Driver* d = reinterpret_cast<Driver*>(ram);
  uint32_t* words = reinterpret_cast<uint32_t*>(ram);
  for (uint32_t i = 0; i < sizeof(Driver) / 4; ++i) words[i] = 0;
  d->usart = reinterpret_cast<LPC_USART_T*>(base);
  return d;
}

// The asynchronous dividers for `baud` at `pclk`: the BRG divide b (BRGVAL + 1) and the
// fractional divide q / 256 (q = 256 + MULT) with pclk / (16 * b * q / 256) nearest to baud.
// Works in 1/256 steps of the whole divide, t = pclk * 16 / baud = b * q.
uint32_t asyncDividers(uint32_t pclk, uint32_t baud, uint32_t& brgval) {
  const uint32_t num = pclk * 16;
  const uint32_t t = num / baud;
  uint32_t bmax = t / 256, bmin = (t + 510) / 511;
  if (bmax > 0x10000) bmax = 0x10000;
  if (bmin < 1) bmin = 1;
  if (bmax < bmin) {  // faster than the undivided clock can go: run as fast as it does
    brgval = 0;
    return 0;
  }
  uint32_t bestB = bmax, bestQ = 256, bestErr = 0xFFFFFFFF;
  // From the largest BRG divide down, so that the first of equal answers has the smallest MULT.
  for (uint32_t b = bmax; b >= bmin; --b) {
    uint32_t q = (t + b / 2) / b;
    if (q < 256) q = 256;
    if (q > 511) q = 511;
    const uint32_t got = q * b * baud;  // num when the rate is exact
    const uint32_t err = got > num ? got - num : num - got;
    if (err < bestErr) {
      bestErr = err;
      bestB = b;
      bestQ = q;
      if (err == 0) break;
    }
  }
  brgval = bestB - 1;
  return bestQ - 256;
}

uint32_t init(UART_HANDLE_T h, UART_CONFIG_T* set) {
  Driver* d = driver(h);
  LPC_USART_T* const u = d->usart;
  d->errors = 0;
  if (set->error_en & UART_ERR_EN_OVERRUN) d->errors |= UART_STAT_OVERRUNINT;
  if (set->error_en & UART_ERR_EN_FRAME) d->errors |= UART_STAT_FRAMERRINT;
  if (set->error_en & UART_ERR_EN_PARITY) d->errors |= UART_STAT_PARITYERRINT;
  if (set->error_en & UART_ERR_EN_NOISE) d->errors |= 1u << 15;

  const uint32_t pclk = set->sys_clk_in_hz;
  const uint32_t baud = set->baudrate_in_hz;
  const bool sync = set->sync_mod & 1;

  uint32_t brgval = 0, mult = 0;
  if (pclk != 0 && baud != 0) {
    if (sync) {
      const uint32_t b = pclk / baud;
      brgval = b > 0x10000 ? 0xFFFF : b > 0 ? b - 1 : 0;
    } else {
      mult = asyncDividers(pclk, baud, brgval);
    }
  }

  uint32_t cfg = UART_CFG_ENABLE | ((set->config & 0x1Fu) << 2);
  if (sync) {
    cfg |= kCfgSyncEn;
    if (set->sync_mod & 2) cfg |= kCfgSyncMst;
    if (set->sync_mod & 4) cfg |= kCfgClkPol;
  }
  // The divider changes only while the USART is disabled.
  u->CFG = 0;
  u->BRG = brgval;
  u->STAT = kErrorFlags;
  u->CFG = cfg;
  return mult;
}

uint8_t get_char(UART_HANDLE_T h) {
  LPC_USART_T* const u = driver(h)->usart;
  while (!(u->STAT & UART_STAT_RXRDY)) {
  }
  return static_cast<uint8_t>(u->RXDAT);
}

void put_char(UART_HANDLE_T h, uint8_t data) {
  LPC_USART_T* const u = driver(h)->usart;
  while (!(u->STAT & UART_STAT_TXRDY)) {
  }
  u->TXDAT = data;
}

bool badParam(const UART_PARAM_T* p) {
  return p == nullptr || (p->buffer == nullptr && p->size != 0) || p->transfer_mode > TX_MODE_SZERO ||
         p->driver_mode > DRIVER_MODE_INTERRUPT;
}

void start(Line& l, const UART_PARAM_T* p) {
  l.buffer = p->buffer;
  l.size = p->size;
  l.count = 0;
  l.callback = p->callback_func_pt;
  l.mode = p->transfer_mode;
  l.tail = p->transfer_mode == TX_MODE_SZERO_SEND_CRLF ? 2 : p->transfer_mode == TX_MODE_SZERO_SEND_LF ? 1 : 0;
}

void finish(Line& l, ErrorCode_t result) {
  l.active = 0;
  if (l.callback) l.callback(result, l.count);
}

// The next character of a line being sent, -1 when it is complete.
int nextTx(Line& l) {
  if (l.count < l.size) {
    const uint8_t c = l.buffer[l.count];
    if (c != 0 || l.mode == TX_MODE_BUF_EMPTY) {
      ++l.count;
      return c;
    }
    l.size = l.count;  // the NUL ends the text
  }
  if (l.tail == 2) {
    l.tail = 1;
    return '\r';
  }
  if (l.tail == 1) {
    l.tail = 0;
    return '\n';
  }
  return -1;
}

// Stores a received character; true when it ends the line.
bool storeRx(Line& l, uint8_t c) {
  const uint8_t before = l.count ? l.buffer[l.count - 1] : 0;
  l.buffer[l.count++] = c;
  if (l.count >= l.size) return true;
  switch (l.mode) {
    case RX_MODE_CRLF_RECVD:
      return c == '\n' && before == '\r' && l.count >= 2;
    case RX_MODE_LF_RECVD:
      return c == '\n';
    case RX_MODE_NULL_RECVD:
      return c == 0;
    default:
      return false;
  }
}

ErrorCode_t put_line(UART_HANDLE_T h, UART_PARAM_T* p) {
  Driver* d = driver(h);
  if (badParam(p)) return ERR_UART_PARAM;
  if (d->tx.active) return ERR_UART_TXD_BUSY;
  start(d->tx, p);
  if (p->driver_mode == DRIVER_MODE_INTERRUPT) {
    d->tx.active = 1;
    d->usart->INTENSET = UART_STAT_TXRDY;  // uart_isr sends from here on
    return LPC_OK;
  }
  for (int c; (c = nextTx(d->tx)) >= 0;) put_char(h, static_cast<uint8_t>(c));
  finish(d->tx, LPC_OK);
  return LPC_OK;
}

ErrorCode_t get_line(UART_HANDLE_T h, UART_PARAM_T* p) {
  Driver* d = driver(h);
  LPC_USART_T* const u = d->usart;
  if (badParam(p)) return ERR_UART_PARAM;
  if (d->rx.active) return ERR_UART_RXD_BUSY;
  start(d->rx, p);
  u->STAT = d->errors;  // errors from before this line are not its own
  if (d->rx.size == 0) {
    finish(d->rx, LPC_OK);
    return LPC_OK;
  }
  if (p->driver_mode == DRIVER_MODE_INTERRUPT) {
    d->rx.active = 1;
    u->INTENSET = UART_STAT_RXRDY | d->errors;
    return LPC_OK;
  }
  for (;;) {
    uint32_t stat;
    while (!((stat = u->STAT) & (UART_STAT_RXRDY | d->errors))) {
    }
    if (stat & d->errors) {
      u->STAT = stat & d->errors;
      finish(d->rx, ERR_UART_OVERRUN_FRAME_PARITY_NOISE);
      return ERR_UART_OVERRUN_FRAME_PARITY_NOISE;
    }
    if (storeRx(d->rx, static_cast<uint8_t>(u->RXDAT))) break;
  }
  finish(d->rx, LPC_OK);
  return LPC_OK;
}

void isr(UART_HANDLE_T h) {
  Driver* d = driver(h);
  LPC_USART_T* const u = d->usart;
  const uint32_t stat = u->STAT;
  if (d->rx.active) {
    if (stat & d->errors) {
      u->STAT = stat & d->errors;
      u->INTENCLR = UART_STAT_RXRDY | d->errors;
      finish(d->rx, ERR_UART_OVERRUN_FRAME_PARITY_NOISE);
    } else if (stat & UART_STAT_RXRDY) {
      if (storeRx(d->rx, static_cast<uint8_t>(u->RXDAT))) {
        u->INTENCLR = UART_STAT_RXRDY | d->errors;
        finish(d->rx, LPC_OK);
      }
    }
  }
  if (d->tx.active && (stat & UART_STAT_TXRDY)) {
    const int c = nextTx(d->tx);
    if (c >= 0) {
      u->TXDAT = static_cast<uint32_t>(c);
    } else {
      u->INTENCLR = UART_STAT_TXRDY;
      finish(d->tx, LPC_OK);
    }
  }
}

uint32_t get_firmware_version() { return 0x0101; }

}  // namespace

// Slot order of the published API.
extern "C" const UARTD_API_T rom_uart_api = {
    &get_mem_size, &setup, &init, &get_char, &put_char, &get_line, &put_line, &isr, &get_firmware_version,
};
