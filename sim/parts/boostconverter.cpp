#include "parts/boostconverter.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace lpcsim {

BoostConverter::BoostConverter(std::string name, Net& gate, Net& feedback, Scheduler& sched, const Params& p)
    : Part(std::move(name)), p_(p), feedback_(feedback), sched_(sched), fbId_(feedback.attach(this->name())),
      on_(gate.level()), tick_(this->name() + ".tick") {
  if (p_.inductance <= 0 || p_.capacitance <= 0 || p_.rTop <= 0 || p_.rBottom <= 0 || p_.loadOhms <= 0)
    throw std::invalid_argument(this->name() + ": inductance, capacitance and resistances must be above 0");
  if (p_.step == 0) p_.step = 1;
  if (p_.update == 0) p_.update = p_.step;
  if (p_.keepSamples == 0) p_.keepSamples = 1;
  samples_.reserve(std::min<size_t>(p_.keepSamples, 1024));
  t_ = sched_.lastFired();
  statsFrom_ = t_;
  nextSample_ = t_;
  gate.onChange([this](Ticks when, bool level) {
    at(when);
    on_ = level;
  });
  tick_.setAction([this](Ticks when) { at(when); });
  publish(t_);
}

double BoostConverter::feedbackVolts() const { return open_ ? 0.0 : v_ * p_.rBottom / (p_.rTop + p_.rBottom); }

void BoostConverter::derivatives(double i, double v, double& di, double& dv) const {
  if (shorted_) {
    // The short holds the output at 0 V and takes whatever the diode passes.
    di = on_ ? (p_.vin - i * (p_.inductorOhms + p_.switchOhms)) / p_.inductance
             : std::max(0.0, p_.vin - i * p_.inductorOhms - p_.diodeVolts) / p_.inductance;
    dv = 0.0;
    return;
  }
  const double load = v / p_.loadOhms;
  if (on_) {
    // The switch closes the inductor across the supply; the diode blocks, the capacitor alone
    // feeds the load.
    di = (p_.vin - i * (p_.inductorOhms + p_.switchOhms)) / p_.inductance;
    dv = -load / p_.capacitance;
    return;
  }
  const double across = p_.vin - i * p_.inductorOhms - p_.diodeVolts - v;
  if (i <= 0.0 && across <= 0.0) {
    // Discontinuous conduction: the inductor has run dry and the diode blocks.
    di = 0.0;
    dv = -load / p_.capacitance;
    return;
  }
  di = across / p_.inductance;
  dv = (i - load) / p_.capacitance;
}

void BoostConverter::advance(Ticks to) {
  while (t_ < to) {
    const Ticks n = std::min<Ticks>(p_.step, to - t_);
    const double h = double(n) / double(kTicksPerSecond);
    const double v0 = v_;
    double k1i, k1v, k2i, k2v, k3i, k3v, k4i, k4v;
    derivatives(i_, v_, k1i, k1v);
    derivatives(i_ + h / 2 * k1i, v_ + h / 2 * k1v, k2i, k2v);
    derivatives(i_ + h / 2 * k2i, v_ + h / 2 * k2v, k3i, k3v);
    derivatives(i_ + h * k3i, v_ + h * k3v, k4i, k4v);
    i_ += h / 6 * (k1i + 2 * k2i + 2 * k3i + k4i);
    v_ += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    if (i_ < 0.0) i_ = 0.0;  // the diode does not conduct backwards
    if (v_ < 0.0 || shorted_) v_ = 0.0;
    t_ += n;
    integral_ += (v0 + v_) / 2 * double(n);
    if (statsEmpty_) {
      min_ = max_ = v_;
      statsEmpty_ = false;
    }
    min_ = std::min(min_, v_);
    max_ = std::max(max_, v_);
    if (t_ >= nextSample_) {
      if (samples_.size() >= p_.keepSamples) {
        // A long run keeps its memory: the older half goes, the latest stay.
        const size_t drop = std::max<size_t>(1, p_.keepSamples / 2);
        samples_.erase(samples_.begin(), samples_.begin() + drop);
        forgottenSamples_ += drop;
      }
      samples_.push_back({t_, v_});
      nextSample_ = t_ + p_.sampleEvery;
    }
  }
}

void BoostConverter::at(Ticks when) {
  if (when > t_) advance(when);
  publish(when);
}

void BoostConverter::publish(Ticks when) {
  // The divider as the feedback pin sees it: its open-circuit voltage behind rTop || rBottom;
  // opened at the top, rBottom alone to ground.
  const Drive d = open_ ? Drive::source(0.0, p_.rBottom)
                        : Drive::source(feedbackVolts(), p_.rTop * p_.rBottom / (p_.rTop + p_.rBottom));
  if (!(feedback_.driveOf(fbId_) == d)) feedback_.drive(fbId_, d, when);
  sched_.schedule(tick_, when + p_.update);
  // What a voltmeter on the output shows, a few times a second.
  if (when - shownAt_ >= millis(50) || shown_.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "output %.1f V", v_);
    if (shown_ != buf) {
      shown_ = buf;
      tell(when, shown_);
    }
    shownAt_ = when;
  }
}

void BoostConverter::setLoad(double ohms, Ticks when) {
  if (ohms <= 0) throw std::invalid_argument(name() + ": a load must be above 0 ohms (a short is setShorted)");
  at(when);
  p_.loadOhms = ohms;
}

void BoostConverter::setShorted(bool shorted, Ticks when) {
  at(when);
  shorted_ = shorted;
  if (shorted_) v_ = 0.0;
  publish(when);
}

void BoostConverter::setFeedbackOpen(bool open, Ticks when) {
  at(when);
  open_ = open;
  publish(when);
}

void BoostConverter::setInputVolts(double volts, Ticks when) {
  at(when);
  p_.vin = volts;
}

void BoostConverter::resetStats(Ticks when) {
  at(when);
  statsFrom_ = when;
  integral_ = 0;
  statsEmpty_ = true;
}

BoostConverter::Stats BoostConverter::stats(Ticks when) {
  at(when);
  Stats s;
  s.from = statsFrom_;
  s.to = when;
  if (statsEmpty_) {
    s.min = s.max = s.mean = v_;
    return s;
  }
  s.min = min_;
  s.max = max_;
  s.mean = when > statsFrom_ ? integral_ / double(when - statsFrom_) : v_;
  return s;
}

}  // namespace lpcsim
