// The command line's account of the pins: one timestamped line per change, and fast toggling
// shown compactly (a pin that changes more than a few times within a short window is summed up
// in one line for the whole busy stretch: how many changes, how fast, how long high).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/time.h"

namespace lpcsim {

class PinLog {
 public:
  using Sink = std::function<void(Ticks when, const std::string& line)>;
  // Changes of one pin within `window` that number more than `burst` make the pin "busy"; a
  // stretch longer than `longest` is summed up piecewise.
  explicit PinLog(Sink sink, Ticks window = millis(100), unsigned burst = 8, Ticks longest = seconds(10));

  // It takes stretches of fast toggling run in closed form as a whole (the lines are those
  // their changes one by one would give).
  void watch(Net& net, const std::string& label);
  // Prints what is pending up to time `t` (call as time advances, and at the end).
  void flush(Ticks t, bool final = false);
  // Lines it may still send are at or after this time (kNever: none pending): a busy stretch's
  // summary comes when the stretch ends, stamped with its start. Lines of other sources before
  // it are in their final order.
  Ticks settledBefore() const;

 private:
  struct Change {
    Ticks when;
    bool level;
  };
  struct Pin {
    Net* net;
    std::string label;
    std::vector<Change> pending;  // changes of the window in progress, until it is busy
    Ticks windowStart = 0;
    bool windowBusy = false;      // this window has had more than `burst` changes
    // The busy stretch in progress.
    bool busy = false;
    Ticks busyFrom = 0, busyTo = 0, highTime = 0, minGap = kNever;
    uint64_t busyChanges = 0;
    bool lastLevel = false;
    Ticks lastWhen = 0;
  };
  void closeWindow(Pin& p, Ticks windowEnd);
  void startBusy(Pin& p, Ticks from);
  void fold(Pin& p, const Change& c);
  void endBusy(Pin& p);
  void take(Pin& p, const Net::Stretch& s);
  void line(Ticks when, const std::string& text) { sink_(when, text); }

  Sink sink_;
  Ticks window_;
  Ticks longest_;  // a busy stretch is summed up at least this often
  unsigned burst_;
  std::vector<Pin> pins_;
};

}  // namespace lpcsim
