// The chip library's single-precision helpers (add, subtract, multiply, divide, int to float,
// float to int) on the simulated core, bit for bit against the host's IEEE arithmetic, on
// pseudo-random normal operands the probe image draws (cancellations included).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "images/image_board.h"

namespace lpcsim::testing {
namespace {

TEST(FloatRuntime, RoundsToNearestEvenLikeIeeeSinglePrecision) {
  ImageBoard b(testImagePath("floatprobe"), "bare");
  b.boot();
  auto at = [&](const char* array, int i) { return b.read(b.elf.address(array) + 4 * i, 4); };
  unsigned checked = 0;
  for (uint32_t k = 1; k <= 8; ++k) {
    ASSERT_TRUE(b.board->runUntil([&] { return b.word("batch") == k; }, b.board->now() + seconds(1))) << k;
    for (int i = 0; i < 16; ++i) {
      const uint32_t ua = at("opA", i), ub = at("opB", i);
      const float a = std::bit_cast<float>(ua), f = std::bit_cast<float>(ub);
      SCOPED_TRACE(::testing::Message() << std::hexfloat << a << " and " << f);
      // Results that leave the normal range are outside what the helpers promise.
      auto normal = [](float r) { return r == 0 || std::isnormal(r); };
      if (normal(a + f)) {
        EXPECT_EQ(at("sum", i), std::bit_cast<uint32_t>(a + f)) << "+";
      }
      if (normal(a - f)) {
        EXPECT_EQ(at("diff", i), std::bit_cast<uint32_t>(a - f)) << "-";
      }
      if (normal(a * f)) {
        EXPECT_EQ(at("prod", i), std::bit_cast<uint32_t>(a * f)) << "*";
      }
      if (normal(a / f)) {
        EXPECT_EQ(at("quot", i), std::bit_cast<uint32_t>(a / f)) << "/";
      }
      const int32_t n = int32_t(at("ints", i));
      EXPECT_EQ(at("fromInt", i), std::bit_cast<uint32_t>(float(n)));
      const int32_t t = std::fabs(a) >= 2147483648.0f ? (a < 0 ? INT32_MIN : INT32_MAX) : int32_t(a);
      EXPECT_EQ(int32_t(at("toInt", i)), t);
      ++checked;
    }
    ASSERT_TRUE(b.cpu().poke(b.elf.address("go"), 4, k));
  }
  EXPECT_EQ(checked, 128u);
}

}  // namespace
}  // namespace lpcsim::testing
