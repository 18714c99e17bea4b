#include "board/registry.h"
#include "parts/lps25h.h"

LPCSIM_PART_KIND(lps25h) {
  using namespace lpcsim;
  PartKind k("lps25h", "an LPS25H pressure sensor on I2C (0x5D with SA0 high, 0x5C low)");
  k.bus();
  k.unpluggable();
  const Lps25h::Params d;  // the part's own defaults
  k.param(Param::number("pressure", "hPa", d.pressure, 260, 1260, "air pressure at the sensor").live());
  k.param(Param::number("temperature", "degC", d.temperature, -30, 105, "temperature at the sensor").live());
  k.param(Param::flag("sa0", d.sa0, "the SA0 pin high (address 0x5D)"));
  k.make = [](PartContext& c) {
    auto& s = c.add<Lps25h>(c.bus(), Lps25h::Params{c.number("pressure"), c.number("temperature"), c.flag("sa0")});
    c.onChange("pressure", [&s](const Value& v, Ticks) { s.setPressure(v.number); });
    c.onChange("temperature", [&s](const Value& v, Ticks) { s.setTemperature(v.number); });
  };
  return k;
}
