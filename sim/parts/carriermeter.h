// A carrier meter clipped to an IR LED's drive: it splits the pin's pulses into bursts (a low
// stretch longer than `gap` ends one) and reads each burst's carrier frequency and duty from
// its cycles, and the bursts' lengths and the spaces between them, as a scope with its
// measurements would. A burst runs from its first rising edge to its last falling edge.
//
// It tells what it read once a train of bursts has ended (quiet for `trainEnd`):
// "12 bursts in 20.51 ms, carrier 37.975 kHz, duty 50.0%, first burst 2.697 ms".
//
// A meter left on a remote that sends for days keeps its memory: it keeps its latest bursts (at
// least kKept / 2), forgetting the oldest half at a time, and its carrier, duty and train
// reports still cover every burst. Bursts are numbered from the first one measured, so a
// reader that remembers burstCount() finds the same bursts later with burstsSince().
#pragma once
#include <cstdint>
#include <vector>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"
#include "base/time.h"

namespace lpcsim {

class CarrierMeter : public Part {
 public:
  struct Burst {
    Ticks start = 0;     // first rising edge
    Ticks end = 0;       // last falling edge
    Ticks lastRise = 0;  // the last cycle's rising edge
    uint64_t cycles = 0;  // rising edges
    Ticks high = 0;      // time high, summed over the cycles

    Ticks length() const { return end - start; }
    // Mean period from the first to the last rising edge (0 for a single cycle), in ticks.
    double period() const { return cycles > 1 ? double(lastRise - start) / double(cycles - 1) : 0; }
    double hz() const { return cycles > 1 ? double(kTicksPerSecond) / period() : 0; }
    // High time over the whole cycles (the last cycle's low part is the space after it).
    double duty() const { return cycles > 1 ? double(high) / (double(cycles) * period()) : 0; }
  };

  static constexpr Ticks kGap = micros(100);      // a low stretch longer than this ends a burst
  static constexpr Ticks kTrainEnd = millis(20);  // quiet for this long: the train is told
  CarrierMeter(std::string name, Net& net, Scheduler& sched, Ticks gap = kGap, Ticks trainEnd = kTrainEnd);

  static constexpr size_t kKept = 4096;
  // The bursts kept, in order: every one since the start or clear(), until there have been kKept.
  const std::vector<Burst>& bursts() const { return bursts_; }
  // How many bursts were measured, kept or not (the number the next one gets); the number of
  // bursts().front(); the kept bursts numbered `from` on.
  uint64_t burstCount() const { return forgotten_ + bursts_.size(); }
  uint64_t firstKept() const { return forgotten_; }
  std::vector<Burst> burstsSince(uint64_t from) const;
  // The carrier over every period inside the bursts since the start or clear() (0 before two
  // cycles).
  double hz() const;
  double duty() const;
  // The space before kept burst `i` (from the previous burst's last falling edge).
  Ticks spaceBefore(size_t i) const { return i == 0 ? 0 : bursts_.at(i).start - bursts_.at(i - 1).end; }
  // Forgets the bursts measured so far and their carrier (they still count).
  void clear();

 private:
  // Carrier sums over the whole cycles of bursts.
  struct Sums {
    double ticks = 0, high = 0, total = 0;
    uint64_t periods = 0;
    void add(const Burst& b);
    void add(const Sums& s);
  };
  void edge(Ticks when, bool high);
  void report(Ticks when);
  Sums sumsSince(uint64_t from) const;

  Scheduler& sched_;
  Ticks gap_, trainEnd_;
  std::vector<Burst> bursts_;
  uint64_t forgotten_ = 0;  // bursts before bursts_.front()
  Sums forgottenSums_;      // theirs, since the start or clear()
  uint64_t reported_ = 0;   // the number of the first burst not told yet
  // The train not told yet, as far as its bursts are forgotten: its first burst and its sums.
  Burst trainFirst_;
  Sums trainSums_;
  Ticks rise_ = kNever;
  Event quiet_;
};

}  // namespace lpcsim
