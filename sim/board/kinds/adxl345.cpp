#include <sstream>

#include "board/registry.h"
#include "parts/adxl345.h"

namespace {
using lpcsim::Adxl345;

// "x,y,z" (each with its unit or in `unit`): the pieces read as quantities.
std::vector<double> triple(const std::string& name, const std::string& text, const std::string& unit, size_t n) {
  std::vector<double> out;
  std::istringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ',')) out.push_back(lpcsim::parseQuantity(name, piece, unit));
  if (out.size() != n)
    throw lpcsim::BoardError(name + ": '" + text + "' needs " + std::to_string(n) + " values separated by commas");
  return out;
}
Adxl345::Accel accel(const std::string& text) {
  const std::vector<double> g = triple("accel", text, "g", 3);
  return {g[0], g[1], g[2]};
}
Adxl345::Accel tilt(const std::string& text) {
  const std::vector<double> deg = triple("tilt", text, "deg", 2);
  for (double d : deg)
    if (d < -90 || d > 90) throw lpcsim::BoardError("tilt: '" + text + "': each angle within -90..90deg");
  return Adxl345::tilt(deg[0], deg[1]);
}
}  // namespace

LPCSIM_PART_KIND(adxl345) {
  using namespace lpcsim;
  PartKind k("adxl345", "an ADXL345 three-axis accelerometer on I2C (0x1D with ALT ADDRESS high, 0x53 low)");
  k.bus();
  k.unpluggable();
  k.param(Param::integer("address", Adxl345::kAddress, 0, 127, "its 7-bit address"));
  k.param(Param::text("accel", "0g,0g,1g", "the acceleration along X, Y and Z, e.g. 0g,0.5g,1g (flat at rest: 0,0,1)")
              .live());
  k.param(Param::text("tilt", "", "at rest tilted instead: X and Y axes raised by these angles, e.g. 30deg,0deg")
              .live());
  k.make = [](PartContext& c) {
    auto& a = c.add<Adxl345>(c.bus(), static_cast<uint8_t>(c.integer("address")));
    a.setAcceleration(c.text("tilt").empty() ? accel(c.text("accel")) : tilt(c.text("tilt")), 0);
    c.onChange("accel", [&a](const Value& v, Ticks t) { a.setAcceleration(accel(v.text), t); });
    c.onChange("tilt", [&a](const Value& v, Ticks t) {
      if (!v.text.empty()) a.setAcceleration(tilt(v.text), t);
    });
  };
  return k;
}
