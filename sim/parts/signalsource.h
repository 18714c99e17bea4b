// A square-wave generator on one net: a push-pull output that swings between 0 V and its
// supply at a set frequency and duty cycle, starting at a set time, optionally with a phase
// (the wave at its start is already that fraction of a period on, so a phase of 0 starts with
// a rising edge and one of 0.5 at 50% duty with a falling edge). Before its start, and while
// its frequency is 0, the output sits low.
//
// Edge times are computed from the start of the current run, never accumulated, so a frequency
// that does not divide 240 MHz keeps its average exactly over any number of periods. The
// frequency may change while running: the change is phase-continuous (the wave goes on from
// the point of its period it had reached, at the new rate), as a VCO's would.
#pragma once
#include <cstdint>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"

namespace lpcsim {

class SignalSource : public Part {
 public:
  struct Params {
    double hz = 1000.0;   // 0: no wave, the output low
    double duty = 0.5;    // high fraction of each period, 0 < duty < 1
    Ticks start = 0;      // board time of the first period
    double phase = 0.0;   // fraction of a period already run at the start, 0 <= phase < 1
    double volts = 3.3;   // high level
    bool idleHigh = false;  // the output before the start and while stopped: high instead of low
  };

  SignalSource(std::string name, Net& net, Scheduler& sched, const Params& p);
  SignalSource(std::string name, Net& net, Scheduler& sched, double hz)
      : SignalSource(std::move(name), net, sched, Params{hz}) {}

  // From `when`, the board's current time, the wave runs at `hz` (0 stops it low).
  void setFrequency(double hz, Ticks when);
  double frequency() const { return hz_; }
  double duty() const { return duty_; }

  bool level() const { return high_; }
  bool idleHigh() const { return idleHigh_; }
  // Rising edges made so far, and the time of the last one (kNever before the first).
  uint64_t rises() const { return rises_; }
  Ticks lastRise() const { return lastRise_; }

 private:
  void begin(Ticks when);
  void edge(Ticks when);
  void arm();
  void set(bool high, Ticks when);
  // Position of the next edge in periods of the run: rising at nextCycle_, falling at
  // nextCycle_ + duty.
  double nextPos() const { return double(nextCycle_) + (nextHigh_ ? 0.0 : duty_); }
  Ticks timeOf(double pos) const;

  Net& net_;
  Scheduler& sched_;
  Net::DriverId id_;
  double volts_;
  bool idleHigh_ = false;
  double hz_;
  double duty_;
  Ticks origin_;            // board time at which the run is at position originPos_
  double originPos_;        // position in periods at origin_
  bool running_ = false;    // the first period has begun and the frequency is not 0
  uint64_t nextCycle_ = 0;  // period of the armed edge
  bool nextHigh_ = false;   // the armed edge is a rise
  bool high_ = false;
  uint64_t rises_ = 0;
  Ticks lastRise_ = kNever;
  Event ev_;
};

}  // namespace lpcsim
