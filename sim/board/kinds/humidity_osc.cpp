#include <cmath>

#include "board/registry.h"
#include "parts/humidityosc.h"

LPCSIM_PART_KIND(humidity_osc) {
  using namespace lpcsim;
  PartKind k("humidity-osc",
             "an HS1101-type humidity sensor on a CMOS 555, its timing resistor picked by three lines pulled low");
  k.terminal("out", TerminalSpec::Output, "the 555's output");
  k.terminal("range0", TerminalSpec::Input, "pulled low: range 0's resistor");
  k.terminal("range1", TerminalSpec::Input, "pulled low: range 1's resistor");
  k.terminal("range2", TerminalSpec::Input, "pulled low: range 2's resistor");
  const HumidityOsc::Params d;  // the part's own defaults
  k.param(Param::number("humidity", "%", d.humidity, 0, 100, "relative humidity at the sensor").live());
  k.param(Param::number("c55", "pF", d.c55 * 1e12, 1, 1e6, "the sensor's capacitance at 55%"));
  k.param(Param::number("cstray", "pF", d.cStray * 1e12, 0, 1e6, "stray capacitance on the timing node"));
  k.param(Param::number("r0", "ohm", d.ranges[0], 1, 1e10, "timing resistor of range 0"));
  k.param(Param::number("r1", "ohm", d.ranges[1], 1, 1e10, "timing resistor of range 1"));
  k.param(Param::number("r2", "ohm", d.ranges[2], 1, 1e10, "timing resistor of range 2"));
  // A CMOS 555 astable runs up to about 2 MHz; parts that ask for more (tiny capacitance,
  // tiny resistors) describe no oscillator this board could have.
  k.check = [](const PartValues& v) {
    constexpr double kFastest = 2e6;
    const double g = 1.0 / v.number("r0") + 1.0 / v.number("r1") + 1.0 / v.number("r2");
    const double c = 0.9 * v.number("c55") * 1e-12 + v.number("cstray") * 1e-12;  // the sensor's least, at 0 %RH
    const double f = g / (2.0 * std::log(2.0) * c);
    if (f > kFastest)
      throw BoardError("the 555 would run at up to " + showQuantity(f, "Hz") +
                       " (all three ranges in, at 0%) with these parts; a CMOS 555 runs up to " +
                       showQuantity(kFastest, "Hz"));
  };
  k.make = [](PartContext& c) {
    HumidityOsc::Params p;
    p.humidity = c.number("humidity");
    p.c55 = c.number("c55") * 1e-12;
    p.cStray = c.number("cstray") * 1e-12;
    p.ranges = {c.number("r0"), c.number("r1"), c.number("r2")};
    auto& o = c.add<HumidityOsc>(c.net("out"), std::array<Net*, 3>{&c.net("range0"), &c.net("range1"), &c.net("range2")},
                                 c.scheduler(), p);
    c.onChange("humidity", [&o](const Value& v, Ticks) { o.setHumidity(v.number); });
  };
  return k;
}
