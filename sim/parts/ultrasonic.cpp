#include "parts/ultrasonic.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lpcsim {

Ultrasonic::Ultrasonic(std::string name, Net& driveA, Net& driveB, Net& out, Scheduler& sched, const Params& p)
    : Part(name), p_(p), out_(out), sched_(sched), id_(out.attach(name)), volts_(p.idleVolts),
      quiet_(name + ".quiet"), sample_(name + ".sample") {
  if (p.resonanceHz <= p.bandHz || p.bandHz <= 0) throw std::invalid_argument(name + ": band outside the resonance");
  if (p.step == 0 || p.echoRise == 0 || p.ringTau == 0) throw std::invalid_argument(name + ": zero time constant");
  driveA.onChange([this](Ticks when, bool level) {
    moved(when);
    if (level) edge(0, when);
  });
  driveB.onChange([this](Ticks when, bool level) {
    moved(when);
    if (level) edge(1, when);
  });
  quiet_.setAction([this](Ticks when) { burstOver(when); });
  sample_.setAction([this](Ticks when) { sample(when); });
  out_.drive(id_, Drive::source(volts_, p_.outputOhms), sched_.lastFired());
}

// Any edge of a drive net after a quiet spell of more than one and a half periods starts the
// drive: a burst that radiates is taken to begin there, even if its first cycle was irregular.
void Ultrasonic::moved(Ticks when) {
  if (lastMove_ == kNever || when - lastMove_ > Ticks(1.5 * double(kTicksPerSecond) / p_.resonanceHz)) movedSince_ = when;
  lastMove_ = when;
}

// A rising edge of one drive net closes a cycle of it. The cycle is good when its period lies in
// the transducer's band and the other net rose about half a period into it (within 45 degrees).
void Ultrasonic::edge(int which, Ticks when) {
  const Ticks prev = lastRise_[which], other = lastRise_[1 - which];
  lastRise_[which] = when;
  bool good = false;
  if (prev != kNever && other != kNever && other > prev && other < when) {
    const double period = double(when - prev) / double(kTicksPerSecond);
    const double mid = double(prev) + double(when - prev) / 2;
    good = period >= 1.0 / (p_.resonanceHz + p_.bandHz) && period <= 1.0 / (p_.resonanceHz - p_.bandHz) &&
           std::fabs(double(other) - mid) <= double(when - prev) / 8;
  }
  if (!good) {
    if (good_ >= p_.minCycles) burstOver(when);
    good_ = 0;
    return;
  }
  if (good_ == 0) runStart_ = std::min(prev, movedSince_);
  runLast_ = when;
  if (++good_ == p_.minCycles) {
    // Radiating: the receiver is swamped by the transmitter next to it.
    active_.clear();
    sched_.cancel(sample_);
    volts_ = std::min(out_.vdd(), p_.idleVolts + p_.ringVolts);
    out_.drive(id_, Drive::source(volts_, p_.outputOhms), when);
  }
  // Without a next edge within one and a half periods the drive has stopped.
  sched_.schedule(quiet_, when + Ticks(1.5 * double(kTicksPerSecond) / p_.resonanceHz));
}

void Ultrasonic::burstOver(Ticks when) {
  sched_.cancel(quiet_);
  const unsigned good = good_;
  good_ = 0;
  if (good < p_.minCycles) return;
  ++bursts_;
  burstStart_ = runStart_;
  burstEnd_ = runLast_;
  active_.clear();
  active_.push_back({burstEnd_, 0, p_.ringTau, p_.ringVolts});
  echoArrival_ = kNever;
  if (p_.distanceMm >= 0 && p_.distanceMm <= p_.rangeMm) {
    const double flight = 2.0 * p_.distanceMm / 1000.0 / p_.soundSpeed;
    echoArrival_ = burstStart_ + Ticks(std::llround(flight * double(kTicksPerSecond)));
    active_.push_back({echoArrival_, burstEnd_ - burstStart_, p_.echoRise, p_.echoVolts});
  }
  sched_.cancel(sample_);
  sample(std::max(when, burstEnd_));
}

double Ultrasonic::envelope(const Envelope& e, Ticks t) const {
  if (t < e.start) return 0.0;
  const double tau = double(e.tau);
  const double since = double(t - e.start);
  if (e.rise == 0) return e.volts * std::exp(-since / tau);
  const double rise = double(e.rise);
  if (since <= rise) return e.volts * (1.0 - std::exp(-since / tau));
  return e.volts * (1.0 - std::exp(-rise / tau)) * std::exp(-(since - rise) / tau);
}

// The detector's output now; then the next update, or none once every envelope has died away.
void Ultrasonic::sample(Ticks when) {
  double v = p_.idleVolts;
  Ticks nextStart = kNever;
  bool live = false;
  for (auto it = active_.begin(); it != active_.end();) {
    if (when < it->start) {
      nextStart = std::min(nextStart, it->start);
      ++it;
      continue;
    }
    const double e = envelope(*it, when);
    if (when > it->start + it->rise && e < 1e-4) {
      it = active_.erase(it);  // died away
    } else {
      v += e;
      live = true;
      ++it;
    }
  }
  volts_ = std::clamp(v, 0.0, out_.vdd());
  out_.drive(id_, Drive::source(volts_, p_.outputOhms), when);
  if (live) sched_.schedule(sample_, when + p_.step);
  else if (nextStart != kNever) sched_.schedule(sample_, nextStart);
}

}  // namespace lpcsim
