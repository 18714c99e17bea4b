// Pictures of displays: a part that shows one gives its size and the colour of each pixel
// (pictureWidth(), pictureHeight(), pixel(x, y) as 0xRRGGBB); these turn it into an image and
// keep a PNG file of it up to date.
#pragma once
#include <functional>
#include <string>

#include "parts/aqm0802a.h"
#include "tools/png.h"

namespace lpcsim {

template <class Screen>
RgbImage pictureOf(const Screen& screen) {
  RgbImage img(screen.pictureWidth(), screen.pictureHeight());
  for (unsigned y = 0; y < img.height; ++y)
    for (unsigned x = 0; x < img.width; ++x) img.set(x, y, screen.pixel(x, y));
  return img;
}

// Writes the LCD's picture to `path` now and each time its screen has changed and settled;
// `failed` hears "PATH: cannot write: reason" each time a picture could not be written.
void writePicturesOf(Aqm0802a& lcd, std::string path, std::function<void(const std::string&)> failed = {});

}  // namespace lpcsim
