#include "parts/humidityosc.h"

#include <cmath>
#include <stdexcept>

namespace lpcsim {

HumidityOsc::HumidityOsc(std::string name, Net& out, std::array<Net*, 3> range, Scheduler& sched, const Params& p)
    : Part(name), p_(p), range_(range), sched_(sched), wave_(name + ".555", out, sched, SignalSource::Params{0.0, 0.5, 0, 0.0, 3.3, true}) {
  if (p.humidity < 0.0 || p.humidity > 100.0) throw std::invalid_argument(name + ": humidity outside 0..100 %RH");
  for (size_t i = 0; i < 3; ++i) {
    Net& n = *range_[i];
    Net::DriverId pull = n.attach(name + ".pullup" + std::to_string(i));
    n.drive(pull, Drive::pullUp(n.vdd(), p.pullUpOhms), sched.lastFired());
    n.onChange([this](Ticks when, bool) { retune(when); });
  }
  retune(sched.lastFired());
}

double HumidityOsc::capacitance(double rh) const {
  return p_.c55 * (1.25e-7 * rh * rh * rh - 1.36e-5 * rh * rh + 2.19e-3 * rh + 0.9);
}

double HumidityOsc::frequencyFor(double rh, std::array<bool, 3> low) const {
  double g = 0.0;  // conductance of the switched-in resistors
  for (size_t i = 0; i < 3; ++i)
    if (low[i]) g += 1.0 / p_.ranges[i];
  if (g == 0.0) return 0.0;
  return g / (2.0 * std::log(2.0) * (capacitance(rh) + p_.cStray));
}

std::array<bool, 3> HumidityOsc::selected() const {
  return {!range_[0]->level(), !range_[1]->level(), !range_[2]->level()};
}

void HumidityOsc::setHumidity(double rh) {
  if (rh < 0.0 || rh > 100.0) throw std::invalid_argument(name() + ": humidity outside 0..100 %RH");
  p_.humidity = rh;
  retune(sched_.lastFired());
}

void HumidityOsc::retune(Ticks when) {
  double f = frequencyFor(p_.humidity, selected());
  if (f == wave_.frequency()) return;
  wave_.setFrequency(f, when);
  tell(when, f == 0.0 ? "stopped" : "runs at " + std::to_string(std::lround(f)) + " Hz");
}

}  // namespace lpcsim
