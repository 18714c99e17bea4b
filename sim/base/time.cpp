/*
 * Converts between text and ticks in integer arithmetic, so no floating-point error enters.
 * parseTime() and whyNotTime() share readTime(), so the second has a reason for exactly the texts
 * the first refuses. formatTime() goes the other way and rounds to six decimals of the unit it
 * picks.
 */
#include "base/time.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace lpcsim {

namespace {

enum class TimeError { None, Form, TooLong };

// Writes `out` only on success. Signs and spaces are refused, since all that follows the number
// must be a unit.
TimeError readTime(std::string_view text, Ticks& out) {
  // Digits beyond any representable time make it too long; those are counted, not summed.
  constexpr uint64_t kCap = kMaxTime + 1;
  size_t i = 0;
  uint64_t whole = 0;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Saturates at kCap instead of wrapping; being above kMaxTime, kCap then fails the range check
    // below in every unit, even raw ticks.
    whole = whole > kCap / 10 ? kCap : std::min(kCap, whole * 10 + static_cast<uint64_t>(text[i] - '0'));
    digits = true;
    ++i;
  }
  uint64_t frac = 0, fracScale = 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits after the twelfth decimal are read but dropped, which keeps frac within 64 bits.
      if (fracScale < 1'000'000'000'000ull) {
        frac = frac * 10 + static_cast<uint64_t>(text[i] - '0');
        fracScale *= 10;
      }
      digits = true;
      ++i;
    }
  }
  // "5.s" and ".5s" pass; ".s" does not.
  if (!digits) return TimeError::Form;
  std::string_view unit = text.substr(i);
  Ticks scale;  // ticks per unit, or for ns: ticks per 1000 ns
  bool nanos = false;
  if (unit == "s") scale = kTicksPerSecond;
  else if (unit == "ms") scale = kTicksPerMs;
  else if (unit == "us") scale = kTicksPerUs;
  else if (unit == "ns") scale = 240, nanos = true;  // 1 tick = 4.1666 ns: whole ticks only
  else if (unit == "t") scale = 1;
  else if (unit == "min") scale = 60 * kTicksPerSecond;
  else return TimeError::Form;
  // Dividing the limit keeps the product below from overflowing.
  if (whole > kMaxTime / scale) return TimeError::TooLong;
  // frac < fracScale <= 1e12 and scale <= 1.44e10: the product needs more than 64 bits.
  const Ticks part = static_cast<Ticks>(static_cast<unsigned __int128>(frac) * scale / fracScale);
  Ticks t = whole * scale + part;
  // Divided last, so whole and fraction round down together: 12.5ns is (2880 + 120) / 1000 = 3
  // ticks.
  if (nanos) t /= 1000;
  // The fraction can still pass the limit: 10000000000.5s gets through the first check and stops
  // here.
  if (t > kMaxTime) return TimeError::TooLong;
  out = t;
  return TimeError::None;
}

}  // namespace

std::optional<Ticks> parseTime(std::string_view text) {
  Ticks t = 0;
  if (readTime(text, t) != TimeError::None) return std::nullopt;
  return t;
}

std::string whyNotTime(std::string_view text) {
  Ticks t = 0;
  switch (readTime(text, t)) {
    case TimeError::None: return {};
    case TimeError::TooLong:
      return "'" + std::string(text) + "' is longer than the simulator can run (at most " + formatTime(kMaxTime) + ")";
    case TimeError::Form: break;
  }
  return "'" + std::string(text) + "' is not a time; write it with a unit, e.g. 500ms or 3s";
}

std::string formatTime(Ticks t) {
  struct Unit { Ticks scale; const char* name; };
  static constexpr Unit units[] = {{kTicksPerSecond, "s"}, {kTicksPerMs, "ms"}, {kTicksPerUs, "us"}};
  char buf[48];
  // The loop would print "0us".
  if (t == 0) return "0s";
  for (const Unit& u : units) {
    // Microseconds also take what is shorter than one: a single tick prints as 0.004167us.
    if (t >= u.scale || u.scale == kTicksPerUs) {
      Ticks whole = t / u.scale, rest = t % u.scale;
      if (rest == 0) {
        std::snprintf(buf, sizeof buf, "%llu%s", static_cast<unsigned long long>(whole), u.name);
        return buf;
      }
      // Up to 6 decimals (9 for seconds would be below a tick); trailing zeros dropped.
      uint64_t digits = 1'000'000;
      uint64_t f = (rest * digits + u.scale / 2) / u.scale;
      // One tick short of 2 s rounds to 1,000,000 millionths, which carries into the whole part
      // and prints 2s.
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
