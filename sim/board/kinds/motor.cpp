#include "board/registry.h"
#include "parts/motor.h"

LPCSIM_PART_KIND(motor) {
  using namespace lpcsim;
  PartKind k("motor", "a DC motor behind a two-input H-bridge (A high: forward, B high: reverse, both: brake)");
  k.terminal("a", TerminalSpec::Input, "the bridge's forward input");
  k.terminal("b", TerminalSpec::Input, "the bridge's reverse input");
  const Motor::Params d;  // the part's own defaults
  k.param(Param::number("max_rpm", "rpm", d.maxRpm, 1, 1e6, "steady speed with the bridge always on"));
  k.param(Param::number("time_constant", "s", double(d.timeConstant) / kTicksPerSecond, 1e-6, 100, "the motor's mechanical time constant"));
  k.param(Param::number("update", "s", double(d.update) / kTicksPerSecond, 1e-3, 1e3, "shortest time between two readings shown"));
  k.make = [](PartContext& c) {
    Motor::Params p;
    p.maxRpm = c.number("max_rpm");
    p.timeConstant = c.ticks("time_constant");
    p.update = c.ticks("update");
    c.add<Motor>(c.net("a"), c.net("b"), c.scheduler(), p);
  };
  return k;
}
