// The power stage of a step-up (boost) converter and its feedback divider. A transistor switch,
// its gate on the `gate` net (on while the net is high), connects the far end of an inductor
// from the input supply to ground; when it opens, the inductor's current flows on through a
// diode into the output capacitor and the load. A divider (rTop from the output to the
// feedback net, rBottom from there to ground) puts a fraction of the output on `feedback`,
// where the comparator of the controlling chip compares it with its reference.
//
// The stage is simulated switched, not averaged: between two gate edges the circuit is linear,
// including the diode's forward drop, the resistances of the inductor and switch, and
// discontinuous conduction (the inductor's current falling to zero with the switch open, the
// diode then blocking), so each stretch in one state is solved in closed form:
//
//   switch on        L di/dt = vin - i (rL + rS),  C dv/dt = -v / R      (two decays)
//   diode conducting L di/dt = vin - vd - i rL - v, C dv/dt = i - v / R  (x(t) = x_inf + e^{At} (x0 - x_inf))
//   inductor dry     i = 0,                        C dv/dt = -v / R      (until v falls to vin - vd)
//
// from one gate edge to the next, with the moment the inductor runs dry (the first zero of
// i(t), found between the extremes of i, which are known in closed form) and the moment the diode
// conducts again as edges of their own. `stepped` integrates the same equations instead
// (fourth-order Runge-Kutta, steps of at most `step`): the reference the closed form is tested
// against, also chosen with LPCSIM_BOOST_STEPPED=1 in the environment of a run. Either way the
// feedback is put on its net at every gate edge and at least every `update` between them.
//
// The controller samples the feedback once per period, at the moment the switch closes; the
// output's ripple at that moment, and whether the inductor runs dry at light load, decide what
// it reads. An averaged model would show neither, and would also hide what a
// stuck gate does (the switch left on shorts the inductor across the supply).
//
// Faults a user may set while running: an open divider (rTop disconnected: the feedback falls
// to 0 V however high the output goes), an overload (a small load resistance), a shorted output.
#pragma once
#include <cstdint>
#include <vector>
#include <string>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"

namespace lpcsim {

class BoostConverter : public Part {
 public:
  struct Params {
    double vin = 5.0;          // input supply, V
    double inductance = 100e-6;  // H
    double inductorOhms = 0.2;   // winding resistance
    double switchOhms = 0.1;     // transistor on-resistance
    double diodeVolts = 0.4;     // diode forward drop
    double capacitance = 100e-6;  // output capacitor, F
    double loadOhms = 1000.0;    // the load
    double rTop = 100e3;         // divider: output to feedback
    double rBottom = 10e3;       // divider: feedback to ground
    bool stepped = false;        // integrate in steps of at most `step` instead of in closed form
    Ticks step = 120;            // longest integration step when stepped (0.5 us)
    Ticks update = 2400;         // the output is updated at least this often (10 us)
    Ticks sampleEvery = 24000;   // the output is recorded this often (100 us)
    size_t keepSamples = 8192;   // at least half of these, the latest, are kept
  };
  struct Sample {
    Ticks when;
    double vout;
  };
  // Lowest, highest and time-weighted mean of the output since `resetStats`.
  struct Stats {
    double min = 0, max = 0, mean = 0;
    Ticks from = 0, to = 0;
  };

  BoostConverter(std::string name, Net& gate, Net& feedback, Scheduler& sched, const Params& p);
  BoostConverter(std::string name, Net& gate, Net& feedback, Scheduler& sched)
      : BoostConverter(std::move(name), gate, feedback, sched, Params{}) {}

  const Params& params() const { return p_; }
  // The output and the inductor's current at the last update (call `at` first for a given time).
  double vout() const { return v_; }
  double inductorAmps() const { return i_; }
  double feedbackVolts() const;
  // Brings the circuit to board time `when` and publishes the feedback voltage.
  void at(Ticks when);

