#include "board/registry.h"
#include "parts/eeprom.h"

LPCSIM_PART_KIND(eeprom) {
  using namespace lpcsim;
  PartKind k("eeprom", "a 24xx serial EEPROM with two address bytes on I2C (24LC256 by default)");
  k.bus();
  k.unpluggable();
  const Eeprom24::Params d;  // the part's own defaults
  k.param(Param::integer("address", Eeprom24::kAddress, 0x50, 0x57, "its 7-bit address (A2..A0)"));
  k.param(Param::integer("size", long(d.size), 256, 65536, "bytes in the array (a whole number of pages)"));
  k.param(Param::integer("page", long(d.pageSize), 1, 256, "bytes in a page"));
  k.param(Param::number("write_cycle", "s", double(d.writeCycle) / kTicksPerSecond, 0, 10, "the self-timed write cycle, during which it answers nothing"));
  k.param(Param::text("file", "", "a binary image of the array kept across runs, created when missing (none: the "
                                  "contents end with the run)").path());
  k.param(Param::flag("wp", false, "the WP pin high: writes acknowledged, nothing written").live());
  k.make = [](PartContext& c) {
    Eeprom24::Params p;
    p.size = static_cast<uint32_t>(c.integer("size"));
    p.pageSize = static_cast<uint32_t>(c.integer("page"));
    p.writeCycle = c.ticks("write_cycle");
    p.file = c.text("file");
    Eeprom24* e = nullptr;
    try {
      e = &c.add<Eeprom24>(c.bus(), p, static_cast<uint8_t>(c.integer("address")));
    } catch (const BoardError&) {
      throw;
    } catch (const std::runtime_error& err) {
      throw BoardError(err.what());
    }
    e->setWriteProtect(c.flag("wp"));
    c.onChange("wp", [e](const Value& v, Ticks) { e->setWriteProtect(v.number != 0); });
  };
  return k;
}
