// The serial ISP: flash programming over USART0 (RXD PIO0_0, TXD PIO0_4) from the 12 MHz IRC,
// in the line protocol of the LPC8xx boot ROM that PC programmers such as lpc21isp speak.
//
//   host: ?                 ROM: Synchronized       (the '?' sets the baud rate)
//   host: Synchronized      ROM: (echo) OK
//   host: 12000             ROM: (echo) OK          (the crystal in kHz; the IRC is used)
//   then one command a line, each answered by a return code line, some with data after it.
//
// Echo is on until "A 0". "W" and "R" move raw binary bytes, as the LPC8xx ROM does (no
// uuencoding). Flash is written through the flash controller's programming port, one 64-byte
// page at a time, and only into sectors made ready by "P" and after "U 23130".
//
// Code read protection (the word at 0x2FC) restricts the commands as the user manual lists:
// CRP1 no R or M, W only above 0x10000300, no C into sector 0, sector 0 erased only with all
// sectors; CRP2 and CRP3 no R, W, C, M or G, and erasing only all sectors.
//
// The ISP keeps its state on its stack, below the RAM that programmers download into (from
// 0x10000270 up), as the real ROM does.
#include <cstdint>

#include "isp.h"

#include <cstddef>

#include "chip.h"

#include "flash.h"

namespace {

using namespace rom;

volatile uint8_t& reg8(uint32_t addr) { return *reinterpret_cast<volatile uint8_t*>(addr); }

// The registers the ISP works with, by the chip layer's names.
constexpr uint32_t PRESETCTRL = LPC_SYSCTL_BASE + offsetof(LPC_SYSCTL_T, PRESETCTRL),
                   SYSAHBCLKCTRL = LPC_SYSCTL_BASE + offsetof(LPC_SYSCTL_T, SYSAHBCLKCTRL),
                   UARTCLKDIV = LPC_SYSCTL_BASE + offsetof(LPC_SYSCTL_T, UARTCLKDIV),
                   UARTFRGDIV = LPC_SYSCTL_BASE + offsetof(LPC_SYSCTL_T, UARTFRGDIV),
                   UARTFRGMULT = LPC_SYSCTL_BASE + offsetof(LPC_SYSCTL_T, UARTFRGMULT);
constexpr uint32_t CLK_SWM = 1u << 7, CLK_UART0 = 1u << 14, RST_UARTFRG = 1u << 2, RST_UART0 = 1u << 3;
// Switch matrix: PINASSIGN0 U0_TXD_O in bits 7:0, U0_RXD_I in 15:8.
constexpr uint32_t PINASSIGN0 = LPC_SWM_BASE + offsetof(LPC_SWM_T, PINASSIGN);
// USART0
constexpr uint32_t U0 = LPC_USART0_BASE;
constexpr uint32_t U_CFG = U0 + offsetof(LPC_USART_T, CFG), U_STAT = U0 + offsetof(LPC_USART_T, STAT),
                   U_RXDAT = U0 + offsetof(LPC_USART_T, RXDAT), U_TXDAT = U0 + offsetof(LPC_USART_T, TXDAT),
                   U_BRG = U0 + offsetof(LPC_USART_T, BRG);
constexpr uint32_t STAT_RXRDY = 1u << 0, STAT_TXRDY = 1u << 2, STAT_TXIDLE = 1u << 3;
constexpr uint32_t CFG_ENABLE = 1u << 0, CFG_8BIT = 1u << 2, CFG_STOP2 = 1u << 6;
// GPIO byte pin register of PIO0_0; pin interrupt 0; NVIC; SysTick
constexpr uint32_t GPIO_B0 = LPC_GPIO_PORT_BASE + offsetof(LPC_GPIO_T, B);
constexpr uint32_t PINT_SIENF = LPC_PININT_BASE + offsetof(LPC_PININT_T, SIENF),
                   PINT_CIENF = LPC_PININT_BASE + offsetof(LPC_PININT_T, CIENF),
                   PINT_IST = LPC_PININT_BASE + offsetof(LPC_PININT_T, IST);
constexpr uint32_t NVIC_ISER = NVIC_BASE + offsetof(CORE_NVIC_T, ISER), NVIC_ICER = NVIC_BASE + offsetof(CORE_NVIC_T, ICER),
                   NVIC_ISPR = NVIC_BASE + offsetof(CORE_NVIC_T, ISPR), NVIC_ICPR = NVIC_BASE + offsetof(CORE_NVIC_T, ICPR);
constexpr uint32_t PININT0_BIT = 1u << 24;
constexpr uint32_t SYST_CSR = SysTick_BASE + offsetof(CORE_SYSTICK_T, CTRL), SYST_RVR = SysTick_BASE + offsetof(CORE_SYSTICK_T, LOAD),
                   SYST_CVR = SysTick_BASE + offsetof(CORE_SYSTICK_T, VAL);
constexpr uint32_t kIrcHz = 12000000;
constexpr uint32_t kCrp1RamFloor = 0x10000300;
constexpr uint32_t kUnlockCode = 23130;

enum Rc : uint32_t {
  CMD_SUCCESS = 0,
  INVALID_COMMAND = 1,
  SRC_ADDR_ERROR = 2,
  DST_ADDR_ERROR = 3,
  SRC_ADDR_NOT_MAPPED = 4,
  DST_ADDR_NOT_MAPPED = 5,
  COUNT_ERROR = 6,
  INVALID_SECTOR = 7,
  SECTOR_NOT_BLANK = 8,
  SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION = 9,
  COMPARE_ERROR = 10,
  PARAM_ERROR = 12,
  ADDR_ERROR = 13,
  ADDR_NOT_MAPPED = 14,
  CMD_LOCKED = 15,
  INVALID_CODE = 16,
  INVALID_BAUD_RATE = 17,
  INVALID_STOP_BIT = 18,
  CODE_READ_PROTECTION_ENABLED = 19,
};

// ---- The serial line ----------------------------------------------------------------------

void putByte(uint8_t c) {
  while (!(reg(U_STAT) & STAT_TXRDY)) {
  }
  reg(U_TXDAT) = c;
}
void putText(const char* s) {
  while (*s) putByte(static_cast<uint8_t>(*s++));
}
void putNumber(uint32_t v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) putByte(static_cast<uint8_t>(digits[--n]));
  putText("\r\n");
}
uint8_t getByte() {
  while (!(reg(U_STAT) & STAT_RXRDY)) {
  }
  return static_cast<uint8_t>(reg(U_RXDAT));
}
void drain() {
  while (!(reg(U_STAT) & STAT_TXIDLE)) {
  }
}