  // Changes while running, from `when` on.
  void setLoad(double ohms, Ticks when);
  void setShorted(bool shorted, Ticks when);
  void setFeedbackOpen(bool open, Ticks when);
  void setInputVolts(double volts, Ticks when);
  bool shorted() const { return shorted_; }
  bool feedbackOpen() const { return open_; }

  void resetStats(Ticks when);
  Stats stats(Ticks when);
  // The output as recorded, oldest first: the latest samples (every one until there have been
  // keepSamples; from then on at least keepSamples / 2, the older half forgotten at a time),
  // and how many were ever recorded.
  const std::vector<Sample>& samples() const { return samples_; }
  uint64_t sampleCount() const { return forgottenSamples_ + samples_.size(); }

 private:
  // One stretch of the closed form: the circuit in one state from `start` on, `end` seconds
  // long unless an edge or a change comes first (infinite: it stays in that state).
  enum class Mode : uint8_t { On, Conducting, Dry, ShortOn, ShortConducting, ShortDry };
  struct Segment {
    Mode mode = Mode::Dry;
    Ticks origin = 0;     // board time the segment's start counts from
    double start = 0;     // its start, seconds after origin
    double end = 0;       // seconds after start
    double i0 = 0, v0 = 0;
    // First-order states: i = iInf + (i0 - iInf) e^{-kI t} (kI > 0) or i0 + slope t; v = v0 e^{-kV t}.
    double iInf = 0, kI = 0, slope = 0, kV = 0;
    // Conducting: x = xInf + C(t) d + S(t) p, with C = e^{mt} cosh(qt), S = e^{mt} sinh(qt) / q
    // (real roots), cos and sin over w (complex), 1 and t (a double root); x' = C a + S w2.
    enum Shape : uint8_t { Real, Complex, Double } shape = Real;
    double m = 0, q = 0;
    double a11 = 0, a21 = 0, det = 0;  // of A, for the integral A^-1 (x(t1) - x(t0))
    double vInf = 0, di = 0, dv = 0, pi = 0, pv = 0, ai = 0, av = 0, wi = 0, wv = 0;
  };
  struct State {
    double i, v;
  };
  void startSegment(Ticks when);
  void begin(Mode mode, Ticks origin, double start, double i, double v);
  Mode modeFor(double i, double v) const;
  State stateAt(double t) const;
  void cs(double t, double& c, double& s) const;
  double firstDry() const;
  // Critical points of i (which = 0) or v (which = 1) in the conducting state after `after`.
  double nextExtreme(int which, double after) const;
  double envelope(double t, double amplitude) const;
  double vIntegral(double t0, double t1, const State& x0, const State& x1) const;
  void account(double t0, double t1, const State& x0, const State& x1);
  void closeStats(double t, const State& at);
  double tau(Ticks when) const;
  void record(Ticks when, double v);
  void advanceClosed(Ticks to);

  void advanceStepped(Ticks to);
  void publish(Ticks when);
  void derivatives(double i, double v, double& di, double& dv) const;

  Params p_;
  Net& feedback_;
  Scheduler& sched_;
  Net::DriverId fbId_;
  bool on_;                 // the switch
  bool shorted_ = false;
  bool open_ = false;
  double i_ = 0.0;          // inductor current, A
  double v_ = 0.0;          // output capacitor, V
  Ticks t_ = 0;             // time of i_ and v_
  Event tick_;
  std::vector<Sample> samples_;
  uint64_t forgottenSamples_ = 0;
  Ticks nextSample_ = 0;
  Segment seg_;
  double segStats_ = 0;     // where the statistics start in the segment, seconds after its start
  // Running statistics.
  Ticks statsFrom_ = 0;
  double integral_ = 0, min_ = 0, max_ = 0;  // the integral in volt-seconds
  bool statsEmpty_ = true;
  std::string shown_;
  Ticks shownAt_ = 0;
};

}  // namespace lpcsim
