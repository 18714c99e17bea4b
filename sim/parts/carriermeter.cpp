/*
 * Groups a net's edges into bursts and reports each train once the net has stayed low long enough.
 * A rising edge opens or extends a burst and cancels the quiet event; the falling edge closes the
 * cycle and schedules it again. Sums of trimmed bursts are carried along, so totals and reports
 * combine them with the kept ones.
 */
#include "parts/carriermeter.h"

#include <cstdio>

namespace lpcsim {

void CarrierMeter::Sums::add(const Burst& b) {
  // A single cycle has no period to measure. Rises at 0, 100 and 200, each high for 50, add 200
  // ticks, 2 periods, 150 high and 300 total: duty 0.5.
  if (b.cycles < 2) return;
  ticks += double(b.lastRise - b.start);
  periods += b.cycles - 1;
  high += double(b.high);
  total += double(b.cycles) * b.period();
}

void CarrierMeter::Sums::add(const Sums& s) {
  ticks += s.ticks;
  periods += s.periods;
  high += s.high;
  total += s.total;
}

CarrierMeter::CarrierMeter(std::string name, Net& net, Scheduler& sched, Ticks gap, Ticks trainEnd)
    : Part(std::move(name)), sched_(sched), gap_(gap), trainEnd_(trainEnd),
      quiet_(this->name() + ".quiet", [this](Ticks t) { report(t); }) {
  net.onChange([this](Ticks when, bool level) { edge(when, level); });
}

void CarrierMeter::edge(Ticks when, bool high) {
  if (high) {
    if (bursts_.empty() || burstCount() == reported_ || when - bursts_.back().end > gap_) {
      if (bursts_.size() == kKept) {
        // Forget the older half; what the train not told yet loses goes into its sums.
        for (size_t i = 0; i < kKept / 2; ++i) {
          const Burst& b = bursts_[i];
          forgottenSums_.add(b);
          // With forgotten_ 0 and reported_ 100, bursts 0 to 99 are already told and skipped, 100
          // becomes trainFirst_, and 100 to 2047 enter trainSums_.
          if (forgotten_ + i < reported_) continue;
          if (forgotten_ + i == reported_) trainFirst_ = b;
          trainSums_.add(b);
        }
        bursts_.erase(bursts_.begin(), bursts_.begin() + kKept / 2);
        forgotten_ += kKept / 2;
      }
      Burst b;
      b.start = when;
      bursts_.push_back(b);
    }
    Burst& b = bursts_.back();
    b.lastRise = when;
    ++b.cycles;
    rise_ = when;
    // Without a rise seen first, or after clear() in mid-pulse, the falling edge is ignored.
    sched_.cancel(quiet_);
  } else if (rise_ != kNever && !bursts_.empty()) {
    Burst& b = bursts_.back();
    b.high += when - rise_;
    b.end = when;
    rise_ = kNever;
    sched_.schedule(quiet_, when + trainEnd_);
  }
}

std::vector<CarrierMeter::Burst> CarrierMeter::burstsSince(uint64_t from) const {
  if (from >= burstCount()) return {};
  const uint64_t skip = from > forgotten_ ? from - forgotten_ : 0;
  return {bursts_.begin() + long(skip), bursts_.end()};
}

CarrierMeter::Sums CarrierMeter::sumsSince(uint64_t from) const {
  Sums s;
  for (size_t i = from > forgotten_ ? size_t(from - forgotten_) : 0; i < bursts_.size(); ++i) s.add(bursts_[i]);
  return s;
}

double CarrierMeter::hz() const {
  Sums s = forgottenSums_;
  s.add(sumsSince(forgotten_));
  return s.periods ? double(kTicksPerSecond) * double(s.periods) / s.ticks : 0;
}

double CarrierMeter::duty() const {
  Sums s = forgottenSums_;
  s.add(sumsSince(forgotten_));
  return s.total > 0 ? s.high / s.total : 0;
}

void CarrierMeter::clear() {
  // Numbering runs on, and reported_ catches up with it, so a pending quiet event finds nothing to
  // tell.
  forgotten_ += bursts_.size();
  bursts_.clear();
  forgottenSums_ = {};
  reported_ = forgotten_;
  trainSums_ = {};
}

void CarrierMeter::report(Ticks when) {
  if (reported_ >= burstCount()) return;
  const bool cut = reported_ < forgotten_;  // the train's first bursts are forgotten
  Sums s = cut ? trainSums_ : Sums{};
  // After a cut this starts at the first kept burst, so nothing in trainSums_ is counted twice.
  s.add(sumsSince(reported_));
  const Burst& first = cut ? trainFirst_ : bursts_[size_t(reported_ - forgotten_)];
  char line[160];
  std::snprintf(line, sizeof line, "%llu bursts in %s, carrier %.3f kHz, duty %.1f%%, first burst %s",
                static_cast<unsigned long long>(burstCount() - reported_),
                formatTime(bursts_.back().end - first.start).c_str(),
                s.periods ? double(kTicksPerSecond) * double(s.periods) / s.ticks / 1000 : 0.0,
                s.total > 0 ? 100 * s.high / s.total : 0.0, formatTime(first.length()).c_str());
  reported_ = burstCount();
  trainSums_ = {};
  tell(when, line);
}

}  // namespace lpcsim
