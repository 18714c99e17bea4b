// PNG pictures through libpng: what is written reads back pixel for pixel, as a file too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/png.h"

namespace lpcsim {
namespace {

RgbImage pattern(unsigned w, unsigned h) {
  RgbImage img(w, h);
  // The two steps differ, so swapped axes or a shifted row change the picture: (1, 2) gives
  // 0x010305 + 0x0E161A = 0x0F191F. The mask keeps sums from large pictures within 24 bits.
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) img.set(x, y, (x * 0x010305u + y * 0x070B0Du) & 0xFFFFFF);
  return img;
}

TEST(Png, PicturesComeBackPixelForPixel) {
  for (auto [w, h] : {std::pair{1u, 1u}, {3u, 4u}, {196u, 76u}, {400u, 300u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const RgbImage img = pattern(w, h);
    const std::vector<uint8_t> file = encodePng(img);
    // Ends the test here on a short result, since begin() + 8 below would run past its end.
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(decodePng(file), img);
  }
  // A display's plain glass compresses to almost nothing.
  EXPECT_LT(encodePng(RgbImage(196, 76, 0x1E3C1E)).size(), 500u);
}

TEST(Png, WritesAFileAndRefusesWhatItCannot) {
  const std::string path = ::testing::TempDir() + "png_test.png";
  const RgbImage img = pattern(20, 10);
  ASSERT_TRUE(writePng(path, img));
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(decodePng(file), img);
  std::filesystem::remove(path);

  EXPECT_FALSE(writePng("/nonexistent/dir/x.png", img));
  EXPECT_TRUE(encodePng(RgbImage()).empty()) << "no pixels, no picture";
  std::vector<uint8_t> cut = encodePng(img);
  // The half still starts with the PNG signature, so decoding must fail later than in the
  // three-byte case below; both failures come back as an empty image.
  cut.resize(cut.size() / 2);
  EXPECT_EQ(decodePng(cut), RgbImage()) << "a file cut in half";
  EXPECT_EQ(decodePng({'n', 'o', 't'}), RgbImage());
}

}  // namespace
}  // namespace lpcsim
