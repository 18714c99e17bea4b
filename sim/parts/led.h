// An LED (with its series resistor) from a pin to ground: lit while the net is high, or, for
// one wired from the supply to the pin, while it is low. It loads nothing in the model; it
// records every change with its time, so a test reads the first change and the period in
// exact ticks.
#pragma once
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

  Led(std::string name, Net& net, bool activeHigh = true);

  bool lit() const { return lit_; }
  const std::vector<Change>& changes() const { return changes_; }
  // Time of the first change, kNever if it never changed.
  Ticks firstChange() const { return changes_.empty() ? kNever : changes_.front().when; }
  // Time between each change and the next (the on and off times, in order).
  std::vector<Ticks> intervals() const;
  // Total time lit within [from, to).
  Ticks litTime(Ticks from, Ticks to) const;

 private:
  bool activeHigh_;
  bool lit_;
  bool initial_;
  std::vector<Change> changes_;
};

}  // namespace lpcsim
