#include "base/net.h"

#include <algorithm>
#include <cmath>

namespace lpcsim {

Net::DriverId Net::attach(std::string who) {
  drivers_.push_back({std::move(who), Drive::off()});
  return static_cast<DriverId>(drivers_.size() - 1);
}

void Net::drive(DriverId id, const Drive& d, Ticks when) {
  Driver& drv = drivers_[static_cast<size_t>(id)];
  if (drv.drive == d) return;
  // An output switching level keeps its resistance: its conductance is what it was.
  if (d.on != drv.drive.on || d.ohms != drv.drive.ohms) drv.conductance = d.on && d.ohms > 0.0 ? 1.0 / d.ohms : 0.0;
  // Field by field: a drive its owner has just written field by field reads back at once.
  drv.drive.on = d.on;
  drv.drive.volts = d.volts;
  drv.drive.ohms = d.ohms;
  resolve(when);
}

bool Net::onlyDriver(DriverId id) const {
  for (size_t i = 0; i < drivers_.size(); ++i)
    if (int(i) != id && drivers_[i].conductance != 0.0) return false;
  return true;
}

void Net::resolve(Ticks when) {
  double g = 0.0, gv = 0.0;
  const Driver* strongHigh = nullptr;
  const Driver* strongLow = nullptr;
  Driver* only = nullptr;
  unsigned on = 0;
  for (Driver& d : drivers_) {
    if (d.conductance == 0.0) continue;
    ++on;
    only = &d;
    double gi = d.conductance;
    g += gi;
    gv += gi * d.drive.volts;
    if (d.drive.ohms <= 1000.0) {
      if (d.drive.volts >= vdd_ * 0.5) strongHigh = strongHigh ? strongHigh : &d;
      else strongLow = strongLow ? strongLow : &d;
    }
  }
  contention_ = strongHigh && strongLow;
  if (contention_ && !fought_) {
    // The level two fighting outputs give depends on their strengths, and real ones may not
    // survive it: told once.
    fought_ = true;
    for (auto& l : fightListeners_) l(when, strongHigh->who, strongLow->who);
  }
  floating_ = g == 0.0;
  double v = volts_;  // a floating net keeps its charge
  if (on == 1) {
    // g is the driver's conductance and gv its product with the volts (0 + x is x): the
    // quotient is the driver's own, 0 for 0 V, else as last time for the same drive.
    if (only->drive.volts == 0.0) {
      v = 0.0;
    } else {
      if (only->aloneFor != only->drive.volts || only->aloneG != g) {
        only->aloneFor = only->drive.volts;
        only->aloneG = g;
        only->alone = gv / g;
      }
      v = only->alone;
    }
  } else if (!floating_) {
    v = gv / g;
  }
  bool level = level_;
  // CMOS thresholds: above 0.7 VDD reads high, below 0.3 VDD low, in between no change.
  if (v >= 0.7 * vdd_) level = true;
  else if (v <= 0.3 * vdd_) level = false;
  bool voltsChanged = std::fabs(v - volts_) > 1e-9;
  volts_ = v;
  if (voltsChanged)
    for (auto& l : analog_) l(when, v);
  if (level != level_) {
    level_ = level;
    lastChange_ = when;
    for (uint64_t* c : counts_) ++*c;
    for (auto& l : listeners_) l(when, level);
  }
}

Ticks Net::stretchUntil(Ticks t, uint64_t* minChanges) const {
  Ticks until = kNever;
  uint64_t least = 0;
  for (const StretchTaker& s : takers_) {
    if (s.until) until = std::min(until, s.until(t));
    // The largest minimum satisfies every taker.
    least = std::max(least, s.minChanges);
  }
  if (minChanges) *minChanges = least;
  return until;
}

void Net::skipped(const Stretch& s) {
  lastChange_ = s.last;
  for (const StretchTaker& k : takers_) k.take(s);
}

}  // namespace lpcsim
