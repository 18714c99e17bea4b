#include "board/quantity.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace lpcsim {

namespace {

// The units whose prefixed forms are understood; anything else is taken literally (bpm, %,
// m/s, deg).
bool isBase(const std::string& u) {
  for (const char* b : {"m", "s", "Hz", "V", "A", "F", "H", "ohm", "g", "Pa"})
    if (u == b) return true;
  return false;
}

double prefixScale(char p) {
  switch (p) {
    case 'G': return 1e9;
    case 'M': return 1e6;
    case 'k': return 1e3;
    case 'h': return 1e2;
    case 'c': return 1e-2;
    case 'm': return 1e-3;
    case 'u': return 1e-6;
    case 'n': return 1e-9;
    case 'p': return 1e-12;
    default: return 0;
  }
}

// A unit as (scale, base): "mm" -> (1e-3, "m"), "Hz" -> (1, "Hz"); scale 0 when it is neither
// a base unit nor a prefixed one.
std::pair<double, std::string> split(const std::string& u) {
  if (isBase(u)) return {1.0, u};
  if (u.size() > 1 && isBase(u.substr(1)) && prefixScale(u[0]) != 0) return {prefixScale(u[0]), u.substr(1)};
  return {0.0, u};
}

}  // namespace

double parseQuantity(const std::string& name, const std::string& text, const std::string& unit) {
  size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    throw BoardError(name + ": '" + text + "' is not a number");
  }
  // A decimal number as a person writes it: no leading blanks, no hex, finite.
  const std::string number = text.substr(0, used);
  if (!std::isfinite(v) || number.find_first_of("xXpP") != std::string::npos ||
      std::string("0123456789.+-").find(text[0]) == std::string::npos)
    throw BoardError(name + ": '" + text + "' is not a number");
  const std::string suffix = text.substr(used);
  if (suffix.empty() || suffix == unit) return v;
  const auto [want, base] = split(unit);
  const auto [got, gotBase] = split(suffix);
  if (want != 0 && got != 0 && base == gotBase) return v * got / want;
  throw BoardError(name + ": '" + text + "' is not in " + (unit.empty() ? std::string("plain numbers") : unit));
}

std::string showQuantity(double value, const std::string& unit) {
  char buf[40];
  const auto [scale, base] = split(unit);
  if (scale != 0 && value != 0) {
    // In the prefix that puts the number between 1 and 1000: 1kHz, 4.7kohm, 100us, 850mm.
    const double si = value * scale;
    for (char p : {'G', 'M', 'k', '\0', 'm', 'u', 'n', 'p'}) {
      const double f = p ? prefixScale(p) : 1.0;
      if (std::fabs(si) >= f * 0.9999995 || p == 'p') {
        std::snprintf(buf, sizeof buf, "%.6g", si / f);
        return buf + (p ? std::string(1, p) : std::string()) + base;
      }
    }
  }
  std::snprintf(buf, sizeof buf, "%.6g", value);
  return buf + unit;
}

}  // namespace lpcsim
