#include "tools/pinlog.h"

#include <cstdio>

namespace lpcsim {

PinLog::PinLog(Sink sink, Ticks window, unsigned burst, Ticks longest)
    : sink_(std::move(sink)), window_(window), longest_(longest), burst_(burst) {}

void PinLog::watch(Net& net, const std::string& label) {
  pins_.push_back(Pin{&net, label, {}, 0});
  size_t index = pins_.size() - 1;
  pins_[index].lastLevel = net.level();
  net.onChange([this, index](Ticks when, bool level) {
    Pin& p = pins_[index];
    if (when >= p.windowStart + window_) closeWindow(p, when - (when - p.windowStart) % window_);
    p.pending.push_back({when, level});
  });
}

void PinLog::closeWindow(Pin& p, Ticks windowEnd) {
  if (p.pending.size() > burst_) {
    if (!p.busy) {
      p.busy = true;
      p.busyFrom = p.pending.front().when;
      p.busyChanges = 0;
      p.highTime = 0;
      p.minGap = kNever;
    }
    for (const Change& c : p.pending) {
      if (p.busyChanges > 0) {
        Ticks gap = c.when - p.lastWhen;
        if (gap < p.minGap) p.minGap = gap;
        if (p.lastLevel) p.highTime += gap;
      }
      p.lastWhen = c.when;
      p.lastLevel = c.level;
      ++p.busyChanges;
    }
    p.busyTo = p.lastWhen;
    if (p.busyTo - p.busyFrom >= longest_) {
      endBusy(p);
      p.busy = true;
      p.busyFrom = p.busyTo;
      p.busyChanges = 0;
      p.highTime = 0;
      p.minGap = kNever;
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
  p.windowStart = windowEnd;
}

void PinLog::endBusy(Pin& p) {
  p.busy = false;
  Ticks span = p.busyTo - p.busyFrom;
  char buf[160];
  double highPct = span ? 100.0 * double(p.highTime) / double(span) : 0.0;
  std::snprintf(buf, sizeof buf, " toggling until %s: %llu changes, shortest step %s, high %.1f%% of the time, now %s",
                formatTime(p.busyTo).c_str(), static_cast<unsigned long long>(p.busyChanges),
                p.minGap == kNever ? "-" : formatTime(p.minGap).c_str(), highPct, p.lastLevel ? "high" : "low");
  line(p.busyFrom, p.label + buf);
}

void PinLog::flush(Ticks t, bool final) {
  for (Pin& p : pins_) {
    if (t >= p.windowStart + window_ || final) closeWindow(p, final ? t : t - (t - p.windowStart) % window_);
    if (final && p.busy) endBusy(p);
  }
}

}  // namespace lpcsim
