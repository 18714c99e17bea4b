// The humidity node's oscillator board: a capacitive humidity sensor (HS1101 type) as the
// timing capacitor of a CMOS 555 astable, whose timing resistor (from the 555's output to its
// TRIG/THR node, so the duty cycle is 50%) is picked by three P-channel switches. Each switch's
// gate is pulled up to the supply on the board and wired to one of the node's open-drain range
// outputs: the output that pulls low closes its switch and puts its resistor in circuit. With
// several outputs low their resistors are in parallel; with none low the timing loop is open and
// the 555 stops, its output high: the sensor starts discharged, below the trigger threshold, and
// nothing charges it (so the node's PIO0_1, the boot ROM's ISP entry pin, is high at power-on).
//
//   f = 1 / (2 ln 2 * R * (C(RH) + Cstray))
//   C(RH) = C55 * (1.25e-7 RH^3 - 1.36e-5 RH^2 + 2.19e-3 RH + 0.9)   (the sensor's curve)
//
// With the defaults (C55 = 180 pF, no stray capacitance, 2.2 Mohm, 470 kohm, 100 kohm) the
// ranges run at about 1.82 kHz, 8.53 kHz and 40.1 kHz at 55 %RH, and the frequency falls as the
// humidity rises (the capacitance grows). A change of humidity or of range retunes the 555 at
// once, phase-continuously.
#pragma once
#include <array>
#include <vector>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"
#include "parts/signalsource.h"

namespace lpcsim {

class HumidityOsc : public Part {
 public:
  struct Params {
    double humidity = 55.0;                        // %RH, 0 to 100
    double c55 = 180e-12;                          // sensor capacitance at 55 %RH, farads
    double cStray = 0.0;                           // wiring and pin capacitance, farads
    std::array<double, 3> ranges{2.2e6, 470e3, 100e3};  // timing resistor of range 0, 1, 2, ohms
    double pullUpOhms = 10e3;                      // the switch gates' pull-ups
  };

  // `out`: the oscillator's output (to the node's SCT input); `range`: the three range lines
  // (the node's range outputs 0, 1, 2).
  HumidityOsc(std::string name, Net& out, std::array<Net*, 3> range, Scheduler& sched, const Params& p);

  // The air around the sensor changes, from now on.
  void setHumidity(double rh);
  double humidity() const { return p_.humidity; }

  // The sensor's capacitance at `rh`, and the frequency the board makes with the range lines
  // `low` pulled low (0 when none is).
  double capacitance(double rh) const;
  double frequencyFor(double rh, std::array<bool, 3> low) const;
  // What it makes now.
  double frequency() const { return wave_.frequency(); }
  // The ranges whose switches are closed now.
  std::array<bool, 3> selected() const;
  const SignalSource& wave() const { return wave_; }

 private:
  void retune(Ticks when);

  Params p_;
  std::array<Net*, 3> range_;
  Scheduler& sched_;
  SignalSource wave_;
};

}  // namespace lpcsim
