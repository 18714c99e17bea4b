#include "parts/deltasigma.h"

#include <cmath>
#include <stdexcept>

namespace lpcsim {

namespace {
constexpr double kNodeOhms = 1.0;    // the node as the comparator input sees it: the capacitor
constexpr double kPast = 1e-6;       // volts past the threshold the crossing is shown at
}  // namespace

DeltaSigma::DeltaSigma(std::string name, Net& node, Net& feedback, Scheduler& sched, const Params& p)
    : Part(name), p_(p), node_(node), feedback_(feedback), sched_(sched), id_(node.attach(name)),
      v0_(p.startVolts), cross_(name + ".cross") {
  if (p.rin <= 0 || p.rfb <= 0 || p.cap <= 0) throw std::invalid_argument(name + ": not a resistance or capacitance");
  cross_.setAction([this](Ticks when) { cross(when); });
  feedback_.onVoltage([this](Ticks when, double) { change(when); });
  t0_ = sched_.lastFired();
  change(t0_);
}

double DeltaSigma::volts(Ticks t) const {
  if (t <= t0_) return v0_;
  return vinf_ + (v0_ - vinf_) * std::exp(-double(t - t0_) / tau_);
}

void DeltaSigma::setInputVolts(double volts, Ticks when) {
  p_.inputVolts = volts;
  change(when);
}

// New sources: the node's voltage now is the start of a new exponential towards the new
// final value. If that one crosses the threshold, the crossing is armed.
void DeltaSigma::change(Ticks when) {
  v0_ = volts(when);
  t0_ = when;
  vfb_ = feedback_.voltage();
  const double gin = 1.0 / p_.rin, gfb = 1.0 / p_.rfb;
  vinf_ = (p_.inputVolts * gin + vfb_ * gfb) / (gin + gfb);
  tau_ = p_.cap / (gin + gfb) * double(kTicksPerSecond);
  node_.drive(id_, Drive::source(v0_, kNodeOhms), when);
  sched_.cancel(cross_);
  const double th = p_.thresholdVolts;
  double target;
  if (v0_ <= th && vinf_ > th + kPast) target = th + kPast;
  else if (v0_ >= th && vinf_ < th - kPast) target = th - kPast;
  else return;
  const double dt = tau_ * std::log((v0_ - vinf_) / (target - vinf_));
  sched_.schedule(cross_, when + Ticks(std::ceil(std::max(dt, 0.0))));
}

// At the crossing, and then every time constant while nothing changes, so that the net does not
// stay at the threshold when no feedback answers.
void DeltaSigma::cross(Ticks when) {
  const double v = volts(when);
  const double th = p_.thresholdVolts;
  if ((v0_ - th) * (v - th) <= 0 && v0_ != v) ++crossings_;
  node_.drive(id_, Drive::source(v, kNodeOhms), when);
  if (std::fabs(v - vinf_) > 1e-3) sched_.schedule(cross_, when + Ticks(std::ceil(tau_)));
}

}  // namespace lpcsim
