#include "board/registry.h"
#include "parts/aqm0802a.h"

LPCSIM_PART_KIND(aqm0802a) {
  using namespace lpcsim;
  PartKind k("aqm0802a", "an AQM0802A 8x2 character LCD (ST7032-type controller) on I2C");
  k.bus();
  k.unpluggable();
  k.param(Param::integer("address", Aqm0802a::kAddress, 0, 127, "its 7-bit address"));
  k.make = [](PartContext& c) { c.add<Aqm0802a>(c.bus(), static_cast<uint8_t>(c.integer("address"))); };
  return k;
}
