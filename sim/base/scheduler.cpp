#include "base/scheduler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lpcsim {

Event::~Event() {
  if (sched_) sched_->drop(*this);
}

Scheduler::~Scheduler() {
  for (Event* e : heap_) {
    e->sched_ = nullptr;
    e->armed_ = false;
  }
}

void Scheduler::schedule(Event& e, Ticks when) {
  if (e.sched_ == this) {
    // Armed already, or still in the heap since it fired or was cancelled: its new key is later
    // in arming order than every other, as for a fresh one. Earlier than its place in the heap,
    // it moves up now; later, it keeps its place, which stays before its key, and moves on once
    // it reaches the top.
    e.armed_ = true;
    e.when_ = when;
    e.seq_ = ++seq_;
    if (when < e.heapWhen_) {
      e.heapWhen_ = when;
      e.heapSeq_ = e.seq_;
      siftUp(e.slot_);
    }
    return;
  }
  if (e.sched_) e.sched_->drop(e);
  e.when_ = when;
  e.seq_ = ++seq_;
  e.heapWhen_ = when;
  e.heapSeq_ = e.seq_;
  e.sched_ = this;
  e.armed_ = true;
  heap_.push_back(nullptr);
  place(heap_.size() - 1, &e);
  siftUp(heap_.size() - 1);
}

void Scheduler::cancel(Event& e) {
  if (e.sched_ != this || !e.armed_) return;
  // It keeps its place until it reaches the top (or is armed again: a timeout cancelled at one
  // edge and armed at the next moves nothing).
  e.armed_ = false;
  e.seq_ = ++seq_;
}

void Scheduler::drop(Event& e) {
  if (e.sched_ == this) removeAt(e.slot_);
}

void Scheduler::settleTop() const {
  while (!heap_.empty()) {
    Event* top = heap_.front();
    if (top->heapSeq_ == top->seq_) return;
    if (!top->armed_) {
      removeAt(0);
      continue;
    }
    top->heapWhen_ = top->when_;
    top->heapSeq_ = top->seq_;
    siftDown(0);
  }
}

void Scheduler::removeAt(size_t i) const {
  Event* gone = heap_[i];
  gone->sched_ = nullptr;
  gone->armed_ = false;
  Event* last = heap_.back();
  heap_.pop_back();
  if (i < heap_.size()) {
    place(i, last);
    siftUp(i);
    siftDown(last->slot_);
  }
}

void Scheduler::siftUp(size_t i) const {
  Event* e = heap_[i];
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!before(e, heap_[parent])) break;
    place(i, heap_[parent]);
    i = parent;
  }
  place(i, e);
}

void Scheduler::siftDown(size_t i) const {
  Event* e = heap_[i];
  size_t n = heap_.size();
  for (;;) {
    size_t l = 2 * i + 1;
    if (l >= n) break;
    size_t c = (l + 1 < n && before(heap_[l + 1], heap_[l])) ? l + 1 : l;
    if (!before(heap_[c], e)) break;
    place(i, heap_[c]);
    i = c;
  }
  place(i, e);
}

bool Scheduler::defaultFastPaths() {
  const char* e = std::getenv("LPCSIM_EDGE_BY_EDGE");
  return !(e && std::strcmp(e, "1") == 0);
}

size_t Scheduler::addActor(Quiet q) {
  actors_.push_back(std::move(q));
  return actors_.size() - 1;
}

void Scheduler::removeActor(size_t id) {
  // Emptied, not erased: erasing would shift the ids of later actors.
  if (id < actors_.size()) actors_[id] = nullptr;
}

Ticks Scheduler::quietUntil() const {
  Ticks t = kNever;
  for (const Quiet& q : actors_)
    if (q) t = std::min(t, q());
  return t;
}

Ticks Scheduler::nextTimeExcept(std::initializer_list<const Event*> mine) const {
  Ticks t = kNever;
  for (const Event* e : heap_) {
    if (!e->armed_) continue;  // fired or cancelled, not yet out of the heap
    bool own = false;
    for (const Event* m : mine) own = own || m == e;
    if (!own) t = std::min(t, e->when_);
  }
  return t;
}

bool Scheduler::runUntil(const std::function<bool()>& done, Ticks limit) {
  runLimit_ = 0;  // `done` looks after every event
  while (!done()) {
    const Ticks next = nextTime();
    // An empty heap gives kNever, which a limit of kNever would otherwise let through.
    if (next == kNever || next > limit) return false;
    runDue(next);
  }
  return true;
}

size_t Scheduler::runDue(Ticks t) {
  size_t fired = 0;
  for (;;) {
    const Ticks next = nextTime();
    if (heap_.empty() || next > t) break;
    Event* e = heap_.front();
    // No longer armed, and no longer at its place: it leaves the heap when the top is next
    // asked for, unless its action arms it again.
    e->armed_ = false;
    e->seq_ = ++seq_;
    lastFired_ = e->when_;
    ++fired;
    if (e->action_) e->action_(e->when_);
  }
  return fired;
}

}  // namespace lpcsim
