#include "parts/thermoosc.h"

#include "heatcurve.h"  // firmware/heatpanel: the curve the thermometer's table is made from

namespace lpcsim {

double ThermoOsc::hzAt(double celsius) { return heatcurve::hzAt(celsius); }

ThermoOsc::ThermoOsc(std::string name, Net& out, Scheduler& sched, double celsius)
    : SignalSource(std::move(name), out, sched, hzAt(celsius)), celsius_(celsius) {}

void ThermoOsc::setTemperature(double celsius, Ticks when) {
  celsius_ = celsius;
  setFrequency(hzAt(celsius), when);
}

}  // namespace lpcsim
