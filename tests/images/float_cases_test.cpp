// The chip layer's single-precision helpers (add, subtract, multiply, divide, the int
// conversions) run on the simulated chip through floatopprobe, bit for bit against the host's IEEE
// arithmetic wherever they promise it (normal and zero operands and results): a table of the cases
// at the rounding edges (ties to even, carries into the exponent, exact and massive cancellation,
// signed zeros, the largest finite values, the int range and its ties) and thousands of operands
// with exponents close together, short mantissas and any bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "images/image_board.h"

namespace lpcsim::testing {
namespace {

enum Op : uint32_t { Add, Sub, Mul, Div, IntToFloat, FloatToInt, UintToFloat };

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float flt(uint32_t w) { return std::bit_cast<float>(w); }

// What the operation gives on the host (the float-to-int conversion as the helpers define it
// where C leaves it open: truncated, saturated beyond the int range, NaN giving 0).
uint32_t reference(Op op, uint32_t a, uint32_t b) {
  volatile float x = flt(a), y = flt(b);
  switch (op) {
    case Add: return bits(x + y);
    case Sub: return bits(x - y);
    case Mul: return bits(x * y);
    case Div: return bits(x / y);
    case IntToFloat: return bits(float(int32_t(a)));
    case UintToFloat: return bits(float(a));
    case FloatToInt: {
      const float v = x;
      if (std::isnan(v)) return 0;
      if (v >= 2147483648.0f) return 0x7FFFFFFF;
      if (v <= -2147483648.0f) return 0x80000000;
      return uint32_t(int32_t(v));
    }
  }
  return 0;
}

class FloatHelpers : public ::testing::Test {
 protected:
  FloatHelpers() : b(testImagePath("floatopprobe"), "bare") { b.boot(); }

  // The chip's results for `a[i] op b[i]`, in batches of 32.
  std::vector<uint32_t> onChip(Op op, const std::vector<uint32_t>& as, const std::vector<uint32_t>& bs) {
    std::vector<uint32_t> out;
    for (size_t from = 0; from < as.size(); from += 32) {
      const size_t n = std::min<size_t>(32, as.size() - from);
      poke("op", 0, op);
      poke("count", 0, uint32_t(n));
      for (size_t i = 0; i < n; ++i) {
        poke("a", i, as[from + i]);
        poke("b", i, bs[from + i]);
      }
      const uint32_t seq = b.word("done") + 1;
      poke("seq", 0, seq);
      EXPECT_TRUE(b.board->runUntil([&] { return b.word("done") == seq; }, b.board->now() + millis(50)));
      for (size_t i = 0; i < n; ++i) out.push_back(b.read(b.elf.address("r") + 4 * uint32_t(i), 4));
    }
    return out;
  }
  void poke(const std::string& sym, size_t i, uint32_t v) {
    ASSERT_TRUE(b.cpu().poke(b.elf.address(sym) + 4 * uint32_t(i), 4, v));
  }
  // Every case the helpers promise against the host: normal or zero operands and results (they
  // flush subnormals to zero and do not tell infinities from NaNs). Returns the cases checked.
  size_t check(Op op, const std::vector<uint32_t>& as, const std::vector<uint32_t>& bs) {
    const std::vector<uint32_t> got = onChip(op, as, bs);
    EXPECT_EQ(got.size(), as.size());
    auto promised = [](uint32_t w) { return flt(w) == 0 || std::isnormal(flt(w)); };
    unsigned wrong = 0;
    size_t checked = 0;
    for (size_t i = 0; i < got.size() && wrong < 10; ++i) {
      const uint32_t want = reference(op, as[i], bs[i]);
      const bool floatIn = op != IntToFloat && op != UintToFloat;
      if (floatIn && !promised(as[i])) continue;
      if (op <= Div && !promised(bs[i])) continue;
      if (op != FloatToInt && !promised(want)) continue;
      ++checked;
      if (got[i] != want) {
        ++wrong;
        ADD_FAILURE() << "op " << op << std::hex << " a 0x" << as[i] << " (" << flt(as[i]) << ") b 0x" << bs[i]
                      << " (" << flt(bs[i]) << "): chip 0x" << got[i] << " (" << flt(got[i]) << "), host 0x" << want
                      << " (" << flt(want) << ")";
      }
    }
    return checked;
  }

