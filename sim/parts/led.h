// An LED (with its series resistor) from a pin to ground: lit while the net is high, or, for
// one wired from the supply to the pin, while it is low. It loads nothing in the model; it
// records its changes with their times, so a test reads the first change and the period in
// exact ticks. A board that runs for days keeps its memory: the LED keeps its latest changes
// (at least kKept / 2 of them), forgetting the oldest half at a time, and still knows its first
// change, how many there were and how long it was lit in all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/part.h"
#include "base/net.h"

namespace lpcsim {

class Led : public Part {
 public:
  struct Change {
    Ticks when;
    bool lit;
  };
  static constexpr size_t kKept = 32768;

  static constexpr bool kActiveHigh = true;  // lit while its pin is high
  Led(std::string name, Net& net, bool activeHigh = kActiveHigh);

  bool lit() const { return lit_; }
  // The changes kept, oldest first: every one, until there have been kKept.
  const std::vector<Change>& changes() const { return changes_; }
  // How many changes there have been, kept or not.
  uint64_t changeCount() const { return forgotten_ + changes_.size(); }
  // Time of the first change, kNever if it never changed.
  Ticks firstChange() const { return first_; }
  // Time between each kept change and the next (the on and off times, in order).
  std::vector<Ticks> intervals() const;
  // Total time lit within [from, to): exact within the kept changes, and from 0 to any time
  // after the last forgotten one; other windows reaching back that far count from it.
  Ticks litTime(Ticks from, Ticks to) const;

 private:
  bool activeHigh_;
  bool lit_;
  bool keptInitial_;       // lit just before changes_.front()
  Ticks keptFrom_ = 0;     // the last forgotten change (0 while none is)
  Ticks litBefore_ = 0;    // lit time before keptFrom_
  Ticks first_ = kNever;
  uint64_t forgotten_ = 0;
  std::vector<Change> changes_;
};

}  // namespace lpcsim
