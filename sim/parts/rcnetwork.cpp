#include "parts/rcnetwork.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace lpcsim {

namespace {
constexpr double kNodeOhms = 1.0;    // the node as the comparator input sees it: the capacitor
constexpr double kPast = 1e-6;       // volts past the threshold the crossing is shown at
constexpr Ticks kDecayKept = 4096;   // decay() values kept, from 0 ticks on
}  // namespace

RcNetwork::RcNetwork(std::string name, Net& node, Net& feedback, Scheduler& sched, const Params& p)
    : Part(name), p_(p), node_(node), feedback_(feedback), sched_(sched), id_(node.attach(name)),
      cross_(name + ".cross") {
  if (p.rin <= 0 || p.rfb <= 0 || p.cap <= 0) throw std::invalid_argument(name + ": not a resistance or capacitance");
  seg_.v0 = p.startVolts;
  cross_.setAction([this](Ticks when) { cross(when); });
  feedback_.onVoltage([this](Ticks when, double) { change(when); });
  seg_.t0 = sched_.lastFired();
  change(seg_.t0);
}

RcNetwork::~RcNetwork() = default;

double RcNetwork::volts(Ticks t) const { return seg_.volts(t); }

double RcNetwork::decay(Ticks dt) {
  if (dt >= kDecayKept) return RcSegment::decay(dt, seg_.tau);
  if (decayTau_ != seg_.tau) {
    decayTau_ = seg_.tau;
    decay_.assign(kDecayKept, std::numeric_limits<double>::quiet_NaN());
  }
  double& e = decay_[size_t(dt)];
  if (std::isnan(e)) e = RcSegment::decay(dt, seg_.tau);
  return e;
}

void RcNetwork::setInputVolts(double volts, Ticks when) {
  p_.inputVolts = volts;
  change(when);
}

RcSegment RcNetwork::segmentFrom(Ticks t, double v0, double vfb) const {
  const double gin = 1.0 / p_.rin, gfb = 1.0 / p_.rfb;
  const double vinf = (p_.inputVolts * gin + vfb * gfb) / (gin + gfb);
  const double tau = p_.cap / (gin + gfb) * double(kTicksPerSecond);
  return RcSegment::make(t, v0, vinf, tau, p_.thresholdVolts, kPast);
}

// New sources: the node's voltage now is the start of a new exponential towards the new
// final value. If that one crosses the threshold, the crossing is armed.
double RcNetwork::margin() const { return kPast; }

void RcNetwork::change(Ticks when) {
  vfb_ = feedback_.voltage();
  const double v = seg_.voltsWith(when, [this](Ticks dt) { return decay(dt); });
  seg_ = segmentFrom(when, v, vfb_);
  node_.drive(id_, Drive::source(seg_.v0, kNodeOhms), when);
  armCrossing();
}

void RcNetwork::armCrossing() {
  const Ticks at = seg_.crossingWith([this](Ticks dt) { return decay(dt); });
  if (at == kNever) sched_.cancel(cross_);
  else sched_.schedule(cross_, at);
}

void RcNetwork::resume(const RcSegment& s, double vfb, uint64_t crossings) {
  vfb_ = vfb;
  seg_ = s;
  crossings_ += crossings;
  node_.drive(id_, Drive::source(seg_.v0, kNodeOhms), s.t0);
  armCrossing();
}

// At the crossing, and then every time constant while nothing changes, so that the net does not
// stay at the threshold when no feedback answers.
void RcNetwork::cross(Ticks when) {
  const double v = seg_.voltsWith(when, [this](Ticks dt) { return decay(dt); });
  const double th = p_.thresholdVolts;
  if ((seg_.v0 - th) * (v - th) <= 0 && seg_.v0 != v) ++crossings_;
  node_.drive(id_, Drive::source(v, kNodeOhms), when);
  if (std::fabs(v - seg_.vinf) > 1e-3) sched_.schedule(cross_, when + Ticks(std::ceil(seg_.tau)));
}

}  // namespace lpcsim
