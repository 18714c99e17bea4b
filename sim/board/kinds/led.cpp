#include "board/registry.h"
#include "parts/led.h"

LPCSIM_PART_KIND(led) {
  using namespace lpcsim;
  PartKind k("led", "an LED with its series resistor from a pin to ground (or from the supply)");
  k.terminal("pin", TerminalSpec::Input, "the pin it hangs on");
  k.param(Param::flag("active_high", Led::kActiveHigh, "lit while the pin is high (false: wired from the supply, lit while low)"));
  k.make = [](PartContext& c) { c.add<Led>(c.net("pin"), c.flag("active_high")); };
  return k;
}
