// The I2C decoder: watches both lines for START, repeated START, STOP and bytes with their ACK bit.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"

namespace lpcsim {

// Decodes START/STOP and bytes from the two levels. Bits are sampled on the rising edge of SCL;
// a byte is complete when its ninth (acknowledge) bit is sampled.
class I2cDecoder {
 public:
  struct Handler {
    std::function<void(Ticks when, bool repeated)> start;
    // `first`: the byte right after a START (the address byte).
    std::function<void(Ticks when, uint8_t byte, bool ack, bool first)> byte;
    std::function<void(Ticks when)> stop;
  };
  explicit I2cDecoder(Handler h = {}) : h_(std::move(h)) {}
  void setHandler(Handler h) { h_ = std::move(h); }
  void lines(Ticks when, bool sda, bool scl);
  // Between a START and its STOP.
  bool active() const { return active_; }
  bool sda() const { return sda_; }
  bool scl() const { return scl_; }

 private:
  Handler h_;
  bool sda_ = true, scl_ = true;
  bool active_ = false;
  bool first_ = false;
  unsigned calls_ = 0;
  unsigned bits_ = 0;
  uint16_t shift_ = 0;
};

}  // namespace lpcsim
