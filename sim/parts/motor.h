// A small DC motor behind a two-input H-bridge driver of the DRV8833 / L9110 kind: input A
// high drives the motor forward, input B high drives it in reverse, both low lets it coast,
// both high brakes it. Fed with PWM on one input, the motor follows the mean of the drive: the
// speed settles, with the motor's mechanical time constant, at `maxRpm` times the share of
// time the bridge drives forward less the share it drives in reverse. Between two input edges
// the drive is constant and the first-order response is solved exactly, so a 20 kHz PWM costs
// two exponentials per period.
//
// It shows what a person watching the shaft would tell: its speed (signed, forward positive)
// and direction, at most every `update`; and it keeps the time both inputs were high together,
// which a controller that drives one direction at a time never causes.
#pragma once
#include <array>
#include <string>

#include "base/net.h"
#include "base/part.h"
#include "base/scheduler.h"

namespace lpcsim {

class Motor : public Part {
 public:
  struct Params {
    double maxRpm = 6000.0;       // steady speed with the bridge always on
    Ticks timeConstant = millis(50);
    Ticks update = millis(100);   // shortest time between two readings told
  };

  Motor(std::string name, Net& forward, Net& reverse, Scheduler& sched, const Params& p);
  Motor(std::string name, Net& forward, Net& reverse, Scheduler& sched)
      : Motor(std::move(name), forward, reverse, sched, Params{}) {}

  // Speed at board time `when` (not before the last input edge), forward positive.
  double rpm(Ticks when) const;
  // "forward", "reverse" or "stopped" (below 1 % of the full speed).
  std::string direction(Ticks when) const;
  // Time both inputs were high together so far, and the longest stretch of it.
  Ticks bothOn() const { return bothOn_; }
  Ticks longestBothOn() const { return longestBoth_; }
  // Starts both counts again from `when` (a stretch under way counts from there).
  void resetOverlap(Ticks when);

 private:
  void edge(Ticks when);
  double drive() const;  // -1, 0 or 1 for the inputs as they are
  void show(Ticks when);

  Params p_;
  Net& a_;
  Net& b_;
  Scheduler& sched_;
  double decay(Ticks dt) const;
  struct Decay {
    Ticks dt = 0;
    double k = 1.0;  // e^(-dt / timeConstant)
  };
  mutable std::array<Decay, 4> decays_{};
  mutable size_t nextDecay_ = 0;
  double rpm0_ = 0.0;  // speed at t0_
  Ticks t0_ = 0;
  double target_ = 0.0;
  Ticks bothOn_ = 0;
  Ticks longestBoth_ = 0;
  Ticks bothSince_ = kNever;
  std::string shown_;
  Ticks shownAt_ = 0;
  Event tick_;
};

}  // namespace lpcsim
