// The RC network of a comparator-based delta-sigma ADC: an input resistor from a set voltage
// and a feedback resistor from the feedback pin both feed a capacitor to ground, whose node is
// the comparator's input. Between two changes of the feedback pin the node is a first-order RC
// circuit, solved in closed form:
//
//   v(t) = vinf + (v0 - vinf) * exp(-(t - t0) / tau),
//   vinf = (vin / rin + vfb / rfb) / (1 / rin + 1 / rfb),  tau = c * (rin || rfb).
//
// The node's voltage is put on its net at every change of the feedback pin (or of the input
// voltage), and at the moment it crosses the comparator's threshold (just past it, so the
// comparator sees the crossing): that is when the comparator needs it. Between those moments
// the net keeps the last value, which no one but the comparator reads.
#pragma once
#include <string>
#include <vector>

#include "base/net.h"
#include "base/part.h"
#include "base/scheduler.h"
#include "parts/rcsegment.h"

namespace lpcsim {

class RcNetwork : public Part {
 public:
  struct Params {
    double inputVolts = 1.65;
    double rin = 100e3;            // ohms, from the input
    double rfb = 100e3;            // ohms, from the feedback pin
    double cap = 10e-9;            // farads, node to ground
    double thresholdVolts = 3.3 * 15 / 31;  // where the comparator switches
    double startVolts = 0.0;       // the capacitor at the start
  };

  RcNetwork(std::string name, Net& node, Net& feedback, Scheduler& sched, const Params& p);
  ~RcNetwork() override;

  // From `when` on, the input is at `volts`.
  void setInputVolts(double volts, Ticks when);
  double inputVolts() const { return p_.inputVolts; }
  // The capacitor's voltage at `t` (not before the last change).
  double volts(Ticks t) const;
  // Crossings of the threshold put on the net so far.
  uint64_t crossings() const { return crossings_; }
  const Params& params() const { return p_; }

  // The node in closed form, for a fast path that runs the loop through a chip without each
  // edge (board/fastloop.h).
  Net& nodeNet() { return node_; }
  Net& feedbackNet() { return feedback_; }
  // The segment in progress (since the last change).
  const RcSegment& segment() const { return seg_; }
  // The segment that a change of the feedback to `vfb` at `t` with the node at `v0` starts.
  RcSegment segmentFrom(Ticks t, double v0, double vfb) const;
  // Where segments aim (RcSegment::make): the threshold and the margin past it.
  double threshold() const { return p_.thresholdVolts; }
  double margin() const;
  // Whether the part alone drives the node's net (so the net is at the node's voltage).
  bool drivesNodeAlone() const { return node_.onlyDriver(id_); }
  // The event the part arms for the crossing.
  const Event& crossingEvent() const { return cross_; }
  // Holds the crossing back while the loop runs in closed form (until resume()).
  void hold() { sched_.cancel(cross_); }
  // After a stretch run in closed form, `crossings` crossings later: the feedback changed to
  // `vfb` at s.t0 and the node goes on along `s`, as after a change of the feedback.
  void resume(const RcSegment& s, double vfb, uint64_t crossings);
  // Listeners the part keeps on the node's net and on the feedback net.
  static constexpr unsigned kNodeListeners = 0, kFeedbackListeners = 1;

 private:
  void change(Ticks when);
  void cross(Ticks when);
  void armCrossing();
  // exp(-dt / tau) for the short times a segment mostly lasts before its crossing and the
  // next change (a few bus clocks of a loop through a chip), each computed once by
  // RcSegment::decay and kept: the same doubles as computing them each time.
  double decay(Ticks dt);

  Params p_;
  Net& node_;
  Net& feedback_;
  Scheduler& sched_;
  Net::DriverId id_;
  RcSegment seg_;
  double vfb_ = 0.0;
  uint64_t crossings_ = 0;
  Event cross_;
  std::vector<double> decay_;  // NaN: not computed yet
  double decayTau_ = 0.0;      // the time constant they are for
};

}  // namespace lpcsim
