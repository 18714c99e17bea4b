#include "proto/i2cdecoder.h"

namespace lpcsim {

void I2cDecoder::lines(Ticks when, bool sda, bool scl) {
  unsigned call = ++calls_;
  if (scl != scl_) {
    scl_ = scl;
    if (scl && active_) {
      if (bits_ < 8) {
        shift_ = static_cast<uint16_t>((shift_ << 1) | (sda_ ? 1u : 0u));
        ++bits_;
      } else {
        bool first = first_;
        uint8_t byte = static_cast<uint8_t>(shift_);
        first_ = false;
        bits_ = 0;
        shift_ = 0;
        if (h_.byte) h_.byte(when, byte, !sda_, first);
        if (calls_ != call) return;
      }
    }
  }
  if (sda != sda_) {
    sda_ = sda;
    if (!scl_) return;  // data changing while SCL is low
    if (!sda) {
      bool repeated = active_;
      active_ = true;
      first_ = true;
      bits_ = 0;
      shift_ = 0;
      if (h_.start) h_.start(when, repeated);
    } else if (active_) {
      active_ = false;
      bits_ = 0;
      if (h_.stop) h_.stop(when);
    }
  }
}

}  // namespace lpcsim
