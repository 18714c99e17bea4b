// An ultrasonic transducer pair and the receiver front end of a rangefinder. The transmitter
// hangs between two drive nets; it only radiates when they make a push-pull burst at its
// resonance: both nets toggling in anti-phase (one rises about half a period after the other)
// at about 40 kHz. A wrong frequency, or both nets in phase, moves nothing.
//
// After a burst the receiver hears, first, the transmitter ringing down (crosstalk: a level
// above idle at the burst end, decaying exponentially), then, after the time of flight to a
// target at the set distance and back, the echo: its envelope builds up with the transducer's
// rise time for as long as the burst lasted and dies away after it. Beyond the set range there
// is no echo. The receiver's amplifier and detector give out that envelope as a voltage above an
// idle level on the output net (the comparator input), updated every detector step.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"

namespace lpcsim {

class Ultrasonic : public Part {
 public:
  struct Params {
    double distanceMm = 1000.0;  // to the target
    double soundSpeed = 343.0;   // m/s
    double rangeMm = 5000.0;     // no echo from farther
    double resonanceHz = 40000.0;
    double bandHz = 2000.0;      // a drive within resonanceHz +- bandHz excites it
    unsigned minCycles = 4;      // good cycles needed before it radiates
    double idleVolts = 1.0;      // receiver output without a signal
    double echoVolts = 1.5;      // envelope of a full echo, above idle
    double ringVolts = 1.8;      // crosstalk at the burst end, above idle
    Ticks ringTau = micros(10);  // decay of the ringing
    Ticks echoRise = micros(50); // time constant of the echo envelope's build-up and decay
    Ticks step = micros(5);      // detector output update
    double outputOhms = 100.0;
  };

  Ultrasonic(std::string name, Net& driveA, Net& driveB, Net& out, Scheduler& sched, const Params& p);

  void setDistanceMm(double mm) { p_.distanceMm = mm; }
  // Takes effect from the next burst.
  void setParams(const Params& p) { p_ = p; }
  const Params& params() const { return p_; }

  // The last burst that radiated: its start (the first drive edge after a quiet spell), its last
  // good edge, and its echo's arrival (kNever when it had none).
  Ticks burstStart() const { return burstStart_; }
  Ticks burstEnd() const { return burstEnd_; }
  Ticks echoArrival() const { return echoArrival_; }
  unsigned bursts() const { return bursts_; }
  // The drive is radiating now; it began at driveStart().
  bool radiating() const { return good_ >= p_.minCycles; }
  Ticks driveStart() const { return movedSince_; }

 private:
  struct Envelope {
    Ticks start;  // of the build-up (echo) or of the decay (ringing)
    Ticks rise;   // length of the build-up (0: a pure decay)
    Ticks tau;
    double volts;
  };
  void moved(Ticks when);
  void edge(int which, Ticks when);
  void burstOver(Ticks when);
  void sample(Ticks when);
  double envelope(const Envelope& e, Ticks t) const;
  void arm(Ticks from);

  Params p_;
  Net& out_;
  Scheduler& sched_;
  Net::DriverId id_;
  Ticks lastRise_[2] = {kNever, kNever};
  Ticks lastMove_ = kNever, movedSince_ = kNever;
  unsigned good_ = 0;
  Ticks runStart_ = kNever, runLast_ = kNever;
  Ticks burstStart_ = kNever, burstEnd_ = kNever, echoArrival_ = kNever;
  unsigned bursts_ = 0;
  std::vector<Envelope> active_;
  double volts_;
  Event quiet_;   // no drive edge for too long: the burst is over
  Event sample_;
};

}  // namespace lpcsim
