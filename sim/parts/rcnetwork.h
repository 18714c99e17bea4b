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

#include "base/part.h"
#include "base/rcnode.h"
#include "base/net.h"
#include "base/scheduler.h"

namespace lpcsim {

class RcNetwork : public Part, public RcNode {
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

  // The node as a closed form, for a chip that runs the loop without each edge.
  Net& nodeNet() override { return node_; }
  Net& feedbackNet() override { return feedback_; }
  const RcSegment& segment() const override { return seg_; }
  RcSegment segmentFrom(Ticks t, double v0, double vfb) const override;
  const Event& crossingEvent() const override { return cross_; }
  double threshold() const override { return p_.thresholdVolts; }
  double margin() const override;
  bool drivesNodeAlone() const override { return node_.onlyDriver(id_); }
  void hold() override { sched_.cancel(cross_); }
  void resume(const RcSegment& s, double vfb, uint64_t crossings) override;

 private:
  void change(Ticks when);
  void cross(Ticks when);
  void armCrossing();

  Params p_;
  Net& node_;
  Net& feedback_;
  Scheduler& sched_;
  Net::DriverId id_;
  RcSegment seg_;
  double vfb_ = 0.0;
  uint64_t crossings_ = 0;
  Event cross_;
};

}  // namespace lpcsim
