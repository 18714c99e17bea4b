#include "tools/png.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace lpcsim {

namespace {

const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t n, uint32_t seed) {
  uint32_t c = ~seed;
  for (size_t i = 0; i < n; ++i) c = crcTable()[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t adler32(const uint8_t* data, size_t n, uint32_t seed) {
  uint32_t a = seed & 0xFFFF, b = seed >> 16;
  for (size_t i = 0; i < n; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

RgbImage::RgbImage(unsigned w, unsigned h, uint32_t fill) : width(w), height(h), rgb(size_t(w) * h * 3) {
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) set(x, y, fill);
}

void RgbImage::set(unsigned x, unsigned y, uint32_t color) {
  if (x >= width || y >= height) return;
  size_t i = (size_t(y) * width + x) * 3;
  rgb[i] = static_cast<uint8_t>(color >> 16);
  rgb[i + 1] = static_cast<uint8_t>(color >> 8);
  rgb[i + 2] = static_cast<uint8_t>(color);
}

uint32_t RgbImage::at(unsigned x, unsigned y) const {
  if (x >= width || y >= height) return 0;
  size_t i = (size_t(y) * width + x) * 3;
  return (uint32_t(rgb[i]) << 16) | (uint32_t(rgb[i + 1]) << 8) | rgb[i + 2];
}

std::vector<uint8_t> encodePng(const RgbImage& image) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

  std::vector<uint8_t> ihdr;
  put32(ihdr, image.width);
  put32(ihdr, image.height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace
  chunk(out, "IHDR", ihdr);

  // Each row: filter type 0 (none), then its pixels.
  std::vector<uint8_t> raw;
  size_t stride = size_t(image.width) * 3;
  raw.reserve((stride + 1) * image.height);
  for (unsigned y = 0; y < image.height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), image.rgb.begin() + y * stride, image.rgb.begin() + (y + 1) * stride);
  }

  // zlib: header (deflate, 32 KB window, no dictionary, check bits), stored blocks of at most
  // 65535 bytes (BFINAL on the last), Adler-32 of the raw data.
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  do {
    size_t n = std::min<size_t>(raw.size() - pos, 65535);
    bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  put32(z, adler32(raw.data(), raw.size()));
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

bool writePng(const std::string& path, const RgbImage& image) {
  std::vector<uint8_t> bytes = encodePng(image);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace lpcsim
