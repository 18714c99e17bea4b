#include "board/registry.h"
#include "parts/ultrasonic.h"

LPCSIM_PART_KIND(ultrasonic) {
  using namespace lpcsim;
  PartKind k("ultrasonic", "a 40 kHz transducer pair driven push-pull, and its receiver's detector output");
  k.terminal("drive_a", TerminalSpec::Input, "one side of the transmitter");
  k.terminal("drive_b", TerminalSpec::Input, "the other side of the transmitter");
  k.terminal("out", TerminalSpec::Output, "the receiver's detector output");
  const Ultrasonic::Params d;  // the part's own defaults
  k.param(Param::number("distance", "mm", d.distanceMm, 0, 1e6, "distance to the target").live());
  k.param(Param::number("speed", "m/s", d.soundSpeed, 1, 1e4, "speed of sound").live());
  k.param(Param::number("range", "mm", d.rangeMm, 0, 1e6, "no echo from farther"));
  k.make = [](PartContext& c) {
    Ultrasonic::Params p;
    p.distanceMm = c.number("distance");
    p.soundSpeed = c.number("speed");
    p.rangeMm = c.number("range");
    auto& u = c.add<Ultrasonic>(c.net("drive_a"), c.net("drive_b"), c.net("out"), c.scheduler(), p);
    c.onChange("distance", [&u](const Value& v, Ticks) { u.setDistanceMm(v.number); });
    c.onChange("speed", [&u](const Value& v, Ticks) {
      Ultrasonic::Params q = u.params();
      q.soundSpeed = v.number;
      u.setParams(q);
    });
  };
  return k;
}
