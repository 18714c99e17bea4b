// The thermometer's oscillator: an NTC thermistor timing an astable multivibrator, so its
// square wave gets faster as it gets warmer. Its frequency follows the curve the thermometer's
// firmware builds its look-up table from (firmware/heatpanel/heatcurve.h): it passes through the measured
// points from -41.0 to +41.9 degrees and goes on along its end slopes beyond them.
//
// The wave is a push-pull output (the counter node's input), at 50 % duty; a change of
// temperature changes the rate from that moment on, without a jump in phase.
#pragma once
#include <string>

#include "parts/signalsource.h"

namespace lpcsim {

class ThermoOsc : public SignalSource {
 public:
  ThermoOsc(std::string name, Net& out, Scheduler& sched, double celsius);

  // The oscillator's frequency at `celsius`, in hertz.
  static double hzAt(double celsius);

  void setTemperature(double celsius, Ticks when);
  double temperature() const { return celsius_; }

 private:
  double celsius_;
};

}  // namespace lpcsim
