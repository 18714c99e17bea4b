// The kitchen timer's display: an 8-bit shift register (74HC595-like) and three multiplexed
// seven-segment digits behind it.
//
// The register shifts the data line in on each rising edge of its shift clock (the first bit
// in ends in output 7) and copies the shift stage to its outputs on the rising edge of its
// storage clock (the SPI slave select). Outputs 0-3 carry the digit's BCD value, which a
// decoder turns into segments (codes above 9 light nothing), output 4 the decimal point
// (lit at 1), outputs 5-7 the digit selects, active low: output 7 low selects digit 0 (the
// rightmost), output 6 digit 1, output 5 digit 2 (the leftmost, the minutes).
//
// Only the selected digit is lit at any moment; a person sees each digit as it last was while
// it is refreshed often enough. A digit not lit for longer than the persistence time looks
// blank.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/part.h"
#include "base/net.h"

namespace lpcsim {

class ShiftDisplay : public Part {
 public:
  static constexpr unsigned kDigits = 3;
  static constexpr Ticks kPersistence = millis(50);
  // A reading is told to the observer once it has stood this long (longer than one refresh
  // of all digits), so the digit-by-digit change of a refresh is not reported.
  static constexpr Ticks kSettle = millis(20);

  // One byte copied to the outputs, decoded.
  struct Latch {
    Ticks when;
    uint8_t byte;
    uint8_t selected;  // bit d set: digit d selected (none, one or several)
    uint8_t value;     // BCD value, outputs 3:0
    bool point;        // output 4
  };

  ShiftDisplay(std::string name, Net& shiftClock, Net& data, Net& storageClock);

  // The latest latches, oldest first: every one until there have been kKept, then at least the
  // last kKept / 2 (the oldest half is forgotten at a time, so a run of days keeps its memory).
  static constexpr size_t kKept = 32768;
  const std::vector<Latch>& latches() const { return latches_; }
  // How many bytes were latched in all.
  uint64_t latchCount() const { return forgotten_ + latches_.size(); }
  uint8_t outputs() const { return out_; }

  // What digit `d` shows to a person at time `t`: '0'..'9', or ' ' when blank; and whether its
  // decimal point is lit.
  char digit(unsigned d, Ticks t) const;
  bool point(unsigned d, Ticks t) const;
  // The whole display from the leftmost digit, with its points: "3.00", " 59", ...
  std::string reading(Ticks t) const;
  // As it reads at the last latch.
  std::string reading() const { return reading(lastLatch_); }

 private:
  struct Digit {
    bool on = false;      // selected by the latched byte now
    Ticks off = kNever;   // when it was last deselected
    uint8_t value = 0;
    bool point = false;
    bool everLit = false;
  };
  void latch(Ticks when);
  bool visible(unsigned d, Ticks t) const;

  Net& data_;
  uint8_t shift_ = 0;
  uint8_t out_ = 0;
  Ticks lastLatch_ = 0;
  std::array<Digit, kDigits> digits_{};
  std::vector<Latch> latches_;
  uint64_t forgotten_ = 0;
  std::string candidate_, told_;
  Ticks candidateSince_ = 0;
};

}  // namespace lpcsim
