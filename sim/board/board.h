// A board: chips, parts and the nets between them, on one clock.
//
// The board owns the scheduler. `runUntil` advances every chip's core to the next armed event
// (or by a small quantum when several chips must stay close), fires the events that are due, and
// repeats. A core that sleeps or is stalled jumps straight to the next event.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/part.h"
#include "base/scheduler.h"
#include "base/time.h"

namespace lpcsim {

class FastLoop;
class Lpc810;

class Board {
 public:
  explicit Board(std::string name = "board");
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::string& name() const { return name_; }
  Scheduler& scheduler() { return sched_; }

  // A chip with one net per pin. On a board with one chip the nets are named "PIO0_0" ..
  // "PIO0_5"; a second chip's nets are prefixed with its name ("node.PIO0_4"). Boards join nets
  // of several chips with `join`.
  Lpc810& addChip(const std::string& name);
  Lpc810& chip(size_t i = 0) { return *chips_.at(i); }
  Lpc810* findChip(const std::string& name);
  size_t chipCount() const { return chips_.size(); }
  // The comparator loop of a chip and the network on its pins, run in closed form while
  // nothing else happens (board/fastloop.h).
  const FastLoop& fastLoop(const Lpc810& chip) const;

  Net& addNet(const std::string& name);
  Net& net(const std::string& name);          // throws std::out_of_range if absent
  Net* findNet(const std::string& name);
  const std::vector<Net*>& nets() const { return netOrder_; }
  // The net pin `pin` of `chip` joins (so a test can attach a part to it).
  Net& pinNet(Lpc810& chip, unsigned pin);
  // Moves pin `pin` of `chip` onto `net` (a bus line shared with another chip or part).
  void join(Lpc810& chip, unsigned pin, Net& net);

  template <class P, class... Args>
  P& add(Args&&... args) {
    auto p = std::make_unique<P>(std::forward<Args>(args)...);
    P& ref = *p;
    parts_.push_back(std::move(p));
    return ref;
  }
  // A part made elsewhere (a board file's factory), owned by the board from now on.
  Part& adopt(std::unique_ptr<Part> p) {
    parts_.push_back(std::move(p));
    return *parts_.back();
  }
  const std::vector<std::unique_ptr<Part>>& parts() const { return parts_; }

  // Board time: every event up to it has fired and every core has reached it.
  Ticks now() const { return now_; }
  void runUntil(Ticks t);
  void runFor(Ticks d) { runUntil(now_ + d); }
  // Runs until `done()` is true (checked after each step of board time) or `limit` is reached.
  // Returns whether `done()` became true.
  bool runUntil(const std::function<bool()>& done, Ticks limit);
  // (A run to a time lets fast paths take a stretch of a part and a peripheral playing
  // ping-pong in one step; a run with `done` does not, so that it stops where `done` first holds.)

  // Ends the run in progress at the next step (a fault observer, a test that has seen enough).
  void requestStop() { stop_ = true; }
  bool stopRequested() const { return stop_; }
  void clearStop() { stop_ = false; }

  // Resets every chip (power-on) at the current time.
  void powerOn();

 private:
  bool run(const std::function<bool()>& done, Ticks limit);
  std::string name_;
  Scheduler sched_;
  std::vector<std::unique_ptr<Lpc810>> chips_;
  std::map<std::string, std::unique_ptr<Net>> netsByName_;
  std::vector<Net*> netOrder_;
  std::vector<std::unique_ptr<Part>> parts_;
  std::vector<std::unique_ptr<FastLoop>> loops_;  // one a chip, in the order of chips_
  Ticks now_ = 0;
  // Largest distance in time the cores of different chips may drift apart.
  static constexpr Ticks kQuantum = micros(1);
  bool stop_ = false;
};

}  // namespace lpcsim
