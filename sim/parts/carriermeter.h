// A carrier meter clipped to an IR LED's drive: it splits the pin's pulses into bursts (a low
// stretch longer than `gap` ends one) and reads each burst's carrier frequency and duty from
// its cycles, and the bursts' lengths and the spaces between them, as a scope with its
// measurements would. A burst runs from its first rising edge to its last falling edge.
//
// It tells what it read once a train of bursts has ended (quiet for `trainEnd`):
// "12 bursts in 20.51 ms, carrier 37.975 kHz, duty 50.0%, first burst 2.697 ms".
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

  CarrierMeter(std::string name, Net& net, Scheduler& sched, Ticks gap = micros(100), Ticks trainEnd = millis(20));

  const std::vector<Burst>& bursts() const { return bursts_; }
  // The carrier over every period inside the bursts so far (0 before two cycles).
  double hz() const;
  double duty() const;
  // The space before burst `i` (from the previous burst's last falling edge).
  Ticks spaceBefore(size_t i) const { return i == 0 ? 0 : bursts_.at(i).start - bursts_.at(i - 1).end; }
  void clear() { bursts_.clear(); }

 private:
  void edge(Ticks when, bool high);
  void report(Ticks when);

  Scheduler& sched_;
  Ticks gap_, trainEnd_;
  std::vector<Burst> bursts_;
  size_t reported_ = 0;
  Ticks rise_ = kNever;
  Event quiet_;
};

}  // namespace lpcsim
