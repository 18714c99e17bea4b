// floatopprobe: the chip layer's single-precision helpers on batches of operands the test writes
// into SRAM. The test fills op, count (up to 32), a[] and b[], then sets seq to done + 1; the
// probe computes r[i] = a[i] op b[i] with the compiler's own float operations and sets done to
// seq. Ops: 0 add, 1 subtract, 2 multiply, 3 divide, 4 int a to float, 5 float a to int
// (truncated), 6 unsigned a to float.
#include <cstdint>

#include "chip.h"

volatile uint32_t op, count, seq, done;
volatile uint32_t a[32], b[32], r[32];

namespace {
float f(uint32_t x) { return __builtin_bit_cast(float, x); }
uint32_t w(float x) { return __builtin_bit_cast(uint32_t, x); }
}  // namespace

int main() {
  for (;;) {
    while (seq == done) {
    }
    const uint32_t n = count > 32 ? 32 : count;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t x = a[i], y = b[i];
      switch (op) {
        case 0: r[i] = w(f(x) + f(y)); break;
        case 1: r[i] = w(f(x) - f(y)); break;
        case 2: r[i] = w(f(x) * f(y)); break;
        case 3: r[i] = w(f(x) / f(y)); break;
        case 4: r[i] = w(float(int32_t(x))); break;
        case 5: r[i] = uint32_t(int32_t(f(x))); break;
        case 6: r[i] = w(float(x)); break;
      }
    }
    done = seq;
  }
}
