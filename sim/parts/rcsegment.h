// The node of an RC network that a comparator watches and a chip output feeds back: between two
// changes of the feedback the node is a first-order circuit in closed form,
//
//   v(t) = vinf + (v0 - vinf) * exp(-(t - t0) / tau),
//
// heading for the comparator's threshold from one side or the other. The part that owns such a
// node (parts/rcnetwork) computes every segment with these functions, and so does the fast
// path that runs the whole loop through a chip in closed form while nothing else happens
// (board/fastloop): both see the same doubles at the same ticks, so both see the same crossings.
//
// The crossing of a segment is the first tick at which v(t), computed as above, is past the
// target (the threshold plus or minus a small margin). exp() is accurate to within one unit in
// the last place and successive ticks differ by about 1/tau (tau is thousands of ticks or more),
// far more than that, so v(t) is monotonic in t and the first tick is well defined: a search
// that starts from an estimate and one that walks a table of exp() values find the same tick.
#pragma once
#include <cmath>
#include <cstdint>

#include "base/time.h"

namespace lpcsim {

struct RcSegment {
  Ticks t0 = 0;
  double v0 = 0.0;
  double vinf = 0.0;
  double tau = 1.0;  // ticks
  int dir = 0;       // +1 rising to `target`, -1 falling to it, 0 crossing nothing
  double target = 0.0;

  // v at a time whose exp(-(t - t0) / tau) is `e`.
  static double at(double v0, double vinf, double e) { return vinf + (v0 - vinf) * e; }
  static double decay(Ticks dt, double tau) { return std::exp(-double(dt) / tau); }
  double volts(Ticks t) const {
    return voltsWith(t, [this](Ticks dt) { return decay(dt, tau); });
  }
  // The same with exp(-dt / tau) from `d(dt)` (a table of decay()'s own values).
  template <class Decay>
  double voltsWith(Ticks t, Decay&& d) const {
    return t <= t0 ? v0 : at(v0, vinf, d(t - t0));
  }
  bool past(double v) const { return dir > 0 ? v >= target : v <= target; }
  // The segment from `v0` towards `vinf`, aimed at `threshold` +- `margin` if it crosses it.
  static RcSegment make(Ticks t0, double v0, double vinf, double tau, double threshold, double margin) {
    RcSegment s{t0, v0, vinf, tau, 0, 0.0};
    if (v0 <= threshold && vinf > threshold + margin) s.dir = 1, s.target = threshold + margin;
    else if (v0 >= threshold && vinf < threshold - margin) s.dir = -1, s.target = threshold - margin;
    return s;
  }
  // The first tick (from t0 on) at which the node is past the target; kNever if it is not
  // heading for one or reaches it only beyond kMaxTime.
  Ticks crossing() const {
    return crossingWith([this](Ticks dt) { return decay(dt, tau); });
  }
  template <class Decay>
  Ticks crossingWith(Decay&& d) const {
    if (dir == 0) return kNever;
    const double dt = tau * std::log((v0 - vinf) / (target - vinf));
    if (!(dt < double(kMaxTime))) return kNever;
    Ticks k = Ticks(std::ceil(dt > 0 ? dt : 0.0));
    while (k > 0 && past(voltsWith(t0 + k - 1, d))) --k;
    while (!past(voltsWith(t0 + k, d))) ++k;
    return t0 + k;
  }
};

}  // namespace lpcsim
