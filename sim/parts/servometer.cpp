#include "parts/servometer.h"

#include <cstdio>

namespace lpcsim {

ServoMeter::ServoMeter(std::string name, Net& line, double pullOhms, double vdd) : Part(std::move(name)) {
  if (pullOhms > 0) line.drive(line.attach(this->name() + ".pull"), Drive::pullUp(vdd, pullOhms), 0);
  line.onChange([this](Ticks when, bool high) {
    if (high) {
      rise_ = when;
      return;
    }
    if (rise_ == kNever) return;
    const Pulse p{rise_, when - rise_, lastRise_ == kNever ? 0 : rise_ - lastRise_};
    lastRise_ = rise_;
    rise_ = kNever;
    pulses_.push_back(p);
    const auto moved = [](Ticks a, Ticks b, Ticks by) { return (a > b ? a - b : b - a) >= by; };
    if (p.period && (moved(p.width, toldWidth_, kTicksPerUs) || moved(p.period, toldPeriod_, 10 * kTicksPerUs))) {
      toldWidth_ = p.width;
      toldPeriod_ = p.period;
      char line[80];
      std::snprintf(line, sizeof line, "pulse %.1f us every %.2f ms", double(p.width) / kTicksPerUs,
                    double(p.period) / kTicksPerMs);
      tell(when, line);
    }
  });
}

std::vector<double> ServoMeter::widthsUs(Ticks from, Ticks to) const {
  std::vector<double> out;
  for (const Pulse& p : pulses_)
    if (p.rise >= from && p.rise < to) out.push_back(double(p.width) / kTicksPerUs);
  return out;
}

}  // namespace lpcsim
