#include "parts/carriermeter.h"

#include <cstdio>

namespace lpcsim {

CarrierMeter::CarrierMeter(std::string name, Net& net, Scheduler& sched, Ticks gap, Ticks trainEnd)
    : Part(std::move(name)), sched_(sched), gap_(gap), trainEnd_(trainEnd),
      quiet_(this->name() + ".quiet", [this](Ticks t) { report(t); }) {
  net.onChange([this](Ticks when, bool level) { edge(when, level); });
}

void CarrierMeter::edge(Ticks when, bool high) {
  if (high) {
    if (bursts_.empty() || bursts_.size() == reported_ || when - bursts_.back().end > gap_) {
      Burst b;
      b.start = when;
      bursts_.push_back(b);
    }
    Burst& b = bursts_.back();
    b.lastRise = when;
    ++b.cycles;
    rise_ = when;
    sched_.cancel(quiet_);
  } else if (rise_ != kNever && !bursts_.empty()) {
    Burst& b = bursts_.back();
    b.high += when - rise_;
    b.end = when;
    rise_ = kNever;
    sched_.schedule(quiet_, when + trainEnd_);
  }
}

double CarrierMeter::hz() const {
  double ticks = 0;
  uint64_t periods = 0;
  for (const Burst& b : bursts_)
    if (b.cycles > 1) {
      ticks += double(b.lastRise - b.start);
      periods += b.cycles - 1;
    }
  return periods ? double(kTicksPerSecond) * double(periods) / ticks : 0;
}

double CarrierMeter::duty() const {
  double high = 0, total = 0;
  for (const Burst& b : bursts_)
    if (b.cycles > 1) {
      high += double(b.high);
      total += double(b.cycles) * b.period();
    }
  return total > 0 ? high / total : 0;
}

void CarrierMeter::report(Ticks when) {
  if (reported_ >= bursts_.size()) return;
  double ticks = 0, high = 0, total = 0;
  uint64_t periods = 0;
  for (size_t i = reported_; i < bursts_.size(); ++i) {
    const Burst& b = bursts_[i];
    if (b.cycles < 2) continue;
    ticks += double(b.lastRise - b.start);
    periods += b.cycles - 1;
    high += double(b.high);
    total += double(b.cycles) * b.period();
  }
  const Burst& first = bursts_[reported_];
  char line[160];
  std::snprintf(line, sizeof line, "%zu bursts in %s, carrier %.3f kHz, duty %.1f%%, first burst %s",
                bursts_.size() - reported_, formatTime(bursts_.back().end - first.start).c_str(),
                periods ? double(kTicksPerSecond) * double(periods) / ticks / 1000 : 0.0,
                total > 0 ? 100 * high / total : 0.0, formatTime(first.length()).c_str());
  reported_ = bursts_.size();
  tell(when, line);
}

}  // namespace lpcsim
