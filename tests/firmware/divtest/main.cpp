// divtest: the division helpers on a table of edge cases.
//
// divCases[i] = {n, d} (its symbol size / 8 of them) go through each helper; the results land in
//   uidivQ[i]                 __aeabi_uidiv(n, d)
//   uidivmodQ[i], uidivmodR[i] __aeabi_uidivmod(n, d)
//   idivQ[i]                  __aeabi_idiv(int(n), int(d))
//   idivmodQ[i], idivmodR[i]   __aeabi_idivmod(int(n), int(d))
// and divDone becomes 1. Division by zero returns the saturated quotient (unsigned: 0xFFFFFFFF,
// or 0 for 0/0; signed: INT_MAX for n > 0, INT_MIN for n < 0, 0 for 0/0) and the numerator as
// remainder. Also: cDivQ/cDivR from the compiler's own / and % on a run-time value (7 / 3).
#include "chip.h"

struct DivCase {
  uint32_t n, d;
};

extern "C" {
uint32_t __aeabi_uidiv(uint32_t n, uint32_t d);
uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d);  // quotient in r0 (low), remainder in r1
int32_t __aeabi_idiv(int32_t n, int32_t d);
uint64_t __aeabi_idivmod(int32_t n, int32_t d);
}

extern const DivCase divCases[];  // a global symbol, for the tests to read
const DivCase divCases[] = {
    {0, 1},           {1, 1},           {7, 3},          {3, 7},          {100, 10},
    {0xFFFFFFFF, 1},  {0xFFFFFFFF, 2},  {0xFFFFFFFF, 3}, {0xFFFFFFFF, 0xFFFFFFFF},
    {0xFFFFFFFE, 0xFFFFFFFF},           {0x80000000, 0x80000001},        {0xFFFFFFFF, 0x80000000},
    {0x80000000, 1},  {0x80000000, 2},  {0x80000000, 0xFFFFFFFF},        {0x7FFFFFFF, 0x10000},
    {30000000, 1000}, {30000000, 180},  {24000000, 1000000},             {12345678, 0x12345678},
    {1, 0xFFFFFFFF},  {0xFFFFFFF9, 2},  {7, 0xFFFFFFFE},  {0xFFFFFFF9, 0xFFFFFFFE},
    {5, 0},           {0, 0},           {0xFFFFFFFB, 0},  {0x7FFFFFFF, 0x7FFFFFFF},
};
constexpr uint32_t kCases = sizeof(divCases) / sizeof(divCases[0]);

uint32_t uidivQ[kCases];
uint32_t uidivmodQ[kCases];
uint32_t uidivmodR[kCases];
int32_t idivQ[kCases];
int32_t idivmodQ[kCases];
int32_t idivmodR[kCases];
volatile uint32_t cDivQ;
volatile uint32_t cDivR;
volatile uint32_t divDone;

int main() {
  SystemCoreClockUpdate();
  for (uint32_t i = 0; i < kCases; ++i) {
    // Read through volatile so that nothing is folded at compile time.
    const uint32_t n = static_cast<const volatile DivCase&>(divCases[i]).n;
    const uint32_t d = static_cast<const volatile DivCase&>(divCases[i]).d;
    uidivQ[i] = __aeabi_uidiv(n, d);
    const uint64_t u = __aeabi_uidivmod(n, d);
    uidivmodQ[i] = uint32_t(u);
    uidivmodR[i] = uint32_t(u >> 32);
    idivQ[i] = __aeabi_idiv(int32_t(n), int32_t(d));
    const uint64_t s = __aeabi_idivmod(int32_t(n), int32_t(d));
    idivmodQ[i] = int32_t(uint32_t(s));
    idivmodR[i] = int32_t(uint32_t(s >> 32));
  }
  volatile uint32_t seven = 7, three = 3;
  const uint32_t a = seven, b = three;
  cDivQ = a / b;
  cDivR = a % b;
  divDone = 1;
  for (;;) __WFI();
}
