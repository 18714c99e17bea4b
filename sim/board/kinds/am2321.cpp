#include "board/registry.h"
#include "parts/am2321.h"

LPCSIM_PART_KIND(am2321) {
  using namespace lpcsim;
  PartKind k("am2321",
             "an AM2321 humidity and temperature sensor on I2C (0x5C), asleep between readings; a reply carries the "
             "measurement before (it measures at a command, at most every 2 s)");
  k.bus();
  k.unpluggable();
  const Am2321::Params d;  // the part's own defaults
  k.param(Param::number("humidity", "%", d.humidity, 0, 100, "relative humidity at the sensor").live());
  k.param(Param::number("temperature", "degC", d.temperature, -40, 80, "temperature at the sensor").live());
  k.param(Param::flag("asleep", false, "never wakes: every address goes unanswered").live());
  k.param(Param::integer("crc_faults", 0, 0, 1000, "the next this many replies carry a flipped bit").live());
  k.action("damage", "the next reply carries a flipped bit (its CRC no longer matches)");
  k.make = [](PartContext& c) {
    auto& s = c.add<Am2321>(c.bus(), Am2321::Params{c.number("humidity"), c.number("temperature")});
    s.setStuckAsleep(c.flag("asleep"));
    s.setCrcFaults(static_cast<unsigned>(c.integer("crc_faults")));
    c.onChange("humidity", [&s](const Value& v, Ticks) { s.setHumidity(v.number); });
    c.onChange("temperature", [&s](const Value& v, Ticks) { s.setTemperature(v.number); });
    c.onChange("asleep", [&s](const Value& v, Ticks) { s.setStuckAsleep(v.number != 0); });
    c.onChange("crc_faults", [&s](const Value& v, Ticks) { s.setCrcFaults(static_cast<unsigned>(v.number)); });
    c.onAction("damage", [&s](Ticks) { s.setCrcFaults(1); });
  };
  return k;
}
