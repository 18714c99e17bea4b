// Board time: one 64-bit count of ticks of 1/240 MHz for every component of a board.
// 240 MHz is divided exactly by every clock the images use (60, 30, 24 and 12 MHz, the
// 10 kHz low-power oscillator, 9600 baud x 16 = 153.6 kHz within the tick), so a chip at
// 30 MHz steps 8 ticks per cycle and 30,000,000 cycles are exactly one second.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lpcsim {

using Ticks = uint64_t;

constexpr Ticks kTicksPerSecond = 240'000'000;
constexpr Ticks kTicksPerMs = kTicksPerSecond / 1000;
constexpr Ticks kTicksPerUs = kTicksPerSecond / 1'000'000;
constexpr Ticks kNever = ~Ticks{0};

constexpr Ticks seconds(uint64_t s) { return s * kTicksPerSecond; }
constexpr Ticks millis(uint64_t ms) { return ms * kTicksPerMs; }
constexpr Ticks micros(uint64_t us) { return us * kTicksPerUs; }

// Ticks per period of a clock of `hz`; a clock that does not divide 240 MHz is rounded
// to the nearest tick (the chip's own clocks always divide it).
constexpr uint32_t ticksPerCycle(uint32_t hz) {
  return hz == 0 ? 0 : static_cast<uint32_t>((kTicksPerSecond + hz / 2) / hz);
}

// The longest time one can name: ten billion seconds (over 300 years), far beyond any run,
// with room left in the tick count for a run's end plus anything scheduled after it.
constexpr Ticks kMaxTime = 10'000'000'000ull * kTicksPerSecond;

// "500ms", "3s", "181s", "2.5s", "40us", "100ns", "1200t" (raw ticks), "2min". Empty on error,
// and for a time beyond kMaxTime.
std::optional<Ticks> parseTime(std::string_view text);
// Why `text` is no time, as a person reads it; empty when it is one.
std::string whyNotTime(std::string_view text);

// Shortest exact form with a unit: 500ms, 3s, 1.25s, 33.333us ... as a person reads it.
std::string formatTime(Ticks t);

}  // namespace lpcsim
