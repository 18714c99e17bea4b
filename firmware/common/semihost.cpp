#include "semihost.h"

namespace {

// The operation numbers of the ARM semihosting interface.
constexpr uint32_t SYS_WRITEC = 0x03, SYS_WRITE0 = 0x04, SYS_WRITE = 0x05, SYS_CLOCK = 0x10, SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t ADP_Stopped_ApplicationExit = 0x20026;

// The host reads r1 (and the memory it points to) and answers in r0; the memory clobber keeps
// the block the argument points to written before the BKPT.
[[gnu::noinline]] uint32_t semihostCall(uint32_t op, const void* arg) {
  register uint32_t r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

void semihostPutc(char c) { semihostCall(SYS_WRITEC, &c); }

void semihostPuts(const char* s) { semihostCall(SYS_WRITE0, s); }

void semihostWrite(const char* s, uint32_t n) {
  const uint32_t block[3] = {1, reinterpret_cast<uint32_t>(s), n};  // handle 1: standard output
  semihostCall(SYS_WRITE, block);
}

void semihostPutDec(uint32_t v) {
  char digits[11];
  char* p = digits + sizeof digits;
  *--p = 0;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  semihostPuts(p);
}

uint32_t semihostClock() { return semihostCall(SYS_CLOCK, nullptr); }

void semihostExit(uint32_t status) {
  const uint32_t block[2] = {ADP_Stopped_ApplicationExit, status};
  semihostCall(SYS_EXIT_EXTENDED, block);
  for (;;) {
  }
}
