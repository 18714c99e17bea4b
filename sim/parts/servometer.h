// A hobby servo's input with a meter on it: the line's pull-up (the pulse output is open
// drain), and each pulse's width (rising to falling edge) and period (rising edge to rising
// edge), as a person reads them off a scope: "pulse 1500.0 us every 20.00 ms", told whenever
// the width moves by a microsecond or more or the period by ten.
#pragma once
#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board/net.h"
#include "board/time.h"

namespace lpcsim {

class ServoMeter : public Part {
 public:
  struct Pulse {
    Ticks rise;
    Ticks width;
    Ticks period;  // from the previous pulse's rise; 0 for the first
  };

  // `pullOhms` > 0: the servo line's pull-up to `vdd`.
  ServoMeter(std::string name, Net& line, double pullOhms = 10000, double vdd = 3.3);

  const std::vector<Pulse>& pulses() const { return pulses_; }
  // The last whole pulse's width in microseconds (0 before one).
  double widthUs() const { return pulses_.empty() ? 0 : double(pulses_.back().width) / kTicksPerUs; }
  double periodMs() const { return pulses_.empty() ? 0 : double(pulses_.back().period) / kTicksPerMs; }
  // The widths in microseconds of the pulses that rose in [from, to).
  std::vector<double> widthsUs(Ticks from, Ticks to) const;

 private:
  std::vector<Pulse> pulses_;
  Ticks rise_ = kNever, lastRise_ = kNever;
  Ticks toldWidth_ = 0, toldPeriod_ = 0;
};

}  // namespace lpcsim
