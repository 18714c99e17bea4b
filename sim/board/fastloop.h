// A comparator loop run in closed form while nothing else happens.
//
// The loop: an RC network's node (parts/rcnetwork.h) on a comparator input; the comparator
// output (ACMP_O) on a pin read back as an SCT input (chip/acmploop.h); the events that
// input's rises and falls fire set and clear an SCT output on the feedback pin of the network
// (and may start and stop a counter that adds up the output's high time). Simulated edge by
// edge this costs a handful of events per edge at several MHz. While the core sleeps and no
// other event is due, every edge of it follows from the node's closed form alone: the crossing
// is the first tick past the target, the SCT sees it after the bus-clock sampling and
// synchronisation, the feedback changes on that clock, and the node goes on from there.
// FastLoop computes those edges with the very functions the part and the comparator use (the
// same doubles at the same ticks), in whole periods of the loop, and lands the loop at the end
// as edge-by-edge simulation would have left it: the node's segment and crossing count, the
// counter's value and prescaler phase, the event flags, the nets' last changes. When its state
// at the start of a period repeats exactly (the node's voltage to the bit), it advances whole
// repetitions at once.
//
// It lives where chips and parts meet: the chip tells what its side of the loop does
// (chip/acmploop.h), the board's parts hold the network. It runs only when it can account for
// everything the edges would touch: the nets in the loop carry no listener but the chip's
// pins', the network's and those that take a stretch's changes at once (told at the landing,
// within the time and count they accept: the comparator pin's and the feedback pin's changes,
// shortest steps and time high); no other input function, pin interrupt, reset or wake-up pin
// sees them; the events fired change nothing but the feedback output, the counter's run state
// and their own flags (no limit, halt, state, capture, interrupt, other output, conflict); the
// counter stays clear of every value at which it would compare or turn; the comparator's edge
// flag is already set. It lands before the next event of anything else, before any core may
// act (another chip's core spinning in a polling loop waits: nothing it reads changes at the
// loop's edges) and no later than the run's end, and it needs the loop to have run one period edge by
// edge with nothing else happening, so that both feedback levels were seen on the net as it is
// now. Anything else: the edges run one by one. LPCSIM_EDGE_BY_EDGE=1 turns it off.
#pragma once
#include <cstdint>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "chip/acmploop.h"
#include "parts/rcsegment.h"

namespace lpcsim {

class Board;
class RcNetwork;
class Lpc810;

class FastLoop {
 public:
  struct Stats {
    uint64_t landings = 0;       // stretches run in closed form
    uint64_t halfCycles = 0;     // loop edges (feedback changes) run in closed form
    uint64_t computed = 0;       // feedback changes computed one by one (the others were known)
  };

  // The loop of `chip` on `board` (whose parts hold the network).
  FastLoop(Board& board, Lpc810& chip);
  FastLoop(const FastLoop&) = delete;
  FastLoop& operator=(const FastLoop&) = delete;
  const Stats& stats() const { return stats_; }

 private:
  struct Setup {
    RcNetwork* rc = nullptr;
    AcmpLoop::Seen chip;
    unsigned input = 0, output = 0, nodePin = 0;
    uint64_t minChanges = 0;       // the fewest changes a stretch gives the pins' listeners
  };
  // The SCT has acted on an edge of input `input` (or -1: several or none) and changed the
  // outputs `changed`, at `t`.
  void stepped(Ticks t, int input, uint32_t changed);
  // The network whose node is on `node` and whose feedback comes from `feedback`, if one.
  RcNetwork* network(const Net* node, const Net* feedback);
  struct State {
    RcSegment seg;
    bool out = false;     // feedback output level
    bool acmp = false;    // comparator output
    uint64_t clocks = 0;  // bus clocks the counter ran
    uint64_t crossings = 0;
    uint64_t halves = 0;
    RcSegment last;          // the segment before the last feedback change
    uint32_t lastCycle = 0;  // ... and the clock of its crossing (from its start)
  };

