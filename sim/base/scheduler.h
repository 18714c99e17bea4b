// Discrete-event scheduler shared by everything on one board.
//
// Components own `Event` objects and arm them for a point in board time; the board fires each
// event when every chip's CPU has reached its time. An event can be re-armed or cancelled at any
// moment (a timer re-loaded, a transfer aborted). A component never polls: a CPU that sleeps or is
// stalled lets time jump straight to the next armed event.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/time.h"

namespace lpcsim {

class Scheduler;

class Event {
 public:
  using Action = std::function<void(Ticks when)>;
  Event() = default;
  explicit Event(std::string name, Action action = {}) : name_(std::move(name)), action_(std::move(action)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  void setAction(Action a) { action_ = std::move(a); }
  bool armed() const { return armed_; }
  Ticks when() const { return when_; }
  const std::string& name() const { return name_; }

 private:
  friend class Scheduler;
  std::string name_;
  Action action_;
  Ticks when_ = kNever;  // when it fires, and its place among events at that time
  uint64_t seq_ = 0;
  // Where the heap holds it: never later than (when_, seq_), and at it exactly when heapSeq_
  // is seq_ (an event that fired or was cancelled is at no place). An event re-armed for later
  // keeps its old place until it comes to the top, so a timeout pushed back at every edge
  // costs no walk through the heap.
  Ticks heapWhen_ = kNever;
  uint64_t heapSeq_ = 0;
  Scheduler* sched_ = nullptr;  // whose heap holds it: armed, or fired or cancelled and not yet out
  size_t slot_ = 0;
  bool armed_ = false;
};

class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler();

  // Arms (or re-arms) `e` for `when`. Events at the same time fire in the order they were armed.
  void schedule(Event& e, Ticks when);
  void cancel(Event& e);

  // Time of the earliest armed event, or kNever.
  Ticks nextTime() const {
    if (heap_.empty()) return kNever;
    if (heap_.front()->heapSeq_ != heap_.front()->seq_) settleTop();
    return heap_.empty() ? kNever : heap_.front()->when_;
  }

  // Fires, in time order, every event due at or before `t`, including events armed by the
  // actions themselves for times up to `t`. Returns the number fired.
  size_t runDue(Ticks t);

  // Time of the last fired event (the board's notion of "now" between CPU slices).
  Ticks lastFired() const { return lastFired_; }

  // Whatever acts outside events (a core running code) says until when it surely does not: a
  // fast path that runs some events in closed form looks no further than that.
  using Quiet = std::function<Ticks()>;
  size_t addActor(Quiet q);
  void removeActor(size_t id);
  Ticks quietUntil() const;
  // How far the run in progress goes (the board says so); a fast path lands no later.
  void setRunLimit(Ticks t) { runLimit_ = t; }
  Ticks runLimit() const { return runLimit_; }
  // Whether fast paths may run stretches in closed form on this board (on unless the
  // environment has LPCSIM_EDGE_BY_EDGE=1); off, every edge is simulated as it happens.
  bool fastPaths() const { return fast_; }
  void setFastPaths(bool on) { fast_ = on; }
  // Time of the earliest armed event other than the ones given.
  Ticks nextTimeExcept(std::initializer_list<const Event*> mine) const;

  // With no chip to step (parts alone, as their tests wire them): fires events in time order
  // until `done()` holds or the next event lies past `limit`. Returns whether `done()` held.
  bool runUntil(const std::function<bool()>& done, Ticks limit);

 private:
  // Heap order, on the places the heap holds (see Event::heapWhen_).
  static bool before(const Event* a, const Event* b) {
    return a->heapWhen_ != b->heapWhen_ ? a->heapWhen_ < b->heapWhen_ : a->heapSeq_ < b->heapSeq_;
  }
  // Moves events re-armed for later from the top to their places, and takes out those no
  // longer armed, until the top is an armed event at its place: the earliest armed event is
  // then heap_.front(). Done when the top is asked for, so that pushing back or cancelling a
  // timeout, even one at the top, walks nothing at once.
  void settleTop() const;
  void siftUp(size_t i) const;
  void siftDown(size_t i) const;
  void removeAt(size_t i) const;
  void place(size_t i, Event* e) const { heap_[i] = e; e->slot_ = i; }
  // Takes `e` out of the heap, armed or not (it is being destroyed or armed elsewhere).
  void drop(Event& e);
  friend class Event;

  // The armed events (and fired or cancelled ones not yet taken out), a binary heap on their
  // places; an event stands in it at most once.
  mutable std::vector<Event*> heap_;
  std::vector<Quiet> actors_;
  Ticks runLimit_ = 0;
  bool fast_ = defaultFastPaths();
  static bool defaultFastPaths();
  uint64_t seq_ = 0;
  Ticks lastFired_ = 0;
};

}  // namespace lpcsim
