// A pattern generator on one net, as a lab's arbitrary pulse generator: it plays a list of
// lengths as alternating levels, push-pull, and otherwise sits at its idle level. A pattern
// queued while one plays starts after it. Used to put exact pulse trains on a pin (a receiver
// module's output, hostile input).
#pragma once
#include <cstdint>
#include <vector>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"
#include "base/time.h"

namespace lpcsim {

class PatternGen : public Part {
 public:
  PatternGen(std::string name, Net& net, Scheduler& sched, bool idleHigh = true, double vdd = 3.3);

  // From `when` (or the end of what is queued): `lengths[0]` at the level opposite to idle,
  // `lengths[1]` at idle, and so on; then idle. Returns the time the pattern ends.
  Ticks play(Ticks when, const std::vector<Ticks>& lengths);
  bool busy() const { return next_ < edges_.size(); }
  Ticks endsAt() const { return end_; }
  bool level() const { return level_; }

 private:
  void fire(Ticks when);
  void set(bool high, Ticks when);

  Net& net_;
  Scheduler& sched_;
  Net::DriverId id_;
  bool idle_, level_;
  double vdd_;
  struct Edge {
    Ticks when;
    bool high;
  };
  std::vector<Edge> edges_;
  size_t next_ = 0;
  Ticks end_ = 0;
  Event ev_;
};

}  // namespace lpcsim
