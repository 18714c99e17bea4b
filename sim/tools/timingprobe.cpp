/*
 * Measures a board's timing in an early and a late window and reports whether the two differ by
 * more than their own jitter. SessionProbes feeds it: net changes and lines told by parts become
 * calls to TimingProbe::event, which folds them into running figures per window. Probes are added
 * before the events they should see, finish() then closes quiet bursts, and results() derives
 * means and allowances.
 */
#include "tools/timingprobe.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/net.h"
#include "board/session.h"

namespace lpcsim {

// A period needs two events to span it, while a value stands on one.
bool WindowFigure::measured() const { return figure == ProbeSetup::Figure::Period ? events >= 2 : events >= 1; }

double ProbeResult::ppm() const { return early.mean == 0.0 ? 0.0 : change() / std::fabs(early.mean) * 1e6; }

bool ProbeResult::drifted() const {
  // With no figure on one side there is nothing to compare, so silence counts as drift.
  if (silent()) return true;
  // The means are sums of exact tick counts divided once: a relative 1e-12 covers the rounding of
  // that division and nothing a board could do.
  const double exact = 1e-12 * std::max(std::fabs(early.mean), std::fabs(late.mean));
  return std::fabs(change()) > early.allowance + late.allowance + exact;
}

namespace {

std::string show(double v, const std::string& unit) {
  char buf[64];
  if (unit == "s") std::snprintf(buf, sizeof buf, "%.9f s", v / double(kTicksPerSecond));
  else std::snprintf(buf, sizeof buf, "%.6f %s", v, unit.c_str());
  return buf;
}

}  // namespace

std::string ProbeResult::text() const {
  auto side = [&](const WindowFigure& w) {
    // One event can leave a window unmeasured only for periods, where it marks a start without an
    // interval.
    if (!w.measured()) return std::string(w.events ? "1 event" : "nothing");
    return show(w.mean, unit);
  };
  std::string s = label + " " + side(early) + " -> " + side(late);
  if (silent()) return s + " (SILENT)";
  char buf[64];
  std::snprintf(buf, sizeof buf, " (%+.3f ppm%s)", ppm(), drifted() ? ", DRIFT" : "");
  return s + buf;
}

TimingProbe::TimingProbe(ProbeSetup setup, TimeWindow early, TimeWindow late)
    : setup_(std::move(setup)), early_(early), late_(late) {
  // The windows carry the figure themselves because measured() is asked of a window alone.
  a_.figure = b_.figure = setup_.figure;
}

void TimingProbe::event(Ticks when, double value) {
  // Each window keeps its own previous event, so a period that began before the window opened is
  // not counted, and overlapping windows do not disturb each other.
  if (early_.contains(when)) add(a_, when, value, prevA_);
  if (late_.contains(when)) add(b_, when, value, prevB_);
}

void TimingProbe::add(WindowFigure& w, Ticks when, double value, Ticks& previous) {
  double x = value;
  if (setup_.figure == ProbeSetup::Figure::Period) {
    if (previous == kNever) {
      previous = when;
      w.firstAt = w.lastAt = when;
      w.events = 1;
      return;
    }
    x = double(when - previous);
    previous = when;
  }
  // The first sample sets both extremes, as their initial 0 would distort the spread. For periods
  // that sample comes with the second event, when events is still 1.
  if (w.events == 0 || (setup_.figure == ProbeSetup::Figure::Period && w.events == 1)) {
    w.smallest = w.largest = x;
  } else {
    w.smallest = std::min(w.smallest, x);
    w.largest = std::max(w.largest, x);
  }
  if (w.events == 0) w.firstAt = when;
  w.lastAt = when;
  w.sum += x;
  ++w.events;
}

// Works on copies, so it leaves the running sums alone. Events at ticks 100, 200 and 310 give two
// periods, a mean of 210 / 2 = 105 and an allowance of 2 * (110 - 100) / 2 = 10.
ProbeResult TimingProbe::result() const {
  ProbeResult r{setup_.label, setup_.unit, a_, b_};
  for (WindowFigure* w : {&r.early, &r.late}) {
    if (!w->measured()) continue;
    // Periods: the span over the intervals (exact ticks, one division). The mean of n samples
    // moves with where the window cuts a repeating pattern of jitter by at most about twice the
    // spread over their number.
    const double samples = w->figure == ProbeSetup::Figure::Period ? double(w->events - 1) : double(w->events);
    w->mean = w->figure == ProbeSetup::Figure::Period ? double(w->lastAt - w->firstAt) / samples : w->sum / samples;
    w->allowance = 2.0 * (w->largest - w->smallest) / samples;
  }
  return r;
}

bool numberAfter(const std::string& line, const std::string& marker, double& out) {
  size_t at = 0;
  if (!marker.empty()) {
    at = line.rfind(marker);
    if (at == std::string::npos) return false;
    at += marker.size();
  }
  while (at < line.size() && !std::isdigit(static_cast<unsigned char>(line[at])) && line[at] != '-' &&
         line[at] != '+') {
    // After a marker only spaces may precede the number, whereas an empty marker lets the scan
    // skip any text up to a digit or sign.
    if (!marker.empty() && line[at] != ' ') return false;  // something else stands between
    ++at;
  }
  if (at >= line.size()) return false;
  const char* begin = line.c_str() + at;
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // strtod also takes forms like "-inf" and overflows to infinity; these are refused and out keeps
  // its old value.
  if (end == begin || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Edges grouped into bursts: a burst ends when its line has been quiet for the gap; its start
// and length are told to the probe then.
struct SessionProbes::Burst {
  TimingProbe* probe;
  Ticks gap;
  bool open = false;
  Ticks start = 0, last = 0;
  void edge(Ticks when) {
    // The end of a burst shows only at the next edge. With a gap of 2 ms, edges at 0, 1 and 5 ms
    // report a burst at 0 of length 1 ms, then open another at 5 ms.
    if (open && when - last > gap) close();
    if (!open) {
      open = true;
      start = when;
    }
    last = when;
  }
  void close() {
    open = false;
    // The event carries the burst's start, so a burst belongs to the window it began in, even if
    // it ends later.
    probe->event(start, double(last - start));
  }
};

SessionProbes::SessionProbes(Session& s) : session_(s) {
  // The callback holds this object's address, so the object must outlive any line the session
  // still tells it.
  s.observe([this](Ticks when, const std::string& line) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) return;
    const std::string part = line.substr(0, colon);
    const std::string what = line.substr(colon + 2);
    for (auto& p : probes_) {
      const ProbeSetup& setup = p->setup();
      if (setup.source != ProbeSetup::Source::Told || setup.where != part) continue;
      if (what.find(setup.text) == std::string::npos) continue;
      if (setup.figure == ProbeSetup::Figure::Period) {
        p->event(when);
      } else {
        double v = 0.0;
        if (numberAfter(what, setup.text, v)) p->event(when, v);
      }
    }
  });
}

void SessionProbes::add(const ProbeSetup& setup, TimeWindow early, TimeWindow late) {
  probes_.push_back(std::make_unique<TimingProbe>(setup, early, late));
  // The callbacks keep raw pointers to heap objects, which stay put when the vectors grow.
  TimingProbe* p = probes_.back().get();
  switch (setup.source) {
    case ProbeSetup::Source::Rise:
      session_.board().net(setup.where).onChange([p](Ticks when, bool level) {
        if (level) p->event(when);
      });
      break;
    case ProbeSetup::Source::Burst: {
      bursts_.push_back(std::make_unique<Burst>(Burst{p, setup.gap}));
      Burst* b = bursts_.back().get();
      session_.board().net(setup.where).onChange([b](Ticks when, bool) { b->edge(when); });
      break;
    }
    case ProbeSetup::Source::Told:
      break;
  }
}

// Defined here because destroying the bursts needs the complete Burst type.
SessionProbes::~SessionProbes() = default;

void SessionProbes::finish(Ticks now) {
  // A burst not yet quiet for longer than its gap stays uncounted, since its length is not final.
  for (auto& b : bursts_)
    if (b->open && now - b->last > b->gap) b->close();
}

std::vector<ProbeResult> SessionProbes::results() const {
  std::vector<ProbeResult> out;
  for (const auto& p : probes_) out.push_back(p->result());
  return out;
}

}  // namespace lpcsim
