#include "board/registry.h"
#include "parts/buzzer.h"

LPCSIM_PART_KIND(buzzer) {
  using namespace lpcsim;
  PartKind k("buzzer", "a piezo sounder behind a transistor, biased to its idle level");
  k.terminal("pin", TerminalSpec::Input, "the pin that drives it");
  k.param(Param::flag("active_high", Buzzer::kActiveHigh, "sounds while the pin is high"));
  k.param(Param::number("bias", "ohm", Buzzer::kBiasOhms, 1, 1e9, "the bias resistor to the idle level"));
  k.make = [](PartContext& c) { c.add<Buzzer>(c.net("pin"), c.flag("active_high"), c.number("bias")); };
  return k;
}
