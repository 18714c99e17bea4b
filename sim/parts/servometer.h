// A hobby servo's input with a meter on it: the line's pull-up (the pulse output is open
// drain), and a pulse meter reading each pulse's width (its high time) and period, as a person
// reads them off a scope: "pulse 1500.0 us every 20.00 ms", told whenever the width moves by a
// microsecond or more or the period by ten. A period is complete at the next pulse's rise, so a
// reading lags the pulse by one period.
#pragma once
#include <vector>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"
#include "base/time.h"
#include "parts/pwmmeter.h"

namespace lpcsim {

class ServoMeter : public Part {
 public:
  // `pullOhms` > 0: the servo line's pull-up to `vdd`.
  static constexpr double kPullOhms = 10000;  // the line's pull-up
  ServoMeter(std::string name, Net& line, Scheduler& sched, double pullOhms = kPullOhms, double vdd = 3.3);

  const PwmMeter& meter() const { return meter_; }
  // The last complete period's pulse width in microseconds and length in milliseconds (0
  // before one).
  double widthUs() const;
  double periodMs() const;
  // The widths in microseconds of the pulses that rose in [from, to) (within the last 1024).
  std::vector<double> widthsUs(Ticks from, Ticks to) const;

 private:
  PwmMeter meter_;
  Ticks toldWidth_ = 0, toldPeriod_ = 0;
};

}  // namespace lpcsim
