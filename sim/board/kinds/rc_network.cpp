#include "board/registry.h"
#include "parts/rcnetwork.h"

LPCSIM_PART_KIND(rc_network) {
  using namespace lpcsim;
  PartKind k("rc-network",
             "a capacitor to ground fed through one resistor from the measured voltage and one from a feedback pin");
  k.terminal("node", TerminalSpec::Output, "the capacitor's node (to the comparator input)");
  k.terminal("feedback", TerminalSpec::Input, "the feedback output's pin");
  const RcNetwork::Params d;  // the part's own defaults
  k.param(Param::number("volts", "V", d.inputVolts, 0, 3.3, "the measured voltage").live());
  k.param(Param::number("rin", "ohm", d.rin, 1, 1e9, "the resistor from the measured voltage"));
  k.param(Param::number("rfb", "ohm", d.rfb, 1, 1e9, "the resistor from the feedback pin"));
  k.param(Param::number("cap", "nF", d.cap * 1e9, 1e-3, 1e6, "the capacitor"));
  k.make = [](PartContext& c) {
    RcNetwork::Params p;
    p.inputVolts = c.number("volts");
    p.rin = c.number("rin");
    p.rfb = c.number("rfb");
    p.cap = c.number("cap") * 1e-9;
    auto& n = c.add<RcNetwork>(c.net("node"), c.net("feedback"), c.scheduler(), p);
    c.onChange("volts", [&n](const Value& v, Ticks when) { n.setInputVolts(v.number, when); });
  };
  return k;
}
