// floatprobe: the single-precision helpers on pseudo-random operands. Batch k (from 0) takes 16
// operand pairs from the generator x = x * 1664525 + 1013904223 started at k + 1: each pair is
// two draws shaped into normal numbers with exponents 2^-37 to 2^36 (every fourth b is -a with
// its lowest bits changed, for cancellations), then one more draw as an int. The results go to
// the arrays; batch then counts the batches done, and the probe waits until the test sets go to
// that count.
#include <cstdint>

#include "chip.h"

volatile uint32_t batch, go;
uint32_t opA[16], opB[16], sum[16], diff[16], prod[16], quot[16], fromInt[16];
int32_t ints[16], toInt[16];

namespace {
uint32_t x;
uint32_t draw() { return x = x * 1664525u + 1013904223u; }
uint32_t shaped(uint32_t r) { return (r & 0x807FFFFFu) | (90 + (r >> 24) % 74) << 23; }
float asFloat(uint32_t u) {
  float f;
  __builtin_memcpy(&f, &u, 4);
  return f;
}
uint32_t bits(float f) {
  uint32_t u;
  __builtin_memcpy(&u, &f, 4);
  return u;
}
}  // namespace

int main() {
  for (uint32_t k = 0;; ++k) {
    x = k + 1;
    for (int i = 0; i < 16; ++i) {
      opA[i] = shaped(draw());
      opB[i] = (i % 4 == 3) ? (opA[i] ^ 0x80000000u ^ (draw() & 0x7)) : shaped(draw());
      ints[i] = int32_t(draw()) >> (draw() & 31);
      const float a = asFloat(opA[i]), b = asFloat(opB[i]);
      sum[i] = bits(a + b);
      diff[i] = bits(a - b);
      prod[i] = bits(a * b);
      quot[i] = bits(a / b);
      toInt[i] = int32_t(a);
      fromInt[i] = bits(float(ints[i]));
    }
    batch = k + 1;
    while (go != k + 1) {
    }
  }
}
