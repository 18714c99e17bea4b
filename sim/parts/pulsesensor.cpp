#include "parts/pulsesensor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lpcsim {

namespace {
// One side of a Gaussian bump of width `w` around `centre`.
double bump(double x, double centre, double w) {
  const double d = (x - centre) / w;
  return std::exp(-d * d);
}
}  // namespace

double PulseSensor::shape(double phase) {
  // The systolic wave rises in about a third of the time it takes to fall.
  const double systolic = bump(phase, kSystolicPhase, phase < kSystolicPhase ? 0.04 : 0.08);
  const double diastolic = kDiastolicHeight * bump(phase, kDiastolicPhase, 0.09);
  return systolic + diastolic;
}

Ticks PulseSensor::periodOf(double bpm) {
  return bpm > 0.0 ? static_cast<Ticks>(std::llround(60.0 * double(kTicksPerSecond) / bpm)) : 0;
}

PulseSensor::PulseSensor(std::string name, Net& net, Scheduler& sched, const Params& p)
    : Part(name),
      net_(net),
      sched_(sched),
      id_(net.attach(name)),
      bpm_(p.bpm),
      baseline_(p.baseline),
      amplitude_(p.amplitude),
      step_(p.step),
      ohms_(p.ohms),
      volts_(p.baseline),
      ev_(name) {
  if (!(p.bpm >= 0.0)) throw std::invalid_argument(name + ": negative rate");
  if (p.step == 0) throw std::invalid_argument(name + ": sample step of 0");
  if (!(p.ohms > 0.0)) throw std::invalid_argument(name + ": output resistance must be above 0");
  const Ticks now = sched_.lastFired();
  net_.drive(id_, Drive::source(volts_, ohms_), now);
  ev_.setAction([this](Ticks when) { sample(when); });
  if (bpm_ > 0.0) sched_.schedule(ev_, std::max(p.start, now));
}

void PulseSensor::output(double v, Ticks when) {
  if (v == volts_) return;
  volts_ = v;
  net_.drive(id_, Drive::source(v, ohms_), when);
}

void PulseSensor::beginBeat(Ticks when) {
  beating_ = true;
  beatStart_ = when;
  period_ = periodOf(bpm_);
  index_ = 0;
  ++beats_;
}

// Sample `index_` of the beat in progress; index 0 begins a beat, or with the rate at 0 holds
// the baseline until a rate is set again.
void PulseSensor::sample(Ticks when) {
  if (index_ == 0) {
    if (bpm_ <= 0.0) {
      beating_ = false;
      output(baseline_, when);
      return;
    }
    beginBeat(when);
  }
  const Ticks offset = Ticks(index_) * step_;
  output(baseline_ + amplitude_ * shape(double(offset) / double(period_)), when);
  ++index_;
  const Ticks next = Ticks(index_) * step_;
  if (next >= period_) index_ = 0;  // the next sample begins the next beat
  sched_.schedule(ev_, beatStart_ + std::min(next, period_));
}

void PulseSensor::setRate(double bpm, Ticks when) {
  if (!(bpm >= 0.0)) throw std::invalid_argument(name() + ": negative rate");
  bpm_ = bpm;
  tell(std::max(when, sched_.lastFired()), "rate " + std::to_string(int(std::lround(bpm))) + " bpm");
  // Resting at the baseline: a beat begins now.
  if (bpm > 0.0 && !ev_.armed()) sched_.schedule(ev_, std::max(when, sched_.lastFired()));
}

}  // namespace lpcsim
