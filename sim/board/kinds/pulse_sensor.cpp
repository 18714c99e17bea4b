#include "board/registry.h"
#include "parts/pulsesensor.h"

LPCSIM_PART_KIND(pulse_sensor) {
  using namespace lpcsim;
  PartKind k("pulse-sensor", "a pulse sensor's amplified output: one beat at the rate set, on a baseline");
  k.terminal("out", TerminalSpec::Output, "the amplifier's output");
  const PulseSensor::Params d;  // the part's own defaults
  k.param(Param::number("bpm", "bpm", d.bpm, 0, 300, "the pulse rate (changes from the next beat)").live());
  k.param(Param::number("amplitude", "V", d.amplitude, 0, 3.3, "the beat's height above the baseline"));
  k.param(Param::number("baseline", "V", d.baseline, 0, 3.3, "the level between beats"));
  // A beat every 60/bpm seconds: a rate so slow that its beats lie beyond the longest run is
  // none the clock can hold.
  k.check = [](const PartValues& v) {
    const double bpm = v.number("bpm"), slowest = 60.0 / (double(kMaxTime) / double(kTicksPerSecond));
    if (bpm > 0 && bpm < slowest)
      throw BoardError("bpm: " + showQuantity(bpm, "bpm") + " beats less often than the longest run (" +
                       formatTime(kMaxTime) + "); give 0 for no pulse or at least " + showQuantity(slowest, "bpm"));
  };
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
