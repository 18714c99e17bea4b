// A pulse meter on one net, as a scope's automatic measurements or a frequency/duty meter show
// a pulse train: the period (rising edge to rising edge), the high time, frequency and duty of
// each complete period, and the phase of its rising edges against another meter's. It loads
// nothing; it keeps the last `keep` periods, so a test reads exact ticks and a long run at
// 24 kHz does not grow without bound.
//
// A line that stops toggling reads as a constant level: duty 1 or 0 and no frequency once
// `idle` has passed without a rising edge (a period longer than that is not measured). Like a
// meter's display it updates at most every `update`: it tells its reading when that changed.
#pragma once
#include <cstddef>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"

namespace lpcsim {

class PwmMeter : public Part {
 public:
  // One complete period: from a rising edge to the next one.
  struct Period {
    Ticks rise;    // its rising edge
    Ticks high;    // time from that edge to the falling edge
    Ticks length;  // time to the next rising edge
    double duty() const { return length ? double(high) / double(length) : 0.0; }
    double hz() const { return length ? double(kTicksPerSecond) / double(length) : 0.0; }
  };
  // The periods kept, oldest first: a ring that grows to `keep` and from then on drops the
  // oldest for each new one without allocating.
  class Periods {
   public:
    class const_iterator {
     public:
      using iterator_category = std::bidirectional_iterator_tag;
      using value_type = Period;
      using difference_type = std::ptrdiff_t;
      using pointer = const Period*;
      using reference = const Period&;
      const_iterator() = default;
      const_iterator(const Periods* of, size_t i) : of_(of), i_(i) {}
      reference operator*() const { return (*of_)[i_]; }
      pointer operator->() const { return &(*of_)[i_]; }
      const_iterator& operator++() { ++i_; return *this; }
      const_iterator operator++(int) { const_iterator t = *this; ++i_; return t; }
      const_iterator& operator--() { --i_; return *this; }
      const_iterator operator--(int) { const_iterator t = *this; --i_; return t; }
      bool operator==(const const_iterator& o) const { return i_ == o.i_; }
     private:
      const Periods* of_ = nullptr;
      size_t i_ = 0;
    };
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Period& operator[](size_t i) const {
      i += head_;
      return ring_[i < ring_.size() ? i : i - ring_.size()];
    }
    const Period& front() const { return (*this)[0]; }
    const Period& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    void push(const Period& p, size_t keep);

   private:
    std::vector<Period> ring_;
    size_t head_ = 0, size_ = 0;
  };
  struct Params {
    size_t keep = 256;          // periods kept
    Ticks idle = millis(100);   // no rising edge for this long: a constant level
    Ticks update = millis(100); // shortest time between two readings told
  };

  PwmMeter(std::string name, Net& net, Scheduler& sched, const Params& p);
  PwmMeter(std::string name, Net& net, Scheduler& sched) : PwmMeter(std::move(name), net, sched, Params{}) {}

  bool level() const { return level_; }
  // Rising edges seen so far, and the last one (kNever before the first).
  uint64_t rises() const { return rises_; }
  Ticks lastRise() const { return lastRise_; }
  Ticks lastFall() const { return lastFall_; }

  // The periods kept, oldest first, and the latest one (none before two rising edges).
  const Periods& periods() const { return periods_; }
  std::optional<Period> last() const;
  // The periods that began at or after `from` (for a reading after a change has settled).
  std::deque<Period> periodsSince(Ticks from) const;

  // What the meter shows at board time `now`: the latest period's readings, or for a line that
  // has not risen within `idle`, its constant level (frequency 0, duty 0 or 1).
  double frequency(Ticks now) const;
  double duty(Ticks now) const;
  Ticks highTime(Ticks now) const;
  Ticks period(Ticks now) const;
  // The meter's display: "255.0 Hz 50.0 %" or "steady high" / "steady low".
  std::string reading(Ticks now) const;

  // Phase of this meter's latest rising edge after `ref`'s rising edge before it, as a fraction
  // of ref's period in [0, 1); empty until both have a period.
  std::optional<double> phaseAgainst(const PwmMeter& ref) const;

 private:
  void edge(Ticks when, bool level);
  bool steady(Ticks now) const;
  void show(Ticks now, bool idle);

  Params p_;
  bool level_;
  uint64_t rises_ = 0;
  Ticks lastRise_ = kNever;
  Ticks lastFall_ = kNever;
  Ticks pendingHigh_ = 0;  // high time of the period in progress, once it has fallen
  bool fellSinceRise_ = false;
  Periods periods_;
  // What the text shown was made of.
  struct Shown {
    bool steady, high;
    Ticks length, highTime;
    bool operator==(const Shown&) const = default;
  };
  std::string shown_;
  Shown shownKey_{};
  Ticks shownAt_ = 0;
  bool everShown_ = false;
  Scheduler& sched_;
  Event idleEv_;
};

}  // namespace lpcsim
