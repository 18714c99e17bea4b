// Pictures of displays as PNG files, through libpng: 8-bit RGB, compressed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lpcsim {

struct RgbImage {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows from the top

  RgbImage() = default;
  RgbImage(unsigned w, unsigned h, uint32_t fill = 0);
  void set(unsigned x, unsigned y, uint32_t color);  // 0xRRGGBB
  uint32_t at(unsigned x, unsigned y) const;
  bool operator==(const RgbImage&) const = default;
};

// The whole file; empty when libpng refuses the image (no pixels, for one).
std::vector<uint8_t> encodePng(const RgbImage& image);
// Writes it; false when the file cannot be written.
bool writePng(const std::string& path, const RgbImage& image);
// A PNG file's pixels as 8-bit RGB (whatever its own format); an image of no pixels when the
// bytes are not a PNG that can be read.
RgbImage decodePng(const std::vector<uint8_t>& file);

}  // namespace lpcsim
