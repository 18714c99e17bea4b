#include "board/registry.h"
#include "parts/pulsesensor.h"

LPCSIM_PART_KIND(pulse_sensor) {
  using namespace lpcsim;
  PartKind k("pulse-sensor", "a pulse sensor's amplified output: one beat at the rate set, on a baseline");
  k.terminal("out", TerminalSpec::Output, "the amplifier's output");
  k.param(Param::number("bpm", "bpm", 72, 0, 300, "the pulse rate (changes from the next beat)").live());
  k.param(Param::number("amplitude", "V", 1, 0, 3.3, "the beat's height above the baseline"));
  k.param(Param::number("baseline", "V", 1.65, 0, 3.3, "the level between beats"));
  k.make = [](PartContext& c) {
    PulseSensor::Params p;
    p.bpm = c.number("bpm");
    p.amplitude = c.number("amplitude");
    p.baseline = c.number("baseline");
    if (p.baseline + p.amplitude > 3.3)
      throw BoardError("amplitude: " + showQuantity(p.amplitude, "V") + " above a " + showQuantity(p.baseline, "V") +
                       " baseline passes the 3.3V supply");
    auto& s = c.add<PulseSensor>(c.net("out"), c.scheduler(), p);
    c.onChange("bpm", [&s](const Value& v, Ticks when) { s.setRate(v.number, when); });
  };
  return k;
}
