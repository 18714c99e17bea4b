// A clock domain: the count of cycles of a clock whose rate changes at run time (the system
// clock through PLL and divider changes, a stop in deep sleep). Counters that run on the clock
// keep their targets as cycle numbers, so a count in progress stays exact across a change of
// rate: only the board time of the remaining cycles moves.
#pragma once
#include <cstdint>

#include "base/time.h"

namespace lpcsim {

class ClockDomain {
 public:
  uint32_t hz() const { return hz_; }
  uint32_t ticksPerCycle() const { return tpc_; }
  bool running() const { return tpc_ != 0; }

  // Cycles counted up to board time `t` (whole cycles since the domain began).
  uint64_t cyclesAt(Ticks t) const {
    if (tpc_ == 0 || t <= epoch_) return base_;
    return base_ + (t - epoch_) / tpc_;
  }
  // Board time at which the count reaches `cycle`; kNever while the clock is stopped.
  Ticks timeOf(uint64_t cycle) const {
    if (cycle <= base_) return epoch_;
    if (tpc_ == 0) return kNever;
    return epoch_ + (cycle - base_) * tpc_;
  }

  // The rate becomes `hz` at `now` (0 stops the clock); the cycles so far keep their count.
  void change(uint32_t hz, Ticks now) {
    base_ = cyclesAt(now);
    if (now > epoch_) epoch_ = now;
    hz_ = hz;
    tpc_ = lpcsim::ticksPerCycle(hz);
  }

 private:
  uint32_t hz_ = 0;
  uint32_t tpc_ = 0;
  Ticks epoch_ = 0;
  uint64_t base_ = 0;
};

}  // namespace lpcsim
