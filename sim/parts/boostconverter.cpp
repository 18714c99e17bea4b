#include "parts/boostconverter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace lpcsim {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
double secondsOf(Ticks t) { return double(t) / double(kTicksPerSecond); }
}  // namespace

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
  begin(modeFor(0.0, 0.0), t_, 0.0, 0.0, 0.0);
  gate.onChange([this](Ticks when, bool level) {
    at(when);
    on_ = level;
    startSegment(when);
  });
  tick_.setAction([this](Ticks when) { at(when); });
  publish(t_);
}

double BoostConverter::feedbackVolts() const { return open_ ? 0.0 : v_ * p_.rBottom / (p_.rTop + p_.rBottom); }

// ---- The closed form ----

BoostConverter::Mode BoostConverter::modeFor(double i, double v) const {
  const double u = p_.vin - p_.diodeVolts;  // what the supply can push through the diode
  if (shorted_) return on_ ? Mode::ShortOn : (i > 0 || u > 0) ? Mode::ShortConducting : Mode::ShortDry;
  if (on_) return Mode::On;
  return (i > 0 || v < u) ? Mode::Conducting : Mode::Dry;
}

void BoostConverter::begin(Mode mode, Ticks origin, double start, double i, double v) {
  Segment& s = seg_;
  s = Segment{};
  s.mode = mode;
  s.origin = origin;
  s.start = start;
  s.end = kInf;
  s.i0 = i;
  s.v0 = v;
  const double l = p_.inductance, c = p_.capacitance, r = p_.loadOhms, u = p_.vin - p_.diodeVolts;
  s.kV = 1.0 / (r * c);
  // L di/dt = drive - i ohms.
  auto firstOrder = [&](double drive, double ohms) {
    if (ohms > 0) {
      s.kI = ohms / l;
      s.iInf = drive / ohms;
    } else {
      s.slope = drive / l;
    }
  };
  switch (mode) {
    case Mode::On:
      firstOrder(p_.vin, p_.inductorOhms + p_.switchOhms);
      break;
    case Mode::ShortOn:
      s.v0 = 0.0;
      firstOrder(p_.vin, p_.inductorOhms + p_.switchOhms);
      break;
    case Mode::ShortConducting:
      // The diode into the short: the current settles where the winding takes what is left of
      // the supply, or runs out when the supply is below the diode's drop.
      s.v0 = 0.0;
      firstOrder(u, p_.inductorOhms);
      if (s.kI > 0 && s.iInf < 0) s.end = std::log((i - s.iInf) / -s.iInf) / s.kI;
      if (s.kI == 0 && s.slope < 0) s.end = i / -s.slope;
      break;
    case Mode::ShortDry:
      s.i0 = s.v0 = 0.0;
      break;
    case Mode::Dry:
      // The capacitor alone feeds the load until it falls to what the supply pushes through the
      // diode; then the inductor conducts again.
      s.i0 = 0.0;
      if (u > 0) s.end = v > u ? std::log(v / u) / s.kV : 0.0;
      break;
    case Mode::Conducting: {
      // x' = A x + b, x = (i, v).
      const double a11 = -p_.inductorOhms / l, a12 = -1.0 / l, a21 = 1.0 / c, a22 = -1.0 / (r * c);
      const double b0 = u / l;
      s.a11 = a11;
      s.a21 = a21;
      s.det = a11 * a22 - a12 * a21;  // (rL + R) / (L R C) > 0
      s.m = (a11 + a22) / 2;
      const double q2 = s.m * s.m - s.det;
      s.iInf = -a22 * b0 / s.det;  // u / (rL + R)
      s.vInf = a21 * b0 / s.det;   // R u / (rL + R)
      s.di = i - s.iInf;
      s.dv = v - s.vInf;
      s.pi = (a11 - s.m) * s.di + a12 * s.dv;
      s.pv = a21 * s.di + (a22 - s.m) * s.dv;
      s.ai = a11 * s.di + a12 * s.dv;
      s.av = a21 * s.di + a22 * s.dv;
      s.wi = (a11 - s.m) * s.ai + a12 * s.av;
      s.wv = a21 * s.ai + (a22 - s.m) * s.av;
      if (std::abs(q2) <= 1e-12 * s.m * s.m) {
        s.shape = Segment::Double;
      } else if (q2 > 0) {
        s.shape = Segment::Real;
        s.q = std::sqrt(q2);
      } else {
        s.shape = Segment::Complex;
        s.q = std::sqrt(-q2);
      }
      s.end = firstDry();
      break;
    }
  }
  segStats_ = 0.0;
}

