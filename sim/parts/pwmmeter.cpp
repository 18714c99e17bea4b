#include "parts/pwmmeter.h"

#include <cstdio>

namespace lpcsim {

PwmMeter::PwmMeter(std::string name, Net& net, Scheduler& sched, const Params& p)
    : Part(std::move(name)), p_(p), level_(net.level()), sched_(sched), idleEv_("pwm meter idle") {
  if (p_.keep == 0) p_.keep = 1;
  net.onChange([this](Ticks when, bool level) { edge(when, level); });
  idleEv_.setAction([this](Ticks when) { show(when, true); });
}

void PwmMeter::edge(Ticks when, bool level) {
  if (level == level_) return;
  level_ = level;
  if (!level) {
    lastFall_ = when;
    if (lastRise_ != kNever && !fellSinceRise_) {
      pendingHigh_ = when - lastRise_;
      fellSinceRise_ = true;
    }
  } else {
    if (lastRise_ != kNever && fellSinceRise_) periods_.push({lastRise_, pendingHigh_, when - lastRise_}, p_.keep);
    ++rises_;
    lastRise_ = when;
    fellSinceRise_ = false;
    show(when, false);
  }
  // A line that stays put for `idle` reads as steady: look again then.
  sched_.schedule(idleEv_, when + p_.idle);
}

void PwmMeter::Periods::push(const Period& p, size_t keep) {
  if (ring_.size() < keep) {
    // Still growing: the ring is in order from its start.
    ring_.push_back(p);
    ++size_;
    return;
  }
  ring_[head_] = p;  // full: the newest takes the oldest's place
  if (++head_ == ring_.size()) head_ = 0;
}

std::optional<PwmMeter::Period> PwmMeter::last() const {
  if (periods_.empty()) return std::nullopt;
  return periods_.back();
}

std::deque<PwmMeter::Period> PwmMeter::periodsSince(Ticks from) const {
  std::deque<Period> out;
  for (const Period& x : periods_)
    if (x.rise >= from) out.push_back(x);
  return out;
}

bool PwmMeter::steady(Ticks now) const {
  const Ticks lastEdge = level_ ? lastRise_ : lastFall_;
  return periods_.empty() || lastEdge == kNever || now - lastEdge >= p_.idle;
}

double PwmMeter::frequency(Ticks now) const { return steady(now) ? 0.0 : periods_.back().hz(); }
double PwmMeter::duty(Ticks now) const { return steady(now) ? (level_ ? 1.0 : 0.0) : periods_.back().duty(); }
Ticks PwmMeter::highTime(Ticks now) const { return steady(now) ? 0 : periods_.back().high; }
Ticks PwmMeter::period(Ticks now) const { return steady(now) ? 0 : periods_.back().length; }

std::string PwmMeter::reading(Ticks now) const {
  if (steady(now)) return level_ ? "steady high" : "steady low";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f Hz %.1f %%", frequency(now), duty(now) * 100.0);
  return buf;
}

void PwmMeter::show(Ticks now, bool idle) {
  // Until a first period, only a line that has stayed put has something to show.
  if (periods_.empty() && !idle) return;
  const bool still = steady(now);
  if (everShown_ && now - shownAt_ < p_.update && !still) return;
  // The reading is made of the latest period alone (or of the level, steady): the same period
  // shows the same text, which need not be made again at every rising edge.
  const Shown key = still ? Shown{true, level_, 0, 0} : Shown{false, false, periods_.back().length, periods_.back().high};
  if (everShown_ && key == shownKey_) return;
  shownKey_ = key;
  std::string r = reading(now);
  if (everShown_ && r == shown_) return;
  shown_ = std::move(r);
  shownAt_ = now;
  everShown_ = true;
  tell(now, shown_);
}

std::optional<double> PwmMeter::phaseAgainst(const PwmMeter& ref) const {
  if (periods_.empty() || ref.periods_.empty()) return std::nullopt;
  const Ticks mine = lastRise_;
  // The reference's last rising edge at or before ours, and its period then.
  for (auto it = ref.periods_.rbegin(); it != ref.periods_.rend(); ++it)
    if (it->rise <= mine) return double((mine - it->rise) % it->length) / double(it->length);
  return std::nullopt;
}

}  // namespace lpcsim
