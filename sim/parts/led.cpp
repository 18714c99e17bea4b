/*
 * Follows a net's level and records each change of an LED's lit state with its time. The handler
 * set up in the constructor does the recording and, when the list is full, folds the older half
 * into a running sum; the queries work from that sum and the changes left.
 */
#include "parts/led.h"

#include <algorithm>

namespace lpcsim {

Led::Led(std::string name, Net& net, bool activeHigh)
    : Part(std::move(name)), activeHigh_(activeHigh), lit_(net.level() == activeHigh), keptInitial_(lit_) {
  changes_.reserve(64);
  net.onChange([this](Ticks when, bool level) {
    bool lit = level == activeHigh_;
    if (lit == lit_) return;
    lit_ = lit;
    if (first_ == kNever) first_ = when;
    if (changes_.size() == kKept) {
      // Forget the older half: their lit time is summed up first.
      const size_t drop = kKept / 2;
      // Starts from the state before the oldest change and adds only lit spans; where the walk
      // ends becomes the start of the kept history.
      bool on = keptInitial_;
      Ticks since = keptFrom_;
      for (size_t i = 0; i < drop; ++i) {
        if (on) litBefore_ += changes_[i].when - since;
        on = changes_[i].lit;
        since = changes_[i].when;
      }
      keptInitial_ = on;
      keptFrom_ = since;
      forgotten_ += drop;
      changes_.erase(changes_.begin(), changes_.begin() + drop);
    }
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
  // The sum has no positions in it, so only a window from 0 may use it, capped at the window's
  // length.
  Ticks total = from == 0 ? std::min(litBefore_, to) : 0;
  if (from == 0 && to <= keptFrom_) return total;  // within what was forgotten: the best known
  bool lit = keptInitial_;
  Ticks since = keptFrom_;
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
