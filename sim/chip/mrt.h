// Multi-rate timer: four 31-bit down-counters on the system clock.
//
// A channel loaded with IVALUE counts IVALUE clocks, then sets its INTFLAG (and the MRT
// interrupt while INTEN is set). Repeat mode reloads at once and counts again; one-shot stops;
// one-shot bus-stall holds the bus (the writing core) until the count runs out and three clocks
// more while the MRT releases it (INTVAL + 3 in all), and raises no interrupt: its INTFLAG stays
// clear, whatever INTEN says. Writing INTVAL
// starts an idle channel; on a running channel LOAD (bit 31) forces the new value now, while a
// write without LOAD takes effect at the end of the interval in repeat mode and is ignored by a
// one-shot count. Writing 0 stops the channel: at once (no interrupt) with LOAD, at the end of
// the interval (with the interrupt) without.
//
// Counts are kept as system-clock cycle numbers, so TIMER is computed from time and repeat
// expiries never drift: the n-th expiry of a channel loaded at cycle c with N is at c + n * N,
// whatever the clock did in between.
#pragma once
#include <array>

#include "chip/peripheral.h"

namespace lpcsim {

class Mrt : public Peripheral {
 public:
  static constexpr unsigned kChannels = 4;
  enum Mode : uint32_t { kRepeat = 0, kOneShot = 1, kBusStall = 2 };
  // Clocks a bus-stall write holds the bus past the end of its count.
  static constexpr uint32_t kStallRelease = 3;

  Mrt(ChipContext& chip, const BlockRow& row);

  bool running(unsigned ch) const { return ch_[ch].running; }
  // TIMERn of a running channel falls by one each system clock until the channel's expiry.
  bool readCountsDown(uint32_t offset, unsigned size) const override;

 private:
  struct Channel {
    bool running = false;
    uint64_t start = 0;      // cycle the interval in progress began
    uint32_t interval = 0;   // its length in cycles
    bool reloadPending = false;
    uint32_t reload = 0;     // value for the next interval (repeat mode, written without LOAD)
    Register* intval = nullptr;
    Register* ctrl = nullptr;
    Register* stat = nullptr;
    Event* expiry = nullptr;
  };

  void onReset() override;
  void writeIntval(unsigned n, uint32_t v);
  void start(unsigned n, uint32_t interval, uint64_t cycle);
  void expire(unsigned n, Ticks when);
  void arm(unsigned n);
  uint32_t timer(unsigned n) const;
  uint32_t mode(unsigned n) const { return (ch_[n].ctrl->value() >> 1) & 3u; }
  void updateIrq(Ticks when);
  void clockChanged(Ticks when);

  std::array<Channel, kChannels> ch_;
  bool irq_ = false;
};

}  // namespace lpcsim
