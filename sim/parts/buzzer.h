// A buzzer on a pin (a piezo sounder behind a transistor): it sounds while the net is high, or,
// wired the other way, while it is low. The transistor's base network holds its input at the
// idle level through `ohms` (10 kOhm: stronger than the chip's pull resistors, so a pin that is
// still an input with its pull-up on -- during reset, before the image drives it -- stays
// silent); 0 leaves the net unloaded. Each click is kept with its start and its length, so a
// test reads the clicks' times and lengths in exact ticks. One that beeps for days keeps its
// memory: it keeps its latest clicks (at least kKept / 2), forgetting the oldest half at a
// time, and counts them all.
#pragma once
#include <cstdint>
#include <vector>

#include "base/part.h"
#include "base/net.h"

namespace lpcsim {

class Buzzer : public Part {
 public:
  struct Click {
    Ticks start;
    Ticks length;  // 0 while it still sounds
  };

  static constexpr double kBiasOhms = 10'000.0;

  static constexpr bool kActiveHigh = true;  // sounds while its pin is high
  Buzzer(std::string name, Net& net, bool activeHigh = kActiveHigh, double ohms = kBiasOhms);

  bool sounding() const { return sounding_; }
  static constexpr size_t kKept = 8192;
  // The clicks kept, in order (every one until there have been kKept); the last one has
  // length 0 while the buzzer sounds.
  const std::vector<Click>& clicks() const { return clicks_; }
  // How many clicks there have been, kept or not.
  uint64_t clickCount() const { return forgotten_ + clicks_.size(); }
  // Kept clicks that started within [from, to).
  size_t clicksBetween(Ticks from, Ticks to) const;

 private:
  bool activeHigh_;
  bool sounding_;
  std::vector<Click> clicks_;
  uint64_t forgotten_ = 0;
};

}  // namespace lpcsim
