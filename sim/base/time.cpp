#include "base/time.h"

#include <cstdio>

namespace lpcsim {

std::optional<Ticks> parseTime(std::string_view text) {
  size_t i = 0;
  uint64_t whole = 0;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    digits = true;
    ++i;
  }
  uint64_t frac = 0, fracScale = 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (fracScale < 1'000'000'000'000ull) {
        frac = frac * 10 + static_cast<uint64_t>(text[i] - '0');
        fracScale *= 10;
      }
      digits = true;
      ++i;
    }
  }
  if (!digits) return std::nullopt;
  std::string_view unit = text.substr(i);
  Ticks scale;
  if (unit == "s") scale = kTicksPerSecond;
  else if (unit == "ms") scale = kTicksPerMs;
  else if (unit == "us") scale = kTicksPerUs;
  else if (unit == "ns") {
    // 1 tick = 4.1666 ns: only whole ticks are representable.
    return (whole * 240 + frac * 240 / fracScale) / 1000;
  } else if (unit == "t") {
    return whole;
  } else if (unit == "min") scale = 60 * kTicksPerSecond;
  else return std::nullopt;
  return whole * scale + frac * scale / fracScale;
}

std::string formatTime(Ticks t) {
  struct Unit { Ticks scale; const char* name; };
  static constexpr Unit units[] = {{kTicksPerSecond, "s"}, {kTicksPerMs, "ms"}, {kTicksPerUs, "us"}};
  char buf[48];
  if (t == 0) return "0s";
  for (const Unit& u : units) {
    if (t >= u.scale || u.scale == kTicksPerUs) {
      Ticks whole = t / u.scale, rest = t % u.scale;
      if (rest == 0) {
        std::snprintf(buf, sizeof buf, "%llu%s", static_cast<unsigned long long>(whole), u.name);
        return buf;
      }
      // Up to 6 decimals (9 for seconds would be below a tick); trailing zeros dropped.
      uint64_t digits = 1'000'000;
      uint64_t f = (rest * digits + u.scale / 2) / u.scale;
      if (f == digits) { ++whole; f = 0; }
      int len = std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(whole),
                              static_cast<unsigned long long>(f));
      while (len > 0 && buf[len - 1] == '0') buf[--len] = 0;
      if (len > 0 && buf[len - 1] == '.') buf[--len] = 0;
      return std::string(buf) + u.name;
    }
  }
  return "?";
}

}  // namespace lpcsim
