// The number formatter's float form on the simulated chip: the same cases as on the host,
// formatted by the test-only image formprobe with the software float routines it links.
#include <gtest/gtest.h>

#include <string>

#include "images/form_float_cases.h"
#include "images/image_board.h"

namespace lpcsim::testing {
namespace {

TEST(FormOnChip, FloatTextsAreTheHostsIncludingWhatNoIntHolds) {
  ImageBoard b(testImagePath("formprobe"));
  b.boot();
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("formDone") != 0; }, b.board->now() + millis(50)));
  const uint32_t texts = b.elf.address("formTexts");
  constexpr unsigned kText = 13;  // formBuf's size
  ASSERT_EQ(b.elf.symbol("formTexts")->size, sizeof(kFloatCases) / sizeof(kFloatCases[0]) * kText);
  unsigned i = 0;
  for (const FloatCase& c : kFloatCases) {
    std::string text;
    for (unsigned k = 0; k < kText; ++k) {
      const char ch = char(b.read(texts + i * kText + k, 1));
      if (!ch) break;
      text += ch;
    }
    EXPECT_EQ(text, c.text) << c.f << " ip " << c.ip << " dp " << c.dp;
    ++i;
  }
  EXPECT_TRUE(b.faults.empty());
}

}  // namespace
}  // namespace lpcsim::testing
