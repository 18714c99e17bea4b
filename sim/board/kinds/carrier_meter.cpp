#include "board/registry.h"
#include "parts/carriermeter.h"

LPCSIM_PART_KIND(carrier_meter) {
  using namespace lpcsim;
  PartKind k("carrier-meter", "a meter on an IR LED's drive: carrier frequency and duty, bursts and their lengths");
  k.terminal("pin", TerminalSpec::Input, "the pin it is clipped to");
  k.param(Param::number("gap", "s", double(CarrierMeter::kGap) / kTicksPerSecond, 1e-6, 0.1, "a low stretch longer than this ends a burst"));
  k.param(Param::number("train_end", "s", double(CarrierMeter::kTrainEnd) / kTicksPerSecond, 0.001, 10, "quiet for this long: the train of bursts is told"));
  k.make = [](PartContext& c) { c.add<CarrierMeter>(c.net("pin"), c.scheduler(), c.ticks("gap"), c.ticks("train_end")); };
  return k;
}
