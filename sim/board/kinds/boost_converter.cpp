#include <cstdlib>
#include <cstring>

#include "board/registry.h"
#include "parts/boostconverter.h"

LPCSIM_PART_KIND(boost_converter) {
  using namespace lpcsim;
  PartKind k("boost-converter",
             "a step-up converter's power stage (switch, inductor, diode, capacitor, load), simulated switched, "
             "and the divider from its output to the feedback pin");
  k.terminal("gate", TerminalSpec::Input, "the switch's gate: on while high");
  k.terminal("feedback", TerminalSpec::Output, "the divider's tap");
  const BoostConverter::Params d;  // the part's own defaults
  k.param(Param::number("vin", "V", d.vin, 0, 60, "the input supply").live());
  k.param(Param::number("inductance", "H", d.inductance, 1e-9, 1, "the inductor"));
  k.param(Param::number("inductor_ohms", "ohm", d.inductorOhms, 0, 100, "the inductor's winding resistance"));
  k.param(Param::number("switch_ohms", "ohm", d.switchOhms, 0, 100, "the switch's on-resistance"));
  k.param(Param::number("diode", "V", d.diodeVolts, 0, 2, "the diode's forward drop"));
  k.param(Param::number("capacitance", "F", d.capacitance, 1e-9, 1, "the output capacitor"));
  k.param(Param::number("load", "ohm", d.loadOhms, 0.01, 1e9, "the load on the output (an overload: a few ohms)").live());
  k.param(Param::number("r_top", "ohm", d.rTop, 1, 1e9, "the divider from the output to the feedback pin"));
  k.param(Param::number("r_bottom", "ohm", d.rBottom, 1, 1e9, "the divider from the feedback pin to ground"));
  k.param(Param::flag("feedback_open", false, "the divider's top resistor open: the feedback pin sees 0 V").live());
  k.param(Param::flag("shorted", false, "the output shorted to ground").live());
  k.make = [](PartContext& c) {
    BoostConverter::Params p;
    p.vin = c.number("vin");
    p.inductance = c.number("inductance");
    p.inductorOhms = c.number("inductor_ohms");
    p.switchOhms = c.number("switch_ohms");
    p.diodeVolts = c.number("diode");
    p.capacitance = c.number("capacitance");
    p.loadOhms = c.number("load");
    p.rTop = c.number("r_top");
    p.rBottom = c.number("r_bottom");
    // The circuit integrated in steps, the reference the closed form is tested against.
    const char* stepped = std::getenv("LPCSIM_BOOST_STEPPED");
    p.stepped = stepped && std::strcmp(stepped, "1") == 0;
    auto& b = c.add<BoostConverter>(c.net("gate"), c.net("feedback"), c.scheduler(), p);
    if (c.flag("feedback_open")) b.setFeedbackOpen(true, c.scheduler().lastFired());
    if (c.flag("shorted")) b.setShorted(true, c.scheduler().lastFired());
    c.onChange("vin", [&b](const Value& v, Ticks when) { b.setInputVolts(v.number, when); });
    c.onChange("load", [&b](const Value& v, Ticks when) { b.setLoad(v.number, when); });
    c.onChange("feedback_open", [&b](const Value& v, Ticks when) { b.setFeedbackOpen(v.number != 0, when); });
    c.onChange("shorted", [&b](const Value& v, Ticks when) { b.setShorted(v.number != 0, when); });
  };
  return k;
}
