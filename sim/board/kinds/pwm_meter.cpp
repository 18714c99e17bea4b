#include "board/registry.h"
#include "parts/pwmmeter.h"

LPCSIM_PART_KIND(pwm_meter) {
  using namespace lpcsim;
  PartKind k("pwm-meter", "a pulse meter on a pin: frequency, duty, high time and period of each period");
  k.terminal("pin", TerminalSpec::Input, "the pin it measures");
  k.param(Param::integer("keep", 256, 1, 1000000, "periods kept for the tests and the listing"));
  k.param(Param::number("idle", "s", 0.1, 1e-6, 1e3, "no rising edge for this long reads as a steady level"));
  k.param(Param::number("update", "s", 0.1, 0, 1e3, "shortest time between two readings shown"));
  k.make = [](PartContext& c) {
    PwmMeter::Params p;
    p.keep = static_cast<size_t>(c.integer("keep"));
    p.idle = c.ticks("idle");
    p.update = c.ticks("update");
    c.add<PwmMeter>(c.net("pin"), c.scheduler(), p);
  };
  return k;
}