void BoostConverter::startSegment(Ticks when) {
  if (p_.stepped) return;
  closeStats(tau(when), State{i_, v_});  // i_ and v_ are at `when`
  if (shorted_) v_ = 0.0;
  begin(modeFor(i_, v_), when, 0.0, i_, v_);
}

double BoostConverter::tau(Ticks when) const { return secondsOf(when - seg_.origin) - seg_.start; }

void BoostConverter::cs(double t, double& c, double& s) const {
  const Segment& g = seg_;
  switch (g.shape) {
    case Segment::Real:
      if (g.q * t < 0.5) {
        const double e2 = std::exp((g.m - g.q) * t), x = std::expm1(2 * g.q * t);
        c = e2 * (1 + x / 2);
        s = e2 * x / (2 * g.q);
      } else {
        const double e1 = std::exp((g.m + g.q) * t), e2 = std::exp((g.m - g.q) * t);
        c = (e1 + e2) / 2;
        s = (e1 - e2) / (2 * g.q);
      }
      return;
    case Segment::Complex: {
      const double e = std::exp(g.m * t);
      double sn, cn;
      ::sincos(g.q * t, &sn, &cn);
      c = e * cn;
      s = e * sn / g.q;
      return;
    }
    case Segment::Double: {
      const double e = std::exp(g.m * t);
      c = e;
      s = t * e;
      return;
    }
  }
}

BoostConverter::State BoostConverter::stateAt(double t) const {
  const Segment& g = seg_;
  auto firstOrderI = [&] { return g.kI > 0 ? g.iInf + (g.i0 - g.iInf) * std::exp(-g.kI * t) : g.i0 + g.slope * t; };
  switch (g.mode) {
    case Mode::On: return {firstOrderI(), g.v0 * std::exp(-g.kV * t)};
    case Mode::ShortOn: return {firstOrderI(), 0.0};
    case Mode::ShortConducting: return {std::max(0.0, firstOrderI()), 0.0};
    case Mode::ShortDry: return {0.0, 0.0};
    case Mode::Dry: return {0.0, g.v0 * std::exp(-g.kV * t)};
    case Mode::Conducting: {
      double c, s;
      cs(t, c, s);
      return {g.iInf + c * g.di + s * g.pi, g.vInf + c * g.dv + s * g.pv};
    }
  }
  return {0.0, 0.0};
}

double BoostConverter::nextExtreme(int which, double after) const {
  const Segment& g = seg_;
  const double a = which ? g.av : g.ai, w = which ? g.wv : g.wi;
  // Where x' = C a + S w is 0: c a + s w = 0 with the exponential taken out.
  switch (g.shape) {
    case Segment::Complex: {
      if (a == 0 && w == 0) return kInf;
      double theta = std::atan2(-a * g.q, w);
      if (theta < 0) theta += kPi;
      const double period = kPi / g.q;
      double t = theta / g.q;
      if (t <= after) t += std::floor((after - t) / period) * period;
      while (t <= after) t += period;
      return t;
    }
    case Segment::Real: {
      if (w == 0) return kInf;
      const double r = -a * g.q / w;
      if (!(r > 0 && r < 1)) return kInf;
      const double t = std::atanh(r) / g.q;
      return t > after ? t : kInf;
    }
    case Segment::Double: {
      if (w == 0) return kInf;
      const double t = -a / w;
      return t > after ? t : kInf;
    }
  }
  return kInf;
}

double BoostConverter::envelope(double t, double amplitude) const { return std::exp(seg_.m * t) * amplitude; }

