// Timing probes for long runs: what a board's timing is, read from what a person with a scope, a
// meter and the board's own parts in front of them would see (a pin's edges, the bursts on a
// line, the lines a part tells, the number in a reading), measured in two windows of board time
// and compared. A deterministic simulator repeats an image's timing exactly; whatever differs
// between an early and a late window beyond the jitter the windows themselves show is drift
// (an image that accumulates rounding, a model that loses ticks).
//
// A probe keeps only sums over each window, never the events, so it runs for days in constant
// memory.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"

namespace lpcsim {

class Session;

struct ProbeSetup {
  enum class Source {
    Rise,   // rising edges of the net `where`
    Burst,  // bursts of edges on the net `where`, each ended by `gap` without an edge
    Told,   // lines the part `where` tells that contain `text`
  };
  enum class Figure {
    Period,  // mean time from one event (edge, burst start, line) to the next
    Value,   // mean number: a burst's length, or the number in a told line right after `text`
  };
  std::string label;  // "led period", "reading"
  Source source;
  std::string where;
  Figure figure = Figure::Period;
  std::string text{};         // Told: the line must contain it (empty: any line)
  Ticks gap = millis(2);      // Burst
  std::string unit = "s";     // how the figure is shown: "s" (ticks shown as seconds) or a unit
};

// A stretch of board time [from, to).
struct TimeWindow {
  Ticks from;
  Ticks to;
  bool contains(Ticks t) const { return t >= from && t < to; }
};

// One window's figure: how many events, the mean, and by how much the mean may move with the
// jitter seen (the spread of the periods or values, over the events).
struct WindowFigure {
  uint64_t events = 0;
  double mean = 0.0;
  double allowance = 0.0;
  bool measured() const;  // enough events for a figure
  Ticks firstAt = kNever, lastAt = 0;
  double smallest = 0.0, largest = 0.0;  // periods or values
  double sum = 0.0;
  ProbeSetup::Figure figure = ProbeSetup::Figure::Period;
};

struct ProbeResult {
  std::string label;
  std::string unit;
  WindowFigure early, late;
  // Both windows measured?
  bool silent() const { return !early.measured() || !late.measured(); }
  // Late minus early.
  double change() const { return late.mean - early.mean; }
  // The change relative to the early figure, in parts per million (0 when the early one is 0).
  double ppm() const;
  // A silent window, or a change beyond both windows' allowance.
  bool drifted() const;
  // "led period 1.000003600 s -> 1.000003600 s (+0.000 ppm)"
  std::string text() const;
};

class TimingProbe {
 public:
  TimingProbe(ProbeSetup setup, TimeWindow early, TimeWindow late);
  const ProbeSetup& setup() const { return setup_; }
  // An event at `when`, with its number for a Value figure.
  void event(Ticks when, double value = 0.0);
  ProbeResult result() const;

 private:
  void add(WindowFigure& w, Ticks when, double value, Ticks& previous);
  ProbeSetup setup_;
  TimeWindow early_, late_;
  WindowFigure a_, b_;
  Ticks prevA_ = kNever, prevB_ = kNever;
};

// Probes attached to a session's board: pins through their nets, parts through the session's
// observer (installed by the constructor, before the run). Bursts still open are closed by
// finish().
class SessionProbes {
 public:
  explicit SessionProbes(Session& s);
  // Throws std::out_of_range for a net the board does not have.
  void add(const ProbeSetup& setup, TimeWindow early, TimeWindow late);
  ~SessionProbes();
  SessionProbes(const SessionProbes&) = delete;
  SessionProbes& operator=(const SessionProbes&) = delete;
  // Ends a burst that has been quiet for its gap by `now` (call at the end of the run).
  void finish(Ticks now);
  std::vector<ProbeResult> results() const;

 private:
  struct Burst;
  Session& session_;
  std::vector<std::unique_ptr<TimingProbe>> probes_;
  std::vector<std::unique_ptr<Burst>> bursts_;
};

// The number in `line` right after the last `marker` (the first number when `marker` is empty),
// as in "read 00 00 03 E8: 1000 edges" after ": " -> 1000; false when there is none.
bool numberAfter(const std::string& line, const std::string& marker, double& out);

}  // namespace lpcsim
