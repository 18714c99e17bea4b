#include "board/registry.h"
#include "parts/thermoosc.h"

LPCSIM_PART_KIND(thermo_osc) {
  using namespace lpcsim;
  PartKind k("thermo-osc",
             "an NTC thermistor timing an astable oscillator: 361 Hz at -41.0 degC, 2592 Hz at 0, 12087 Hz at 41.9");
  k.terminal("out", TerminalSpec::Output, "its square wave");
  k.param(Param::number("temperature", "degC", 20, -60, 80, "temperature at the thermistor").live());
  k.make = [](PartContext& c) {
    auto& o = c.add<ThermoOsc>(c.net("out"), c.scheduler(), c.number("temperature"));
    c.onChange("temperature", [&o](const Value& v, Ticks when) { o.setTemperature(v.number, when); });
  };
  return k;
}
