#include "parts/signalsource.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lpcsim {

SignalSource::SignalSource(std::string name, Net& net, Scheduler& sched, const Params& p)
    : Part(name),
      net_(net),
      sched_(sched),
      id_(net.attach(name)),
      volts_(p.volts),
      idleHigh_(p.idleHigh),
      hz_(p.hz),
      duty_(p.duty),
      origin_(p.start),
      originPos_(p.phase),
      ev_(name) {
  if (!(p.duty > 0.0 && p.duty < 1.0)) throw std::invalid_argument(name + ": duty must lie between 0 and 1");
  if (!(p.phase >= 0.0 && p.phase < 1.0)) throw std::invalid_argument(name + ": phase must lie in [0, 1)");
  if (p.hz < 0.0) throw std::invalid_argument(name + ": negative frequency");
  Ticks now = sched_.lastFired();
  high_ = idleHigh_;
  net_.drive(id_, idleHigh_ ? Drive::high(volts_) : Drive::low(), now);
  ev_.setAction([this](Ticks when) { begin(when); });
  sched_.schedule(ev_, std::max(origin_, now));
}

Ticks SignalSource::timeOf(double pos) const {
  double ticks = (pos - originPos_) * double(kTicksPerSecond) / hz_;
  return origin_ + static_cast<Ticks>(std::llround(std::max(ticks, 0.0)));
}

void SignalSource::set(bool high, Ticks when) {
  if (high == high_) return;
  high_ = high;
  if (high) {
    ++rises_;
    lastRise_ = when;
  }
  net_.drive(id_, high ? Drive::high(volts_) : Drive::low(), when);
}

// The start of a run at position originPos_: the level that position has, then its edges.
void SignalSource::begin(Ticks when) {
  ev_.setAction([this](Ticks t) { edge(t); });
  if (hz_ <= 0.0) return;
  origin_ = when;
  running_ = true;
  double cycle = std::floor(originPos_);
  double f = originPos_ - cycle;
  nextCycle_ = static_cast<uint64_t>(cycle);
  if (f < duty_) {
    set(true, when);
    nextHigh_ = false;
  } else {
    set(false, when);
    nextHigh_ = true;
    ++nextCycle_;
  }
  arm();
}

void SignalSource::edge(Ticks when) {
  set(nextHigh_, when);
  if (!nextHigh_) ++nextCycle_;
  nextHigh_ = !nextHigh_;
  arm();
}

void SignalSource::arm() { sched_.schedule(ev_, timeOf(nextPos())); }

void SignalSource::setFrequency(double hz, Ticks when) {
  if (hz < 0.0) throw std::invalid_argument(name() + ": negative frequency");
  when = std::max(when, sched_.lastFired());
  if (!running_) {
    hz_ = hz;
    if (ev_.armed()) return;  // not started yet: the start takes the new frequency
    // Stopped at 0 Hz: a new run from a rising edge.
    if (hz > 0.0) {
      origin_ = when;
      originPos_ = 0.0;
      begin(when);
    }
    return;
  }
  if (hz <= 0.0) {
    sched_.cancel(ev_);
    running_ = false;
    hz_ = 0.0;
    set(idleHigh_, when);
    return;
  }
  // Where in its period the wave is at `when`: the part of the current half period still to
  // run is kept, in periods, and runs at the new rate.
  double next = nextPos();
  double pos = originPos_ + double(when - std::min(when, origin_)) * hz_ / double(kTicksPerSecond);
  double rest = std::clamp(next - pos, 0.0, nextHigh_ ? 1.0 - duty_ : duty_);
  hz_ = hz;
  origin_ = when;
  originPos_ = next - rest;
  arm();
}

}  // namespace lpcsim