// BRG and the fractional divider for a bit time of `cycles` / `bits` IRC cycles: 16 samples a
// bit from the IRC divided by 1 + MULT / 256 and by BRG + 1.
void setBitTime(uint32_t cycles, uint32_t bits) {
  uint32_t div = cycles / (16 * bits);  // BRG + 1
  if (div == 0) div = 1;
  uint32_t mult = (256 * cycles + 8 * bits * div) / (16 * bits * div);
  mult = mult > 256 ? mult - 256 : 0;
  if (mult > 255) mult = 255;
  reg(UARTFRGDIV) = 0xFF;
  reg(UARTFRGMULT) = mult;
  reg(U_BRG) = div - 1;
}

// Waits (asleep, interrupts masked) until the NVIC's pending bit `bit` at `ispr` is set: the
// chip idles here until a host talks.
extern "C" void isp_idle(volatile uint32_t* ispr, uint32_t bit);
__asm__(
    ".section .text.isp_idle,\"ax\",%progbits\n"
    ".global isp_idle\n"
    ".type isp_idle, %function\n"
    ".thumb_func\n"
    "isp_idle:\n"
    "  cpsid i\n"
    "1: wfi\n"
    "  ldr r2, [r0]\n"
    "  tst r2, r1\n"
    "  beq 1b\n"
    "  bx lr\n"
    ".size isp_idle, . - isp_idle\n");
void waitForHost() {
  // From reset PINTSEL0 selects PIO0_0 and pin interrupt 0 is edge-sensitive: only the falling
  // edge enable and the NVIC's enable (which lets WFI end) are needed, so that a blank chip is
  // asleep within microseconds of its reset.
  reg(PINT_SIENF) = 1;
  reg(NVIC_ISER) = PININT0_BIT;
  isp_idle(&reg(NVIC_ISPR), PININT0_BIT);
  reg(PINT_CIENF) = 1;
  reg(PINT_IST) = 1;
  reg(NVIC_ICER) = PININT0_BIT;
  reg(NVIC_ICPR) = PININT0_BIT;
}

bool rxd() { return reg8(GPIO_B0) != 0; }
uint32_t now() { return reg(SYST_CVR); }
uint32_t since(uint32_t then) { return (then - reg(SYST_CVR)) & 0xFFFFFF; }

