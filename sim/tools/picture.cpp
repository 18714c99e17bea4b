/*
 * Renders an LCD to a PNG file at once, then again from its settled callback.
 */
#include "tools/picture.h"

#include <cerrno>
#include <cstring>

namespace lpcsim {

void writePicturesOf(Aqm0802a& lcd, std::string path, std::function<void(const std::string&)> failed) {
  auto write = [&lcd, path = std::move(path), failed = std::move(failed)](Ticks) {
    // Cleared so a stale error isn't reported as the reason.
    errno = 0;
    if (!writePng(path, pictureOf(lcd)) && failed)
      failed(path + ": cannot write: " + (errno ? std::strerror(errno) : "the PNG could not be made"));
  };
  write(0);
  lcd.onSettled(write);
}

}  // namespace lpcsim