// The first moment the conducting inductor's current reaches 0, or infinity. Between two
// extremes i is monotonic, so the first extreme below 0 brackets the zero.
double BoostConverter::firstDry() const {
  const Segment& g = seg_;
  const double amplitude = g.shape == Segment::Complex ? std::hypot(g.di, g.pi / g.q) : 0.0;
  const double tol = 1e-12 * (std::abs(g.iInf) + std::abs(g.di) + std::abs(g.i0) + amplitude) + 1e-300;
  auto current = [&](double t) { return stateAt(t).i; };
  auto solve = [&](double lo, double hi) {
    // Newton's method kept inside the bracket, from the tangent at lo: over a switching period
    // the current is close to a straight line, so the first step lands near the zero.
    double c0 = 1, s0 = 0;
    if (lo > 0) cs(lo, c0, s0);
    const double f0 = g.iInf + c0 * g.di + s0 * g.pi;
    if (f0 <= 0) return lo;
    const double slope0 = c0 * g.ai + s0 * g.wi;
    double t = slope0 < 0 ? lo - f0 / slope0 : (lo + hi) / 2;
    if (!(t > lo && t < hi)) t = (lo + hi) / 2;
    for (int n = 0; n < 200; ++n) {
      double c, s;
      cs(t, c, s);
      const double f = g.iInf + c * g.di + s * g.pi;
      if (f == 0) return t;
      if (f > 0) lo = t; else hi = t;
      const double slope = c * g.ai + s * g.wi;
      const double next = slope < 0 ? t - f / slope : lo - 1;
      const double moved = (next > lo && next < hi) ? next : (lo + hi) / 2;
      if (hi - lo <= 1e-15 * hi) return hi;
      if (std::abs(moved - t) <= 1e-15 * t) return moved;
      t = moved;
    }
    return hi;
  };
  double lo = 0;
  for (int n = 0; n < 100000; ++n) {
    const double t = nextExtreme(0, lo);
    if (t == kInf) break;
    if (current(t) < -tol) return solve(lo, t);
    lo = t;
    if (g.shape == Segment::Complex) {
      const double e = envelope(t, amplitude);
      if (e <= tol || g.iInf - e > tol) return kInf;  // the ringing can no longer reach 0
    }
  }
  // No extreme left: i runs monotonically from lo towards iInf.
  if (g.iInf >= -tol) return kInf;
  double hi = lo + 1.0 / std::abs(g.m);
  for (int n = 0; n < 2000 && current(hi) >= 0; ++n) hi = lo + 2 * (hi - lo);
  return solve(lo, hi);
}

double BoostConverter::vIntegral(double t0, double t1, const State& x0, const State& x1) const {
  const Segment& g = seg_;
  switch (g.mode) {
    case Mode::On:
    case Mode::Dry: return g.v0 * (std::exp(-g.kV * t0) - std::exp(-g.kV * t1)) / g.kV;
    case Mode::Conducting:
      // x = A^-1 (x' - b) = A^-1 x' + xInf.
      return (-g.a21 * (x1.i - x0.i) + g.a11 * (x1.v - x0.v)) / g.det + g.vInf * (t1 - t0);
    default: return 0.0;
  }
}

void BoostConverter::account(double t0, double t1, const State& x0, const State& x1) {
  if (statsEmpty_) {
    min_ = max_ = x0.v;
    statsEmpty_ = false;
  }
  if (t1 > t0) integral_ += vIntegral(t0, t1, x0, x1);
  min_ = std::min({min_, x0.v, x1.v});
  max_ = std::max({max_, x0.v, x1.v});
  if (seg_.mode != Mode::Conducting) return;  // the others decay monotonically
  const Segment& g = seg_;
  const double amplitude = g.shape == Segment::Complex ? std::hypot(g.dv, g.pv / g.q) : 0.0;
  for (double t = nextExtreme(1, t0); t < t1; t = nextExtreme(1, t)) {
    const double v = stateAt(t).v;
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
    if (g.shape == Segment::Complex) {
      const double e = envelope(t, amplitude);
      if (g.vInf + e <= max_ && g.vInf - e >= min_) break;  // the ringing stays inside
    }
  }
}

void BoostConverter::closeStats(double t, const State& at) {
  if (t <= segStats_) return;
  account(segStats_, t, segStats_ == 0 ? State{seg_.i0, seg_.v0} : stateAt(segStats_), at);
  segStats_ = t;
}