// Auto-baud: measures one '?' (0x3F: start bit, six ones, two zeros, stop bit) on RXD with
// SysTick on the core clock, from the falling edge of the start bit to the rising edge of the
// stop bit: nine bits. A frame whose low, high and low runs are not 1, 6 and 2 bits long is not
// a '?' (or was caught in its middle): the next one is measured. Returns the nine bits' cycles.
uint32_t measureQuestionMark() {
  reg(SYST_RVR) = 0xFFFFFF;
  reg(SYST_CVR) = 0;
  reg(SYST_CSR) = 5;  // core clock, on
  for (;;) {
    while (!rxd()) {
    }
    while (rxd()) {
    }
    const uint32_t t0 = now();
    while (!rxd()) {
    }
    const uint32_t start = since(t0);
    while (rxd()) {
      if (since(t0) > 16 * start + 64) break;
    }
    const uint32_t seven = since(t0);
    while (!rxd()) {
      if (since(t0) > 16 * start + 64) break;
    }
    const uint32_t nine = since(t0);
    const uint32_t high = seven - start, low = nine - seven;
    if (start < 8 || 2 * high < 11 * start || 2 * high > 13 * start || 2 * low < 3 * start || 2 * low > 5 * start)
      continue;
    return nine;
  }
}

void openUart() {
  reg(SYSAHBCLKCTRL) = reg(SYSAHBCLKCTRL) | CLK_SWM | CLK_UART0;
  reg(PRESETCTRL) = reg(PRESETCTRL) & ~(RST_UART0 | RST_UARTFRG);
  reg(PRESETCTRL) = reg(PRESETCTRL) | RST_UART0 | RST_UARTFRG;
  reg(PINASSIGN0) = (reg(PINASSIGN0) & 0xFFFF0000u) | (0u << 8) | 4u;  // RXD PIO0_0, TXD PIO0_4
  reg(UARTCLKDIV) = 1;
  reg(U_CFG) = CFG_8BIT;
}

// ---- Lines --------------------------------------------------------------------------------

constexpr unsigned kLineMax = 64;

struct Isp {
  bool echo = true;
  bool unlocked = false;
  uint32_t prepared = 0;  // sectors made ready for one write or erase
  uint32_t crp = 0;       // 0, 1, 2, 3
  char line[kLineMax + 1];
  unsigned len = 0;
  bool tooLong = false;  // the line had more than kLineMax characters: it is refused whole
  const char* at = nullptr;  // parse position
};

// One line (up to LF; the CR before it dropped); echoed as it comes while echo is on.
void readLine(Isp& s) {
  s.len = 0;
  s.tooLong = false;
  for (;;) {
    uint8_t c = getByte();
    if (s.echo) putByte(c);
    if (c == '\n') break;
    if (c == '\r') continue;
    if (s.len < kLineMax) s.line[s.len++] = static_cast<char>(c);
    else s.tooLong = true;
  }
  s.line[s.len] = 0;
  s.at = s.line;
}