  ImageBoard b;
};

// Operand pairs that matter for the arithmetic: each as bit patterns.
const std::vector<std::pair<float, float>> kPairs = {
    {1.0f, 0x1p-24f},                 // a tie: stays at 1 (even)
    {1.0f, 0x1.8p-23f},               // above the tie: rounds up
    {1.0f + 0x1p-23f, 0x1p-24f},      // a tie from odd: rounds up to even
    {0x1.fffffep0f, 0x1p-24f},        // the carry into the exponent
    {1.0f, -1.0f},                    // exact cancellation: +0
    {1.0f, -0x1.fffffep-1f},          // massive cancellation: 2^-24 exactly
    {3.0f, -0x1.000002p1f},           // cancellation with a shifted operand
    {-0.0f, -0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {5.0f, -0.0f}, {0.0f, 7.0f},
    {0x1.fffffep127f, -0x1.fffffep127f},  // the largest finite values
    {0x1.fffffep127f, 0x1p-127f + 0x1p-126f},
    {0x1p-126f, 0x1p-126f},           // the smallest normal ones
    {0x1.000002p-63f, 0x1p-63f},
    {1.0f, 3.0f}, {2.0f, 3.0f}, {-1.0f, 10.0f}, {7.0f, 7.0f}, {1e38f, 1e-38f}, {1e19f, 1e-19f},
    {-123.45f, 10.0f}, {1016.0f, 4096.0f}, {-7616.0f, 480.0f}, {26.6333f, 42.5f}, {0.1f, 0.2f},
    {16777216.0f, 1.0f}, {16777216.0f, 3.0f}, {-16777215.0f, -1.0f}, {1.5f, 0x1.555556p-2f},
};

TEST_F(FloatHelpers, TheCasesThatMatterAgreeWithIeeeArithmeticBitForBit) {
  std::vector<uint32_t> as, bs;
  for (auto [x, y] : kPairs) {
    as.push_back(bits(x)), bs.push_back(bits(y));
    as.push_back(bits(y)), bs.push_back(bits(x));  // both orders
  }
  for (Op op : {Add, Sub, Mul, Div}) {
    SCOPED_TRACE(op);
    EXPECT_GT(check(op, as, bs), 45u);
  }
}

TEST_F(FloatHelpers, RandomOperandsAgreeWithIeeeArithmeticBitForBit) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<uint32_t> any;
  for (Op op : {Add, Sub, Mul, Div}) {
    SCOPED_TRACE(op);
    std::vector<uint32_t> as, bs;
    for (int i = 0; i < 1024; ++i) {
      const uint32_t x = any(rng), y = any(rng);
      as.push_back(x), bs.push_back(y);  // any patterns: NaN, infinities, subnormals included
      // Exponents close together (cancellation, carries, ties) and sign mixes.
      const uint32_t near = (x & 0x807FFFFF) | ((120 + (y & 15)) << 23);
      as.push_back(near), bs.push_back((y & 0x807FFFFF) | ((120 + (x & 15)) << 23));
      // Short mantissas, so exact results and ties are common.
      as.push_back(x & 0xFFFF0000), bs.push_back(y & 0xFFFF0000);
    }
    EXPECT_GT(check(op, as, bs), 1500u);
  }
}

TEST_F(FloatHelpers, IntConversionsRoundToEvenAndTruncateTowardZero) {
  const std::vector<int32_t> ints = {0,         1,          -1,        7,         16777215,  16777216,
                                     16777217,  16777218,   16777219,  -16777217, 33554435,  INT32_MAX,
                                     INT32_MIN, INT32_MIN + 1, 123456789, -987654321};
  std::vector<uint32_t> as;
  for (int32_t i : ints) as.push_back(uint32_t(i));
  std::mt19937 rng(99);
  std::uniform_int_distribution<uint32_t> any;
  for (int i = 0; i < 512; ++i) as.push_back(any(rng) >> (i % 32));
  const std::vector<uint32_t> zeros(as.size(), 0);
  EXPECT_EQ(check(IntToFloat, as, zeros), as.size());
  EXPECT_EQ(check(UintToFloat, as, zeros), as.size());

  std::vector<uint32_t> fs;
  for (float f : {0.0f, -0.0f, 0.999f, -0.999f, 1.0f, -1.5f, 2.5f, -123.45f * 10.0f, 8388608.5f, 2147483520.0f,
                  2147483648.0f, -2147483648.0f, -2147483904.0f, 1e20f, -1e20f, INFINITY, -INFINITY, NAN, 0x1p-149f})
    fs.push_back(bits(f));
  for (int i = 0; i < 512; ++i) fs.push_back((any(rng) & 0x807FFFFF) | ((110 + i % 56) << 23));
  EXPECT_GT(check(FloatToInt, fs, std::vector<uint32_t>(fs.size(), 0)), 500u);
}

}  // namespace
}  // namespace lpcsim::testing
