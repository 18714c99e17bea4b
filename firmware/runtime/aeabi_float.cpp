// Single-precision floating point for a core without an FPU: the run-time helpers the compiler
// calls for float add, multiply, divide and the int conversions, in place of libgcc's generic
// ones (about 2.2 KB for these five; these take about a quarter of that).
//
// Results are IEEE 754 binary32, rounded to nearest with ties to even, for normal operands and
// results. Kept small on purpose: subnormal operands count as zero and subnormal results are
// flushed to zero, an overflow gives infinity, and infinities and NaNs are not told apart (an
// operation on either gives infinity). No image works near those edges: the pressure sensor's
// values and the formatter's powers of ten stay far inside the normal range.
//
// Each helper has its own section (-ffunction-sections), so an image carries only those it
// calls. The code uses integer operations alone, so it never calls itself.
#include <cstdint>

namespace {

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kInf = 0x7F800000u;
constexpr uint32_t kHidden = 0x00800000u;

inline int expOf(uint32_t f) { return int(f >> 23 & 0xFF); }
inline uint32_t mantOf(uint32_t f) { return (f & 0x7FFFFFu) | kHidden; }

// `m` has its leading 1 at bit 31: the value is 1.(bits 30..8) * 2^(e - 127), and bits 7..0
// (with any lower bit that was lost ORed into bit 0) decide the rounding.
[[gnu::noinline]] uint32_t lpcFloatPack(uint32_t sign, int e, uint32_t m) {
  const uint32_t rest = m & 0xFF;
  m >>= 8;
  if (rest > 0x80 || (rest == 0x80 && (m & 1))) {
    if (++m == 2 * kHidden) {
      m >>= 1;
      ++e;
    }
  }
  if (e >= 0xFF) return sign | kInf;
  if (e <= 0) return sign;  // too small: flushed to zero
  return sign | uint32_t(e) << 23 | (m & 0x7FFFFFu);
}

// Shifts `m` (not 0) until its leading 1 is at bit 31, counting down `e`.
inline uint32_t lpcFloatNormalise(uint32_t m, int& e) {
  while (!(m & kSign)) {
    m <<= 1;
    --e;
  }
  return m;
}

}  // namespace

extern "C" {

uint32_t __aeabi_i2f(int32_t x) {
  if (x == 0) return 0;
  const uint32_t sign = x < 0 ? kSign : 0;
  uint32_t m = sign ? 0u - uint32_t(x) : uint32_t(x);
  int e = 127 + 31;
  m = lpcFloatNormalise(m, e);
  return lpcFloatPack(sign, e, m);
}

// Truncates toward zero; values beyond the int range saturate.
int32_t __aeabi_f2iz(uint32_t f) {
  const int e = expOf(f) - 127;
  if (e < 0) return 0;
  const bool negative = f & kSign;
  if (e >= 31) return negative ? int32_t(kSign) : int32_t(0x7FFFFFFF);
  const uint32_t m = mantOf(f);
  const uint32_t v = e >= 23 ? m << (e - 23) : m >> (23 - e);
  return negative ? -int32_t(v) : int32_t(v);
}

uint32_t __aeabi_fadd(uint32_t a, uint32_t b) {
  if ((a & ~kSign) < (b & ~kSign)) {
    const uint32_t t = a;
    a = b;
    b = t;
  }
  const int ea = expOf(a), eb = expOf(b);
  if (ea == 0xFF) return (a & kSign) | kInf;
  if (eb == 0) return ea == 0 ? (a & b & kSign) : a;  // adding zero (or a flushed subnormal)
  // Mantissas at bits 30..7: a carry has room at bit 31, and seven bits below keep the
  // rounding exact after a cancellation of one place.
  uint32_t ma = mantOf(a) << 7, mb = mantOf(b) << 7;
  const int d = ea - eb;
  if (d > 31) {
    mb = 1;
  } else if (d > 0) {
    const uint32_t lost = mb << (32 - d);
    mb = mb >> d | (lost != 0);
  }
  ma = ((a ^ b) & kSign) ? ma - mb : ma + mb;
  if (ma == 0) return 0;
  int e = ea + 1;
  ma = lpcFloatNormalise(ma, e);
  return lpcFloatPack(a & kSign, e, ma);
}

uint32_t __aeabi_fsub(uint32_t a, uint32_t b) { return __aeabi_fadd(a, b ^ kSign); }

uint32_t __aeabi_fmul(uint32_t a, uint32_t b) {
  const uint32_t sign = (a ^ b) & kSign;
  const int ea = expOf(a), eb = expOf(b);
  if (ea == 0xFF || eb == 0xFF) return sign | kInf;
  if (ea == 0 || eb == 0) return sign;
  // 24 x 24 bits in 16-bit pieces, the core's multiply giving 32 bits at a time.
  const uint32_t ma = mantOf(a), mb = mantOf(b);
  const uint32_t ah = ma >> 16, al = ma & 0xFFFF, bh = mb >> 16, bl = mb & 0xFFFF;
  const uint32_t mid = ah * bl + al * bh;
  uint32_t lo = al * bl;
  uint32_t hi = ah * bh + (mid >> 16);
  const uint32_t midLo = mid << 16;
  lo += midLo;
  hi += lo < midLo;
  // The product has 47 or 48 bits: its top 32 with the rest as a sticky bit.
  uint32_t m = hi << 16 | lo >> 16 | ((lo & 0xFFFF) != 0);
  int e = ea + eb - 126;
  if (!(m & kSign)) {
    m <<= 1;
    --e;
  }
  return lpcFloatPack(sign, e, m);
}

uint32_t __aeabi_fdiv(uint32_t a, uint32_t b) {
  const uint32_t sign = (a ^ b) & kSign;
  const int ea = expOf(a), eb = expOf(b);
  if (ea == 0xFF || eb == 0) return sign | kInf;
  if (ea == 0 || eb == 0xFF) return sign;
  uint32_t r = mantOf(a);
  const uint32_t d = mantOf(b);
  int e = ea - eb + 127;
  if (r < d) {
    r <<= 1;
    --e;
  }
  // 26 quotient bits, restoring; what remains is the sticky bit.
  uint32_t q = 0;
  for (int i = 0; i < 26; ++i) {
    q <<= 1;
    if (r >= d) {
      r -= d;
      q |= 1;
    }
    r <<= 1;
  }
  return lpcFloatPack(sign, e, q << 6 | (r != 0));
}

}  // extern "C"
