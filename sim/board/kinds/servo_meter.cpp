#include "board/registry.h"
#include "parts/servometer.h"

LPCSIM_PART_KIND(servo_meter) {
  using namespace lpcsim;
  PartKind k("servo-meter", "a hobby servo's input with its pull-up, and a meter reading pulse width and period");
  k.terminal("pin", TerminalSpec::OpenDrain, "the servo's signal line");
  k.param(Param::number("pull", "ohm", ServoMeter::kPullOhms, 0, 1e9, "the line's pull-up (0: none)"));
  k.make = [](PartContext& c) { c.add<ServoMeter>(c.net("pin"), c.scheduler(), c.number("pull")); };
  return k;
}
