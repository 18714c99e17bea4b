#include "tools/png.h"

#include <cerrno>
#include <cstdio>

#include <png.h>

#include <stdexcept>

#include "tools/outfile.h"

#include <cstdint>

namespace lpcsim {

namespace {

png_image header(const RgbImage& image) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  pi.width = image.width;
  pi.height = image.height;
  pi.format = PNG_FORMAT_RGB;
  return pi;
}

// The fields are public, so the buffer may not match the size; libpng trusts width and height and
// would read past a short one.
bool drawable(const RgbImage& image) {
  return image.width > 0 && image.height > 0 && image.rgb.size() == size_t(image.width) * image.height * 3;
}

}  // namespace

RgbImage::RgbImage(unsigned w, unsigned h, uint32_t fill) : width(w), height(h), rgb(size_t(w) * h * 3) {
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) set(x, y, fill);
}

void RgbImage::set(unsigned x, unsigned y, uint32_t color) {
  if (x >= width || y >= height) return;
  // In an image 100 wide, pixel (1, 2) starts at byte (2 * 100 + 1) * 3 = 603.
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
  if (!drawable(image)) return {};
  png_image pi = header(image);
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed; the second one writes the bytes.
  if (!png_image_write_to_memory(&pi, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&pi, out.data(), &size, 0, image.rgb.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// Made in memory and written here: libpng's own file writer removes the file when a write
// fails, which takes a user's file (or, for root, a device such as /dev/full) with it.
bool writePng(const std::string& path, const RgbImage& image) {
  const std::vector<uint8_t> bytes = encodePng(image);
  if (bytes.empty()) return false;
  // A viewer that reloads the picture on each change sees whole pictures only.
  try {
    OutputFile out(path);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size()) return false;
    out.commit();
  } catch (const std::runtime_error&) {
    return false;  // errno says why
  }
  return true;
}

RgbImage decodePng(const std::vector<uint8_t>& file) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, file.data(), file.size())) return {};
  // Checked before the pixels are allocated, and in 64 bits so the product cannot wrap: 8192 x
  // 8192 is exactly the limit and passes.
  if (uint64_t(pi.width) * pi.height > (uint64_t{1} << 26)) {  // not a picture of a display
    png_image_free(&pi);
    return {};
  }
  pi.format = PNG_FORMAT_RGB;
  RgbImage img(pi.width, pi.height);
  if (!png_image_finish_read(&pi, nullptr, img.rgb.data(), 0, nullptr)) {
    png_image_free(&pi);
    return {};
  }
  return img;
}

}  // namespace lpcsim
