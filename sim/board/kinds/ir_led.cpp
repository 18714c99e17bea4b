#include "board/registry.h"
#include "parts/ir.h"

LPCSIM_PART_KIND(ir_led) {
  using namespace lpcsim;
  PartKind k("ir-led", "an IR LED from a pin to ground, shining into a room's air while the pin is high");
  k.terminal("pin", TerminalSpec::Input, "the pin driving it (SCT output 0 for the IR images)");
  k.terminal("air", TerminalSpec::Input, "the room's light: a net every IR part in the room names");
  k.param(Param::number("strength", "", IrLed::kStrength, 0.001, 100, "its light at the receivers, 1 = a good signal"));
  k.make = [](PartContext& c) { c.add<IrLed>(c.net("pin"), c.net("air"), c.number("strength")); };
  return k;
}
