#include <sstream>

#include "board/registry.h"
#include "parts/i2ctarget.h"

namespace {
// "01 02 A0" -> the bytes.
std::vector<uint8_t> hexBytes(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    char* end = nullptr;
    unsigned long b = std::strtoul(w.c_str(), &end, 16);
    if (*end || b > 0xFF) throw lpcsim::BoardError("data: '" + w + "' is not a byte in hex");
    out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}
}  // namespace

LPCSIM_PART_KIND(i2c_target) {
  using namespace lpcsim;
  PartKind k("i2c-target", "a plain I2C device: ACKs its address and every byte, answers reads with the data given");
  k.bus();
  k.unpluggable();
  k.param(Param::integer("address", 0x50, 0, 127, "its 7-bit address"));
  k.param(Param::text("data", "", "bytes sent to a reading master, in hex (\"C1 C2\"), 0xFF after them")
              .live()
              .checked([](const std::string& t) { hexBytes(t); }));
  k.param(Param::number("stretch", "s", 0, 0, 1, "SCL held low at every byte boundary"));
  k.make = [](PartContext& c) {
    auto& t = c.add<I2cTarget>(c.bus(), static_cast<uint8_t>(c.integer("address")));
    t.setReadData(hexBytes(c.text("data")));
    t.setStretch(c.ticks("stretch"));
    c.onChange("data", [&t](const Value& v, Ticks) { t.setReadData(hexBytes(v.text)); });
  };
  return k;
}
