// A pulse sensor's analog output (a photoplethysmograph behind its amplifier): one beat every
// 60 / bpm seconds, each the same waveform around a baseline voltage -- a steep systolic rise
// to `amplitude` above the baseline, a slower fall into the dicrotic notch, a smaller diastolic
// wave (about a third of the amplitude) and the decay back to the baseline before the next
// beat. The shape scales with the beat period.
//
// The output is a voltage source behind a small resistance (an op-amp output), updated every
// `step` ticks. The samples of a beat are taken at fixed offsets from the beat's start, and
// beats follow each other at the period in whole ticks, so every beat crosses a given threshold
// at the same point of its own waveform: two successive crossings are exactly one period apart.
//
// The rate may change while running: the beat in progress runs to its end at the old rate and
// the next one starts at the new rate. A rate of 0 lets the beat in progress end and then holds
// the baseline; a later rate above 0 starts a beat at once. Before `start` the output sits at
// the baseline.
#pragma once
#include <cstdint>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"

namespace lpcsim {

class PulseSensor : public Part {
 public:
  struct Params {
    double bpm = 72.0;        // beats per minute, >= 0
    double baseline = 1.65;   // volts between beats
    double amplitude = 1.0;   // volts from the baseline to the systolic peak
    Ticks start = 0;          // board time of the first beat
    Ticks step = millis(1);   // time between two samples of the output
    double ohms = 100.0;      // output resistance
  };

  // Where the systolic peak lies, as a fraction of the beat, and the diastolic wave's peak.
  static constexpr double kSystolicPhase = 0.12;
  static constexpr double kDiastolicPhase = 0.38;
  static constexpr double kDiastolicHeight = 0.35;

  PulseSensor(std::string name, Net& net, Scheduler& sched, const Params& p);

  // The waveform, 0 at the baseline and 1 at the systolic peak, at `phase` (0 <= phase < 1)
  // of a beat.
  static double shape(double phase);

  // From the next beat on (at once when no beat is running), `bpm` beats per minute.
  void setRate(double bpm, Ticks when);
  double rate() const { return bpm_; }
  // Ticks of one beat at `bpm`.
  static Ticks periodOf(double bpm);

  double volts() const { return volts_; }
  // A beat is in progress (false before the first and while resting at a rate of 0).
  bool beating() const { return beating_; }
  // Beats begun so far and the start of the last one (kNever before the first).
  uint64_t beats() const { return beats_; }
  Ticks lastBeat() const { return beatStart_; }

 private:
  void beginBeat(Ticks when);
  void sample(Ticks when);
  void output(double v, Ticks when);

  Net& net_;
  Scheduler& sched_;
  Net::DriverId id_;
  double bpm_;
  double baseline_;
  double amplitude_;
  Ticks step_;
  double ohms_;
  double volts_;
  bool beating_ = false;   // a beat is in progress
  Ticks beatStart_ = kNever;
  Ticks period_ = 0;       // of the beat in progress
  uint64_t index_ = 0;     // sample of the beat in progress
  uint64_t beats_ = 0;
  Event ev_;
};

}  // namespace lpcsim
