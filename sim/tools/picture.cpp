#include "tools/picture.h"

namespace lpcsim {

void writePicturesOf(Aqm0802a& lcd, std::string path) {
  lcd.onSettled([&lcd, path = std::move(path)](Ticks) { writePng(path, pictureOf(lcd)); });
}

}  // namespace lpcsim
