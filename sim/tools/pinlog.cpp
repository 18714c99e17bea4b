/*
 * Turns level changes of watched nets into text lines, dividing each pin's time into windows.
 * Changes wait in a list until their window closes; once they outnumber the burst limit they are
 * folded into running totals, which later windows extend until a quieter one ends the stretch.
 * Windows close only when a later change, a later stretch or flush() arrives.
 */
#include "tools/pinlog.h"

#include <algorithm>
#include <cstdio>

namespace lpcsim {

PinLog::PinLog(Sink sink, Ticks window, unsigned burst, Ticks longest)
    : sink_(std::move(sink)), window_(window), longest_(longest), burst_(burst) {}

void PinLog::watch(Net& net, const std::string& label) {
  pins_.push_back(Pin{&net, label, {}, 0});
  size_t index = pins_.size() - 1;
  pins_[index].lastLevel = net.level();
  pins_[index].pending.reserve(burst_ + 1);
  // The callbacks hold an index because a later watch() may reallocate pins_; they also hold this,
  // so the log must stay in place while the net can call it.
  net.onChange([this, index](Ticks when, bool level) {
    Pin& p = pins_[index];
    // With a 100 ms window begun at 0, a change at 250 ms closes it and starts the next at 200 ms,
    // so windows stay on one grid.
    if (when >= p.windowStart + window_) closeWindow(p, when - (when - p.windowStart) % window_);
    if (p.windowBusy) {
      fold(p, {when, level});
      return;
    }
    p.pending.push_back({when, level});
    // More than `burst` changes in this window: it is busy, and what comes is summed up as it
    // comes (a pin toggling at MHz keeps no list of its edges).
    if (p.pending.size() > burst_) {
      // With a burst of 8 the ninth change gets here; a stretch running on from earlier windows
      // keeps its start and totals.
      if (!p.busy) startBusy(p, p.pending.front().when);
      for (const Change& c : p.pending) fold(p, c);
      p.pending.clear();
      p.windowBusy = true;
    }
  }, Net::StretchTaker{[this, index](const Net::Stretch& s) { take(pins_[index], s); },
                       [this, index](Ticks t) {
                         // Within the window in progress: its end closes the window.
                         const Pin& p = pins_[index];
                         return t - (t - p.windowStart) % window_ + window_;
                       },
                       burst_ + 1});
}

// A stretch within one window with more than `burst` changes: the window is busy, and the
// stretch is folded in as its changes would have been one by one.
void PinLog::take(Pin& p, const Net::Stretch& s) {
  if (s.first >= p.windowStart + window_) closeWindow(p, s.first - (s.first - p.windowStart) % window_);
  if (!p.windowBusy) {
    if (!p.busy) startBusy(p, p.pending.empty() ? s.first : p.pending.front().when);
    for (const Change& c : p.pending) fold(p, c);
    p.pending.clear();
    p.windowBusy = true;
  }
  // The gap between the last folded change and this stretch is in neither's figures, so it is
  // added here at the level held meanwhile.
  if (p.busyChanges > 0) {
    const Ticks gap = s.first - p.lastWhen;
    if (gap < p.minGap) p.minGap = gap;
    if (p.lastLevel) p.highTime += gap;
  }
  p.minGap = std::min(p.minGap, s.shortest);
  p.highTime += s.high;
  p.busyChanges += s.changes;
  p.lastWhen = p.busyTo = s.last;
  p.lastLevel = s.level;
}

void PinLog::startBusy(Pin& p, Ticks from) {
  p.busy = true;
  p.busyFrom = from;
  p.busyChanges = 0;
  p.highTime = 0;
  p.minGap = kNever;
}

void PinLog::fold(Pin& p, const Change& c) {
  if (p.busyChanges > 0) {
    Ticks gap = c.when - p.lastWhen;
    if (gap < p.minGap) p.minGap = gap;
    if (p.lastLevel) p.highTime += gap;
  }
  p.lastWhen = c.when;
  p.lastLevel = c.level;
  ++p.busyChanges;
  p.busyTo = c.when;
}

void PinLog::closeWindow(Pin& p, Ticks windowEnd) {
  if (p.windowBusy) {
    // Without this cut, steady toggling would hold back its summary, and the time settledBefore()
    // returns, for as long as it lasted.
    if (p.busyTo - p.busyFrom >= longest_) {
      endBusy(p);
      startBusy(p, p.busyTo);
    }
  } else {
    if (p.busy) endBusy(p);
    for (const Change& c : p.pending) {
      line(c.when, p.label + (c.level ? " high" : " low"));
      p.lastWhen = c.when;
      p.lastLevel = c.level;
    }
  }
  p.pending.clear();
  p.windowBusy = false;
  p.windowStart = windowEnd;
}

void PinLog::endBusy(Pin& p) {
  p.busy = false;
  Ticks span = p.busyTo - p.busyFrom;
  char buf[160];
  // Changes at a single instant give a span of zero, which must not divide; 30 ms high out of 40
  // gives 75.0%.
  double highPct = span ? 100.0 * double(p.highTime) / double(span) : 0.0;
  std::snprintf(buf, sizeof buf, " toggling until %s: %llu changes, shortest step %s, high %.1f%% of the time, now %s",
                formatTime(p.busyTo).c_str(), static_cast<unsigned long long>(p.busyChanges),
                p.minGap == kNever ? "-" : formatTime(p.minGap).c_str(), highPct, p.lastLevel ? "high" : "low");
  line(p.busyFrom, p.label + buf);
}

void PinLog::flush(Ticks t, bool final) {
  for (Pin& p : pins_) {
    if (t >= p.windowStart + window_ || final) closeWindow(p, final ? t : t - (t - p.windowStart) % window_);
    // closeWindow() leaves the stretch open after a busy window, so the last call has to end it.
    if (final && p.busy) endBusy(p);
  }
}

Ticks PinLog::settledBefore() const {
  Ticks t = kNever;
  for (const Pin& p : pins_) {
    // Both can hold at once: a stretch from earlier windows, and listed changes of the current
    // one.
    if (p.busy) t = std::min(t, p.busyFrom);
    if (!p.pending.empty()) t = std::min(t, p.pending.front().when);
  }
  return t;
}

}  // namespace lpcsim
