// The number formatter compiled for the host: every result format, the digits it drops, the sign
// it can or cannot place, and the one shared buffer.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "../../firmware/common/form.cpp"
#include "images/form_float_cases.h"

namespace {

struct DecCase {
  int n, ip, dp;
  const char* text;
};

TEST(FormHost, DecimalFieldsAlignPadAndDropHighDigits) {
  const DecCase cases[] = {
      {123456, 4, 2, "1234.56"},
      {-1234, 4, 1, "-123.4"},
      {-5, 3, 0, " -5"},
      {5, 3, 2, "  0.05"},
      {0, 1, 3, "0.000"},
      {0, 3, 0, "  0"},
      {7, 2, 0, " 7"},
      {12345, 3, 0, "345"},      // high digits dropped, as a counter rolls over
      // A negative value with no room for its sign would read as a positive one (-100 as 10.0,
      // a cold reading as a warm one): the field shows '*' instead, the point kept.
      {-123, 3, 0, "***"},       // the digits fill the field
      {-12345, 3, 0, "***"},     // more digits than positions
      {-5, 1, 2, "*.**"},        // no room left of the "0"
      {-100, 2, 1, "**.*"},
      {-99, 3, 0, "-99"},        // just fits
      {-5, 2, 2, "-0.05"},
      {42, 0, 0, ""},            // an empty field
      {42, 0, 2, ".42"},         // no integer position at all
      {99, 2, -1, "99"},         // dp below 0 counts as no decimals
      {INT_MIN, 11, 0, "-2147483648"},
      {INT_MAX, 12, 0, "  2147483647"},
      {-1, 3, 7, " -0.0000001"},
  };
  for (const DecCase& c : cases) {
    EXPECT_STREQ(formDec(c.n, c.ip, c.dp), c.text) << c.n << " ip " << c.ip << " dp " << c.dp;
    const size_t len = c.dp > 0 ? c.ip + 1 + c.dp : c.ip;
    EXPECT_EQ(std::string(formBuf).size(), len);
  }
}

TEST(FormHost, ItoaUsesMinimalWidth) {
  const std::pair<int, const char*> cases[] = {
      {-123456, "-123456"}, {0, "0"}, {9, "9"}, {10, "10"}, {-9, "-9"}, {-10, "-10"},
      {1000000000, "1000000000"}, {INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"},
  };
  for (const auto& [n, text] : cases) EXPECT_STREQ(formItoa(n), text) << n;
}

TEST(FormHost, FloatScalesTruncatesTowardZeroAndStarsWhatNoIntHolds) {
  for (const FloatCase& c : kFloatCases)
    EXPECT_STREQ(formFloat(c.f, c.ip, c.dp), c.text) << c.f << " ip " << c.ip << " dp " << c.dp;
}

TEST(FormHost, HexHasExactlyTheAskedDigits) {
  const struct {
    uint32_t n;
    int dig;
    const char* text;
  } cases[] = {
      {0xABCD, 4, "ABCD"}, {0xABCD, 2, "CD"}, {0x1F, 4, "001F"}, {0x1F, 0, ""},
      {0xDEADBEEF, 8, "DEADBEEF"}, {0xDEADBEEF, 12, "0000DEADBEEF"}, {0, 1, "0"},
      {0x12345679u, 1, "9"},
  };
  for (const auto& c : cases) EXPECT_STREQ(formHex(c.n, c.dig), c.text) << c.n << " dig " << c.dig;
}

TEST(FormHost, EveryCallReturnsAndOverwritesTheOneBuffer) {
  char* first = formItoa(-123456);
  EXPECT_EQ(first, formBuf);
  char* second = formHex(0xABCD, 4);
  EXPECT_EQ(second, first);
  EXPECT_STREQ(first, "ABCD");  // the first pointer now shows the second result
  EXPECT_EQ(formDec(1, 1, 0), formBuf);
  EXPECT_EQ(formFloat(1.0f, 1, 0), formBuf);
  EXPECT_EQ(sizeof(formBuf), 13u);
}

}  // namespace
