/*
 * Turns bits clocked into a shift register into what a person sees on three multiplexed digits.
 * Rising shift-clock edges collect bits in shift_; a rising storage-clock edge calls latch(),
 * which updates the digits, logs the byte and asks reading() what the display now shows.
 */
#include "parts/shiftdisplay.h"

namespace lpcsim {

ShiftDisplay::ShiftDisplay(std::string name, Net& shiftClock, Net& data, Net& storageClock)
    : Part(std::move(name)), data_(data) {
  shiftClock.onChange([this](Ticks, bool level) {
    if (level) shift_ = static_cast<uint8_t>((shift_ << 1) | (data_.level() ? 1 : 0));
  });
  storageClock.onChange([this](Ticks when, bool level) {
    if (level) latch(when);
  });
}

void ShiftDisplay::latch(Ticks when) {
  out_ = shift_;
  lastLatch_ = when;
  Latch l{when, out_, 0, static_cast<uint8_t>(out_ & 0x0F), (out_ & 0x10) != 0};
  for (unsigned d = 0; d < kDigits; ++d) {
    // Byte 0x75 has output 7 low and outputs 6 and 5 high, so only digit 0 is selected, with value
    // 5 and its point lit.
    bool sel = !((out_ >> (7 - d)) & 1u);  // digit 0 on output 7, digit 2 on output 5
    Digit& g = digits_[d];
    if (sel) {
      l.selected |= static_cast<uint8_t>(1u << d);
      g.on = true;
      g.value = l.value;
      g.point = l.point;
      g.everLit = true;
    } else if (g.on) {
      g.on = false;
      g.off = when;
    }
  }
  if (latches_.size() == kKept) {
    latches_.erase(latches_.begin(), latches_.begin() + kKept / 2);
    forgotten_ += kKept / 2;
  }
  latches_.push_back(l);

  std::string r = reading(when);
  if (r != candidate_) {
    candidate_ = r;
    candidateSince_ = when;
  }
  // This is checked only at a latch, so a settled reading is told at the first latch 20 ms or more
  // after it appeared, but carries the time it appeared.
  if (candidate_ != told_ && when - candidateSince_ >= kSettle) {
    told_ = candidate_;
    tell(candidateSince_, "shows \"" + told_ + "\"");
  }
}

bool ShiftDisplay::visible(unsigned d, Ticks t) const {
  const Digit& g = digits_[d];
  if (!g.everLit) return false;
  if (g.on) return true;
  return g.off != kNever && t >= g.off && t - g.off <= kPersistence;
}

char ShiftDisplay::digit(unsigned d, Ticks t) const {
  if (!visible(d, t) || digits_[d].value > 9) return ' ';
  return static_cast<char>('0' + digits_[d].value);
}

bool ShiftDisplay::point(unsigned d, Ticks t) const { return visible(d, t) && digits_[d].point; }

std::string ShiftDisplay::reading(Ticks t) const {
  std::string s;
  for (unsigned i = kDigits; i-- > 0;) {
    s += digit(i, t);
    if (point(i, t)) s += '.';
  }
  return s;
}

}  // namespace lpcsim
