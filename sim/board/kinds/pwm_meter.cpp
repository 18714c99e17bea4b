#include "board/registry.h"
#include "parts/pwmmeter.h"

LPCSIM_PART_KIND(pwm_meter) {
  using namespace lpcsim;
  PartKind k("pwm-meter", "a pulse meter on a pin: frequency, duty, high time and period of each period");
  k.terminal("pin", TerminalSpec::Input, "the pin it measures");
  const PwmMeter::Params d;  // the part's own defaults
  k.param(Param::integer("keep", long(d.keep), 1, 1000000, "periods kept for the tests and the listing"));
  k.param(Param::number("idle", "s", double(d.idle) / kTicksPerSecond, 1e-6, 1e3, "no rising edge for this long reads as a steady level"));
  k.param(Param::number("update", "s", double(d.update) / kTicksPerSecond, 0, 1e3, "shortest time between two readings shown"));
  k.make = [](PartContext& c) {
    PwmMeter::Params p;
    p.keep = static_cast<size_t>(c.integer("keep"));
    p.idle = c.ticks("idle");
    p.update = c.ticks("update");
    c.add<PwmMeter>(c.net("pin"), c.scheduler(), p);
  };
  return k;
}
