#include "parts/led.h"

#include <algorithm>

namespace lpcsim {

Led::Led(std::string name, Net& net, bool activeHigh)
    : Part(std::move(name)), activeHigh_(activeHigh), lit_(net.level() == activeHigh), initial_(lit_) {
  net.onChange([this](Ticks when, bool level) {
    bool lit = level == activeHigh_;
    if (lit == lit_) return;
    lit_ = lit;
    changes_.push_back({when, lit});
    tell(when, lit ? "lit" : "dark");
  });
}

std::vector<Ticks> Led::intervals() const {
  std::vector<Ticks> out;
  for (size_t i = 1; i < changes_.size(); ++i) out.push_back(changes_[i].when - changes_[i - 1].when);
  return out;
}

Ticks Led::litTime(Ticks from, Ticks to) const {
  Ticks total = 0;
  bool lit = initial_;
  Ticks since = 0;
  auto add = [&](Ticks a, Ticks b) {
    a = std::max(a, from);
    b = std::min(b, to);
    if (b > a) total += b - a;
  };
  for (const Change& c : changes_) {
    if (lit) add(since, c.when);
    lit = c.lit;
    since = c.when;
  }
  if (lit) add(since, to);
  return total;
}

}  // namespace lpcsim