void BoostConverter::record(Ticks when, double v) {
  if (samples_.size() >= p_.keepSamples) {
    // A long run keeps its memory: the older half goes, the latest stay.
    const size_t drop = std::max<size_t>(1, p_.keepSamples / 2);
    samples_.erase(samples_.begin(), samples_.begin() + drop);
    forgottenSamples_ += drop;
  }
  samples_.push_back({when, v});
}

void BoostConverter::advanceClosed(Ticks to) {
  for (int n = 0; n < 1000; ++n) {
    const double tTo = tau(to);
    const bool ends = seg_.end <= tTo;
    const double limit = ends ? seg_.end : tTo;
    while (nextSample_ <= to && tau(nextSample_) <= limit) {
      record(nextSample_, stateAt(tau(nextSample_)).v);
      nextSample_ += p_.sampleEvery;
    }
    if (!ends) break;
    // The state changes by itself: the inductor runs dry, or conducts again.
    const State x = stateAt(seg_.end);
    closeStats(seg_.end, x);
    const Ticks origin = seg_.origin;
    const double start = seg_.start + seg_.end;
    switch (seg_.mode) {
      case Mode::Conducting: begin(Mode::Dry, origin, start, 0.0, x.v); break;
      case Mode::Dry: begin(Mode::Conducting, origin, start, 0.0, p_.vin - p_.diodeVolts); break;
      case Mode::ShortConducting: begin(Mode::ShortDry, origin, start, 0.0, 0.0); break;
      default: seg_.end = kInf; break;
    }
  }
  const State x = stateAt(tau(to));
  i_ = x.i;
  v_ = x.v;
  t_ = to;
  // A long stretch in one state starts again from where it is, so that its times stay precise.
  if (to - seg_.origin > kTicksPerSecond) startSegment(to);
}

// ---- The reference: the same circuit integrated in steps ----

void BoostConverter::derivatives(double i, double v, double& di, double& dv) const {
  if (shorted_) {
    // The short holds the output at 0 V and takes whatever the diode passes.
    const double across = p_.vin - i * p_.inductorOhms - p_.diodeVolts;
    di = on_ ? (p_.vin - i * (p_.inductorOhms + p_.switchOhms)) / p_.inductance
             : (i > 0.0 || across > 0.0) ? across / p_.inductance : 0.0;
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

void BoostConverter::advanceStepped(Ticks to) {
  for (;;) {
    // Steps end at the recording times, so both forms record at the same moments.
    while (nextSample_ <= t_) {
      record(nextSample_, v_);
      nextSample_ += p_.sampleEvery;
    }
    if (t_ >= to) break;
    const Ticks n = std::min<Ticks>({p_.step, to - t_, nextSample_ - t_});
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
    integral_ += (v0 + v_) / 2 * h;
    if (statsEmpty_) {
      min_ = max_ = v_;
      statsEmpty_ = false;
    }
    min_ = std::min(min_, v_);
    max_ = std::max(max_, v_);
  }
}

void BoostConverter::at(Ticks when) {
  if (when > t_) {
    if (p_.stepped)
      advanceStepped(when);
    else
      advanceClosed(when);
  }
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
  startSegment(when);
}

void BoostConverter::setShorted(bool shorted, Ticks when) {
  at(when);
  shorted_ = shorted;
  startSegment(when);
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
  startSegment(when);
}

void BoostConverter::resetStats(Ticks when) {
  at(when);
  statsFrom_ = when;
  integral_ = 0;
  statsEmpty_ = true;
  if (!p_.stepped) segStats_ = tau(when);
}

BoostConverter::Stats BoostConverter::stats(Ticks when) {
  at(when);
  if (!p_.stepped) closeStats(tau(when), stateAt(tau(when)));
  Stats s;
  s.from = statsFrom_;
  s.to = when;
  if (statsEmpty_) {
    s.min = s.max = s.mean = v_;
    return s;
  }
  s.min = min_;
  s.max = max_;
  s.mean = when > statsFrom_ ? integral_ / secondsOf(when - statsFrom_) : v_;
  return s;
}

}  // namespace lpcsim
