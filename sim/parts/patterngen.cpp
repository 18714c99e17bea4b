#include "parts/patterngen.h"

#include <algorithm>

namespace lpcsim {

PatternGen::PatternGen(std::string name, Net& net, Scheduler& sched, bool idleHigh, double vdd)
    : Part(std::move(name)), net_(net), sched_(sched), id_(net.attach(this->name())), idle_(idleHigh),
      level_(idleHigh), vdd_(vdd), ev_(this->name(), [this](Ticks t) { fire(t); }) {
  set(idle_, sched.lastFired());
}

void PatternGen::set(bool high, Ticks when) {
  level_ = high;
  net_.drive(id_, high ? Drive::high(vdd_) : Drive::low(), when);
}

Ticks PatternGen::play(Ticks when, const std::vector<Ticks>& lengths) {
  if (next_ >= edges_.size()) {
    edges_.clear();
    next_ = 0;
  }
  Ticks t = std::max({when, end_, sched_.lastFired()});
  bool high = !idle_;
  for (Ticks len : lengths) {
    edges_.push_back({t, high});
    t += len;
    high = !high;
  }
  edges_.push_back({t, idle_});
  end_ = t;
  if (next_ < edges_.size()) sched_.schedule(ev_, edges_[next_].when);
  return t;
}

void PatternGen::fire(Ticks when) {
  while (next_ < edges_.size() && edges_[next_].when <= when) {
    if (edges_[next_].high != level_) set(edges_[next_].high, edges_[next_].when);
    ++next_;
  }
  if (next_ < edges_.size()) sched_.schedule(ev_, edges_[next_].when);
}

}  // namespace lpcsim
