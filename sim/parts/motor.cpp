#include "parts/motor.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace lpcsim {

Motor::Motor(std::string name, Net& forward, Net& reverse, Scheduler& sched, const Params& p)
    : Part(std::move(name)), p_(p), a_(forward), b_(reverse), sched_(sched), tick_(this->name() + ".show") {
  if (p_.timeConstant == 0 || p_.maxRpm <= 0) throw std::invalid_argument(this->name() + ": no time constant or speed");
  t0_ = sched_.lastFired();
  target_ = drive() * p_.maxRpm;
  if (a_.level() && b_.level()) bothSince_ = t0_;
  a_.onChange([this](Ticks when, bool) { edge(when); });
  b_.onChange([this](Ticks when, bool) { edge(when); });
  tick_.setAction([this](Ticks when) { show(when); });
  sched_.schedule(tick_, t0_ + p_.update);
}

double Motor::drive() const {
  const bool a = a_.level(), b = b_.level();
  return a == b ? 0.0 : (a ? 1.0 : -1.0);  // both high brakes, both low coasts: no drive
}

double Motor::rpm(Ticks when) const {
  if (when <= t0_) return rpm0_;
  return target_ + (rpm0_ - target_) * decay(when - t0_);
}

double Motor::decay(Ticks dt) const {
  // A PWM drive gives the same two stretches over and over: their factors are kept.
  for (const Decay& d : decays_)
    if (d.dt == dt) return d.k;
  const double k = std::exp(-double(dt) / double(p_.timeConstant));
  decays_[nextDecay_] = {dt, k};
  nextDecay_ = (nextDecay_ + 1) % decays_.size();
  return k;
}

void Motor::edge(Ticks when) {
  rpm0_ = rpm(when);
  t0_ = when;
  target_ = drive() * p_.maxRpm;
  const bool both = a_.level() && b_.level();
  if (both && bothSince_ == kNever) bothSince_ = when;
  if (!both && bothSince_ != kNever) {
    bothOn_ += when - bothSince_;
    if (when - bothSince_ > longestBoth_) longestBoth_ = when - bothSince_;
    bothSince_ = kNever;
  }
}

void Motor::resetOverlap(Ticks when) {
  bothOn_ = 0;
  longestBoth_ = 0;
  if (bothSince_ != kNever) bothSince_ = when;
}

std::string Motor::direction(Ticks when) const {
  const double r = rpm(when);
  if (std::fabs(r) < 0.01 * p_.maxRpm) return "stopped";
  return r > 0 ? "forward" : "reverse";
}

void Motor::show(Ticks when) {
  sched_.schedule(tick_, when + p_.update);
  char buf[48];
  const std::string dir = direction(when);
  if (dir == "stopped") std::snprintf(buf, sizeof buf, "stopped");
  else std::snprintf(buf, sizeof buf, "%s %.0f rpm", dir.c_str(), std::fabs(std::round(rpm(when) / 10) * 10));
  if (buf == shown_) return;
  shown_ = buf;
  shownAt_ = when;
  tell(when, shown_);
}

}  // namespace lpcsim