  // Until when no core can see the loop or act on the chip.
  Ticks quietUntil();
  void run(Ticks t);
  void land(Ticks t);
  bool check(Ticks t, Setup& s, Ticks& horizon);
  bool halfCycle(double v0, bool out, uint32_t& cycles, uint32_t& flip, double& next);
  struct Entry {
    uint64_t v0;      // the node's voltage (its bits) just after a feedback change
    Ticks t;          // from the trajectory's start
    uint64_t clocks;  // bus clocks the counter ran since then
    Ticks high = 0;   // time the feedback was high since then
    Ticks flips[2] = {0, 0};  // sums of `flip` of the entries before, at even and odd indices
    Ticks flip = 0;   // from this change to the comparator's next (once the next entry is known)
  };
  struct MemoKey {
    double vinf0 = 0, vinf1 = 0, tau = 0, th = 0, margin = 0, lo = 0, hi = 0;
    uint64_t delay = 0, tpc = 0;
    bool inverted = false, riseLevel = false, runsWhenHigh = false, counted = false;
    bool operator==(const MemoKey&) const = default;
  };
  void restart(double v0, bool out);
  // What the pins' listeners are told of the stretch from entry `a` to `b` (at `t`).
  void summarize(uint64_t a, uint64_t b, Ticks t, bool acmpLevel);
  Ticks shortest(uint64_t j0, uint64_t j1, bool flips) const;
  size_t slotOf(uint64_t v0) const;
  int64_t find(uint64_t v0, bool out) const;
  void insert(const Entry& e);
  Entry entry(uint64_t i) const;
  bool outAt(uint64_t i) const { return out0_ != bool(i & 1); }
  // exp(-k / tau) at the first and the last tick of bus clock `cycles` of a segment.
  double firstTick(uint32_t cycles) {
    if (cycles >= first_.size()) grow(cycles);
    return first_[cycles];
  }
  double lastTick(uint32_t cycles) {
    if (cycles >= last_.size()) grow(cycles);
    return last_[cycles];
  }
  void grow(uint32_t cycles);
  Ticks flipTime(const State& st) const;
  void giveUp(unsigned steps) { backoff_ = steps; calibrated_ = false; }

  Board& board_;
  Lpc810& own_;
  AcmpLoop& chip_;
  Scheduler& sched_;
  std::vector<RcNetwork*> networks_;  // the board's networks, looked for again when parts come
  size_t partsSeen_ = 0;
  Event event_;
  Event landing_;
  Setup setup_;
  // One period seen edge by edge first: the feedback level and voltage and the horizon then.
  bool calibrated_ = false;
  Ticks calTime_ = 0, calHorizon_ = 0;
  bool calLevel_ = false;
  double vfb_[2] = {0.0, 0.0};
  double vinf_[2] = {0.0, 0.0};
  double tau_ = 0.0;
  double bandLo_ = 0.0, bandHi_ = 0.0;  // the node's net keeps its digital level in between
  Ticks tpc_ = 0;                   // ticks per bus clock
  double th_ = 0.0, margin_ = 0.0;  // where the node's segments aim
  std::vector<double> first_, last_;
  uint32_t guess_[2] = {0, 0};  // the clock of the last crossing, rising and falling
  Ticks lastFlip_ = 0;
  // The trajectory (see run()).
  std::vector<Entry> traj_;
  std::vector<uint32_t> slots_;  // index + 1 of the entry, 0 for none
  MemoKey memoKey_;
  bool out0_ = false;
  bool closed_ = false;    // after the last entry comes entry loopFrom_ again, loopTicks_ later
  bool terminal_ = false;  // the last entry has no successor run in closed form
  size_t loopFrom_ = 0;
  Ticks loopTicks_ = 0;
  uint64_t loopClocks_ = 0;
  Ticks loopHigh_ = 0, loopFlips_[2] = {0, 0};
  unsigned backoff_ = 0;
  Ticks soon_ = 0;  // a stretch ending sooner than this after its start is too short to run
  int input_ = -1;
  // What the landing puts in place.
  State end_;
  Net::Stretch acmpStretch_, feedbackStretch_;  // for the pins' listeners that take stretches
  Stats stats_;
};

}  // namespace lpcsim