bool equals(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The next decimal number of the line; false when there is none, or when it does not fit 32
// bits (4294967300 is no address 4).
bool number(Isp& s, uint32_t& v) {
  while (*s.at == ' ') ++s.at;
  if (*s.at < '0' || *s.at > '9') return false;
  v = 0;
  while (*s.at >= '0' && *s.at <= '9') {
    const uint32_t d = static_cast<uint32_t>(*s.at++ - '0');
    if (v > (0xFFFFFFFFu - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}
// The next word of the line (a letter such as T in "G 0 T").
char letter(Isp& s) {
  while (*s.at == ' ') ++s.at;
  return *s.at ? *s.at++ : 0;
}
bool atEnd(Isp& s) {
  while (*s.at == ' ') ++s.at;
  return *s.at == 0;
}

// ---- Memory -------------------------------------------------------------------------------

bool sectorsPrepared(const Isp& s, uint32_t first, uint32_t last) {
  for (uint32_t n = first; n <= last; ++n)
    if (!(s.prepared & (1u << n))) return false;
  return true;
}

// ---- Commands -----------------------------------------------------------------------------

uint32_t cmdUnlock(Isp& s) {
  uint32_t code;
  if (!number(s, code) || !atEnd(s)) return PARAM_ERROR;
  if (code != kUnlockCode) return INVALID_CODE;
  s.unlocked = true;
  return CMD_SUCCESS;
}

uint32_t cmdEcho(Isp& s) {
  uint32_t on;
  if (!number(s, on) || on > 1 || !atEnd(s)) return PARAM_ERROR;
  s.echo = on;
  return CMD_SUCCESS;
}

void cmdBaud(Isp& s) {
  uint32_t baud, stop;
  if (!number(s, baud) || !number(s, stop) || !atEnd(s)) return putNumber(PARAM_ERROR);
  // Rates the IRC reaches through the fractional divider within 2 %.
  if (baud < 1200 || baud > 230400) return putNumber(INVALID_BAUD_RATE);
  if (stop != 1 && stop != 2) return putNumber(INVALID_STOP_BIT);
  putNumber(CMD_SUCCESS);
  drain();
  setBitTime(9 * kIrcHz / baud, 9);
  reg(U_CFG) = CFG_ENABLE | CFG_8BIT | (stop == 2 ? CFG_STOP2 : 0);
  (void)s;
}

void cmdWrite(Isp& s) {
  uint32_t a, n;
  if (!number(s, a) || !number(s, n) || !atEnd(s)) return putNumber(PARAM_ERROR);
  if (s.crp >= 2) return putNumber(CODE_READ_PROTECTION_ENABLED);
  if (a & 3) return putNumber(DST_ADDR_ERROR);
  if (!inRam(a, n)) return putNumber(DST_ADDR_NOT_MAPPED);
  if (n & 3) return putNumber(COUNT_ERROR);
  if (s.crp == 1 && a < kCrp1RamFloor) return putNumber(CODE_READ_PROTECTION_ENABLED);
  putNumber(CMD_SUCCESS);
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(a);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t c = getByte();
    p[i] = c;
    if (s.echo) putByte(c);
  }
}

void cmdRead(Isp& s) {
  uint32_t a, n;
  if (!number(s, a) || !number(s, n) || !atEnd(s)) return putNumber(PARAM_ERROR);
  if (s.crp) return putNumber(CODE_READ_PROTECTION_ENABLED);
  if (a & 3) return putNumber(SRC_ADDR_ERROR);
  if (!mapped(a, n)) return putNumber(SRC_ADDR_NOT_MAPPED);
  if (n & 3) return putNumber(COUNT_ERROR);
  putNumber(CMD_SUCCESS);
  const volatile uint8_t* p = bytes(a);
  for (uint32_t i = 0; i < n; ++i) putByte(p[i]);
}

uint32_t sectorRange(Isp& s, uint32_t& first, uint32_t& last) {
  if (!number(s, first) || !number(s, last) || !atEnd(s)) return PARAM_ERROR;
  if (first > last || last >= kSectors) return INVALID_SECTOR;
  return CMD_SUCCESS;
}

uint32_t cmdPrepare(Isp& s) {
  uint32_t first, last;
  if (uint32_t rc = sectorRange(s, first, last)) return rc;
  for (uint32_t n = first; n <= last; ++n) s.prepared |= 1u << n;
  return CMD_SUCCESS;
}

uint32_t cmdErase(Isp& s) {
  uint32_t first, last;
  if (uint32_t rc = sectorRange(s, first, last)) return rc;
  if (!s.unlocked) return CMD_LOCKED;
  const bool all = first == 0 && last == kSectors - 1;
  if ((s.crp >= 2 && !all) || (s.crp == 1 && first == 0 && !all)) return CODE_READ_PROTECTION_ENABLED;
  if (!sectorsPrepared(s, first, last)) return SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION;
  for (uint32_t n = first; n <= last; ++n) eraseSector(n);
  s.prepared = 0;
  // Erasing every sector takes the protection word with it.
  if (all) s.crp = 0;
  return CMD_SUCCESS;
}

uint32_t cmdCopy(Isp& s) {
  uint32_t dst, src, n;
  if (!number(s, dst) || !number(s, src) || !number(s, n) || !atEnd(s)) return PARAM_ERROR;
  if (!s.unlocked) return CMD_LOCKED;
  if (s.crp >= 2) return CODE_READ_PROTECTION_ENABLED;
  if (dst % kPage) return DST_ADDR_ERROR;
  if (n != 64 && n != 128 && n != 256 && n != 512 && n != 1024) return COUNT_ERROR;
  if (!inFlash(dst, n)) return DST_ADDR_NOT_MAPPED;
  if (src & 3) return SRC_ADDR_ERROR;
  if (!inRam(src, n)) return SRC_ADDR_NOT_MAPPED;
  const uint32_t first = dst / kSectorSize, last = (dst + n - 1) / kSectorSize;
  if (s.crp == 1 && first == 0) return CODE_READ_PROTECTION_ENABLED;
  if (!sectorsPrepared(s, first, last)) return SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION;
  programWords(dst, src, n);
  s.prepared = 0;
  return CMD_SUCCESS;
}

void cmdBlankCheck(Isp& s) {
  uint32_t first, last;
  if (uint32_t rc = sectorRange(s, first, last)) return putNumber(rc);
  // The boot ROM's view of the first 64 bytes is its own: they are not checked, as on the chip.
  const uint32_t from = first == 0 ? kPage : first * kSectorSize;
  const uint32_t a = firstWritten(from, (last + 1) * kSectorSize);
  if (a == kFlashSize) return putNumber(CMD_SUCCESS);
  putNumber(SECTOR_NOT_BLANK);
  putNumber(a);
  putNumber(word(a));
}

void cmdCompare(Isp& s) {
  uint32_t a, b, n;
  if (!number(s, a) || !number(s, b) || !number(s, n) || !atEnd(s)) return putNumber(PARAM_ERROR);
  if (s.crp) return putNumber(CODE_READ_PROTECTION_ENABLED);
  if (a & 3) return putNumber(DST_ADDR_ERROR);
  if (b & 3) return putNumber(SRC_ADDR_ERROR);
  if (!mapped(a, n)) return putNumber(DST_ADDR_NOT_MAPPED);
  if (!mapped(b, n)) return putNumber(SRC_ADDR_NOT_MAPPED);
  if (n & 3) return putNumber(COUNT_ERROR);
  for (uint32_t i = 0; i < n; i += 4)
    if (word(a + i) != word(b + i)) {
      putNumber(COMPARE_ERROR);
      putNumber(i);
      return;
    }
  putNumber(CMD_SUCCESS);
}

void cmdGo(Isp& s) {
  uint32_t a;
  if (!number(s, a)) return putNumber(PARAM_ERROR);
  char mode = letter(s);
  if (mode != 'T' || !atEnd(s)) return putNumber(PARAM_ERROR);
  if (!s.unlocked) return putNumber(CMD_LOCKED);
  if (s.crp >= 2) return putNumber(CODE_READ_PROTECTION_ENABLED);
  // The address is a word boundary in flash or RAM (the Thumb bit is the mode's, not the
  // address's).
  if (a & 3) return putNumber(ADDR_ERROR);
  if (!inFlash(a, 4) && !inRam(a, 4)) return putNumber(ADDR_NOT_MAPPED);
  putNumber(CMD_SUCCESS);
  drain();
  reg(SYST_CSR) = 0;
  reg(U_CFG) = 0;
  if (a == 0) rom_start_image();  // the image from its vector table, as after a reset
  rom_jump(a | 1u);
}

}  // namespace

extern "C" [[noreturn]] void isp_main(uint32_t crp) {
  Isp s;
  s.crp = crp;
  // Nothing of the chip is touched but the pin interrupt that wakes the ROM until a host sends
  // its first '?'.
  waitForHost();
  const uint32_t nine = measureQuestionMark();
  openUart();
  for (uint32_t bits = nine;; bits = measureQuestionMark()) {
    setBitTime(bits, 9);
    reg(U_CFG) = CFG_ENABLE | CFG_8BIT;
    putText("Synchronized\r\n");
    // The host answers with the same word; anything else (more '?', noise) starts over.
    s.echo = true;
    readLine(s);
    const char* w = s.line;
    while (*w == '?') ++w;
    if (!equals(w, "Synchronized")) {
      reg(U_CFG) = CFG_8BIT;
      continue;
    }
    putText("OK\r\n");
    break;
  }
  readLine(s);  // the crystal frequency in kHz: taken, not used (the IRC clocks the ISP)
  putText("OK\r\n");
  for (;;) {
    readLine(s);
    const char cmd = letter(s);
    if (s.tooLong && cmd) {
      putNumber(PARAM_ERROR);
      continue;
    }
    switch (cmd) {
      case 0: break;
      case 'U': putNumber(cmdUnlock(s)); break;
      case 'A': putNumber(cmdEcho(s)); break;
      case 'B': cmdBaud(s); break;
      case 'W': cmdWrite(s); break;
      case 'R': cmdRead(s); break;
      case 'P': putNumber(cmdPrepare(s)); break;
      case 'E': putNumber(cmdErase(s)); break;
      case 'C': putNumber(cmdCopy(s)); break;
      case 'I': cmdBlankCheck(s); break;
      case 'M': cmdCompare(s); break;
      case 'G': cmdGo(s); break;
      case 'J':
        putNumber(CMD_SUCCESS);
        putNumber(kPartId);
        break;
      case 'K':
        putNumber(CMD_SUCCESS);
        putNumber(kBootMinor);
        putNumber(kBootMajor);
        break;
      case 'N':  // the unique ID, the word at the lowest address first
        putNumber(CMD_SUCCESS);
        for (uint32_t n = 0; n < 4; ++n) putNumber(reg(PGMUID0 + 4 * n));
        break;
      default: putNumber(INVALID_COMMAND); break;
    }
  }
}
