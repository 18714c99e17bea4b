#include "parts/ws281xchain.h"

#include <cstdio>
#include <stdexcept>

namespace lpcsim {

void Ws281xChain::Span::add(Ticks t) {
  if (empty() || t < min) min = t;
  if (t > max) max = t;
}

Ws281xChain::Ws281xChain(std::string name, Net& data, Scheduler& sched, const Params& p)
    : Part(std::move(name)), p_(p), sched_(sched), level_(data.level()), shown_(p.leds), resetEv_("ws281x reset") {
  if (p_.order.size() != 3) throw std::invalid_argument("colour order must name three colours");
  for (int i = 0; i < 3; ++i) {
    switch (p_.order[size_t(i)]) {
      case 'R': case 'r': slot_[size_t(i)] = 0; break;
      case 'G': case 'g': slot_[size_t(i)] = 1; break;
      case 'B': case 'b': slot_[size_t(i)] = 2; break;
      default: throw std::invalid_argument("colour order must be made of R, G and B: " + p_.order);
    }
  }
  if (p_.pullUpOhms > 0) data.drive(data.attach(this->name() + " pull-up"), Drive::pullUp(data.vdd(), p_.pullUpOhms), 0);
  level_ = data.level();
  data.onChange([this](Ticks when, bool level) { edge(when, level); });
  resetEv_.setAction([this](Ticks when) { latch(when); });
}

void Ws281xChain::edge(Ticks when, bool level) {
  if (level == level_) return;
  level_ = level;
  if (level) {
    sched_.cancel(resetEv_);
    rise_ = when;
    // A gap that one chain bridges and another latches on.
    if (!bits_.empty() && lastFall_ != kNever && when - lastFall_ > p_.maxLow) ++building_.outsideTiming;
    return;
  }
  // Falling edge: the pulse that began at rise_ is over.
  if (rise_ != kNever) {
    const Ticks high = when - rise_;
    if (high < p_.minPulse) {
      ++building_.unseen;
    } else {
      const bool one = high > p_.sample;  // the line still high at the sample point
      if (high > p_.t0hMax && high < p_.t1hMin) ++building_.outsideTiming;
      (one ? building_.high1 : building_.high0).add(high);
      if (bits_.empty()) {
        building_.first = rise_;
      } else {
        building_.period.add(rise_ - lastBit_);
        (bits_.back() ? building_.low1 : building_.low0).add(rise_ - lastFall_);
      }
      lastBit_ = rise_;
      lastFall_ = when;
      bits_.push_back(one);
    }
    rise_ = kNever;
  }
  sched_.schedule(resetEv_, when + p_.reset);
}

Ws281xChain::Colour Ws281xChain::colourOf(const uint8_t* bytes) const {
  uint8_t c[3] = {};
  for (size_t i = 0; i < 3; ++i) c[slot_[i]] = bytes[i];
  return {c[0], c[1], c[2]};
}

void Ws281xChain::latch(Ticks when) {
  if (bits_.empty()) {  // nothing but pulses too short to see: nothing to show
    building_ = Frame{};
    return;
  }
  Frame f = building_;
  f.latched = when;
  f.bits = bits_.size();
  for (size_t i = 0; i + 8 <= bits_.size(); i += 8) {
    uint8_t v = 0;
    for (size_t j = 0; j < 8; ++j) v = uint8_t(v << 1 | (bits_[i + j] ? 1 : 0));
    f.bytes.push_back(v);
  }
  // An LED shows new data only once it has all 24 of its bits; the others keep theirs.
  for (size_t led = 0; led < p_.leds; ++led)
    if ((led + 1) * 3 <= f.bytes.size()) shown_[led] = colourOf(&f.bytes[led * 3]);
  f.colours = shown_;
  if (frames_.size() == kKept) {
    frames_.erase(frames_.begin(), frames_.begin() + kKept / 2);
    forgotten_ += kKept / 2;
  }
  frames_.push_back(std::move(f));
  building_ = Frame{};
  bits_.clear();
  lastBit_ = kNever;
  lastFall_ = kNever;
  tell(when, describe(frames_.back()));
}

std::string Ws281xChain::describe(const Frame& f) {
  std::string out;
  char buf[96];
  for (size_t i = 0; i < f.colours.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%zu %02X%02X%02X", i ? " " : "", i + 1, f.colours[i].r, f.colours[i].g,
                  f.colours[i].b);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, " (%zu bits", f.bits);
  out += buf;
  auto span = [&](const char* what, const Span& s) {
    if (s.empty()) return;
    if (s.min == s.max) std::snprintf(buf, sizeof buf, ", %s %.0f ns", what, toNs(s.min));
    else std::snprintf(buf, sizeof buf, ", %s %.0f-%.0f ns", what, toNs(s.min), toNs(s.max));
    out += buf;
  };
  span("0 high", f.high0);
  span("1 high", f.high1);
  span("0 low", f.low0);
  span("1 low", f.low1);
  span("bit", f.period);
  if (f.outsideTiming) {
    std::snprintf(buf, sizeof buf, ", %zu outside the timing", f.outsideTiming);
    out += buf;
  }
  if (f.unseen) {
    std::snprintf(buf, sizeof buf, ", %zu too short to see", f.unseen);
    out += buf;
  }
  return out + ")";
}

}  // namespace lpcsim
