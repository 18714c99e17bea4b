// How a bit engine of the I2C bus acts on its lines. Everything on an I2C bus only ever pulls
// a line low or lets it go; the pull-up resistors make the high level.
#pragma once
#include <functional>

#include "base/time.h"

namespace lpcsim {

// How an engine acts on its lines: pull low (`low` true) or let go.
struct I2cPins {
  std::function<void(bool low, Ticks when)> sda;
  std::function<void(bool low, Ticks when)> scl;
};

}  // namespace lpcsim
