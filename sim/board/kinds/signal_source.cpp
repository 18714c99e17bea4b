#include <algorithm>

#include "board/registry.h"
#include "parts/signalsource.h"

LPCSIM_PART_KIND(signal_source) {
  using namespace lpcsim;
  PartKind k("signal-source", "a square wave generator driving a net");
  k.terminal("out", TerminalSpec::Output, "the wave's output");
  const SignalSource::Params d;  // the part's own defaults
  k.param(Param::number("hz", "Hz", d.hz, 0, 1e8, "its frequency (0: stopped low); phase-continuous when changed").live());
  k.param(Param::number("duty", "", d.duty, 0.001, 0.999, "the high fraction of each period"));
  k.param(Param::number("phase", "", d.phase, 0, 0.999, "fraction of a period already run at the start"));
  k.param(Param::number("volts", "V", d.volts, 0, 5, "its high level"));
  k.param(Param::number("start", "s", double(d.start) / kTicksPerSecond, 0, 1e6, "time of its first period"));
  // Each edge falls on a tick of the board's clock: a high or low time shorter than one tick
  // would put both edges of a half period at the same instant.
  k.check = [](const PartValues& v) {
    const double hz = v.number("hz"), duty = v.number("duty");
    const double shortest = std::min(duty, 1.0 - duty);
    const double top = shortest * double(kTicksPerSecond);
    const double lowest = double(kTicksPerSecond) / double(kMaxTime);
    if (hz > 0 && hz < lowest)
      throw BoardError("hz: " + showQuantity(hz, "Hz") + " has a period longer than the longest run (" +
                       formatTime(kMaxTime) + "); give 0 for a stopped wave or at least " + showQuantity(lowest, "Hz"));
    if (hz > top)
      throw BoardError("hz: " + showQuantity(hz, "Hz") + " at duty " + showQuantity(duty, "") + " gives " +
                       (duty < 0.5 ? "a high" : "a low") + " time of " + showQuantity(shortest / hz, "s") +
                       ", shorter than the board's time step (" + showQuantity(1.0 / double(kTicksPerSecond), "s") +
                       "); at that duty it runs up to " + showQuantity(top, "Hz"));
  };
  k.make = [](PartContext& c) {
    SignalSource::Params p;
    p.hz = c.number("hz");
    p.duty = c.number("duty");
    p.phase = c.number("phase");
    p.volts = c.number("volts");
    p.start = c.ticks("start");
    auto& s = c.add<SignalSource>(c.net("out"), c.scheduler(), p);
    c.onChange("hz", [&s](const Value& v, Ticks when) { s.setFrequency(v.number, when); });
  };
  return k;
}
