// A small PNG writer for pictures of displays: 8-bit RGB, no filtering, the image data in zlib
// stored (uncompressed) blocks. Enough for a screen of a few thousand pixels, and it needs no
// library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lpcsim {

// CRC-32 (IEEE 802.3, reflected, as PNG chunks carry it) and Adler-32 (the zlib trailer), each
// continued from `seed` so a caller may feed several pieces.
uint32_t crc32(const uint8_t* data, size_t n, uint32_t seed = 0);
uint32_t adler32(const uint8_t* data, size_t n, uint32_t seed = 1);

struct RgbImage {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows from the top

  RgbImage() = default;
  RgbImage(unsigned w, unsigned h, uint32_t fill = 0);
  void set(unsigned x, unsigned y, uint32_t color);  // 0xRRGGBB
  uint32_t at(unsigned x, unsigned y) const;
  bool operator==(const RgbImage&) const = default;
};

// The whole file: signature, IHDR, one IDAT, IEND.
std::vector<uint8_t> encodePng(const RgbImage& image);
// Writes it; false when the file cannot be written.
bool writePng(const std::string& path, const RgbImage& image);

}  // namespace lpcsim
