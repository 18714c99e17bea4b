#include "cli/scenario.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>

#include "board/scenario.h"
#include "board/i2cscript.h"
#include "board/session.h"
#include "cli/expect.h"
#include "parts/aqm0802a.h"
#include "parts/terminal.h"
#include "tools/picture.h"
#include "tools/png.h"

namespace lpcsim {

namespace {

// One pin watched over a window of board time: its level at the start, its changes, the time
// it spent high. It takes a fast path's stretches of toggling whole, so watching costs nothing
// where nobody else watches edge by edge.
class PinMeter {
 public:
  struct Window {
    Ticks from = 0, to = 0;
    bool started = false, done = false, startLevel = false, level = false;
    uint64_t changes = 0, rises = 0;
    Ticks high = 0, lastChange = 0, firstChange = kNever, firstRise = kNever, lastRise = kNever;
    bool risesTimed = true;  // first and last rise known to the tick (not inside a stretch)
  };

  PinMeter(Net& net, Scheduler& sched) : net_(net), sched_(sched) {
    net.onChange([this](Ticks when, bool level) { change(when, level); },
                 Net::StretchTaker{[this](const Net::Stretch& s) { stretch(s); },
                                   [this](Ticks t) { return boundaryAfter(t); }, 1});
    start_.setAction([this](Ticks when) {
      w_.started = true;
      w_.startLevel = w_.level = net_.level();
      w_.lastChange = when;
    });
    end_.setAction([this](Ticks when) {
      if (w_.level) w_.high += when - w_.lastChange;
      w_.done = true;
    });
  }

  void open(Ticks from, Ticks to) {
    w_ = Window{};
    w_.from = from;
    w_.to = to;
    sched_.schedule(start_, from);
    sched_.schedule(end_, to);
  }
  const Window& window() const { return w_; }

 private:
  bool counting() const { return w_.started && !w_.done; }
  void change(Ticks when, bool level) {
    if (!counting() || level == w_.level) return;
    ++w_.changes;
    w_.firstChange = std::min(w_.firstChange, when);
    if (level) {
      ++w_.rises;
      w_.firstRise = std::min(w_.firstRise, when);
      w_.lastRise = when;
    } else {
      w_.high += when - w_.lastChange;
    }
    w_.lastChange = when;
    w_.level = level;
  }
  void stretch(const Net::Stretch& s) {
    if (!counting() || s.changes == 0) return;
    if (w_.level) w_.high += s.first - w_.lastChange;
    w_.high += s.high;
    w_.rises += w_.level ? s.changes / 2 : (s.changes + 1) / 2;
    if (!w_.level) w_.firstRise = std::min(w_.firstRise, s.first);
    w_.risesTimed = false;
    w_.changes += s.changes;
    w_.firstChange = std::min(w_.firstChange, s.first);
    w_.lastChange = s.last;
    w_.level = s.level;
  }
  // A stretch run in closed form never spans the window's start or end.
  Ticks boundaryAfter(Ticks t) const {
    if (!w_.started && w_.from > t && start_.armed()) return w_.from;
    if (!w_.done && w_.to > t && end_.armed()) return w_.to;
    return kNever;
  }

  Net& net_;
  Scheduler& sched_;
  Window w_;
  Event start_{"scenario pin window start"}, end_{"scenario pin window end"};
};

struct Seen {
  Ticks when;
  uint64_t seq;
  std::string text;
};

std::string rowsShown(const std::vector<std::string>& rows) {
  if (rows.empty()) return "(nothing drawn yet)";
  std::string s;
  for (const std::string& r : rows) s += (s.empty() ? "'" : " '") + r + "'";
  return s;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

class StepRunner {
 public:
  enum class Outcome : uint8_t { Pending, Passed, Failed, TimedOut };

  StepRunner(Run& run, const ScenarioFile& sc) : run_(run), sc_(sc), ses_(run.session()) {}

  void attach() {
    for (const ScenarioStep& st : sc_.steps()) {
      if (st.kind == ScenarioStep::Kind::Level || st.kind == ScenarioStep::Kind::Frequency ||
          st.kind == ScenarioStep::Kind::Duty) {
        const std::string key = st.pinName;
        if (!meters_.count(key)) {
          Net& net = ses_.board().pinNet(ses_.chip(st.pin.chip), st.pin.pin);
          meters_[key] = std::make_unique<PinMeter>(net, ses_.board().scheduler());
        }
      }
      if (st.kind == ScenarioStep::Kind::Screen && !screens_.count(st.part))
        screens_.emplace(st.part, ScreenTracker(st.part));
    }
    // Lines as they are made: a step after a wait starts at the wait's line to the tick.
    run_.onLine([this](const Observation& o) { line(o); });
    run_.everySlice([this] {
      now_ = kNever;
      pump(ses_.now(), true);
    });
  }

  // How the scenario ended, told; the exit status.
  int finish(int runStatus) {
    const size_t n = sc_.steps().size();
    if (!pictureError_.empty()) std::fprintf(stderr, "lpcsim: %s\n", oneLine(pictureError_).c_str());
    if (outcome_ == Outcome::Failed || outcome_ == Outcome::TimedOut) {
      std::fprintf(stderr, "lpcsim: %s %s\n", outcome_ == Outcome::Failed ? "FAILED:" : "TIMED OUT:",
                   oneLine(failure_).c_str());
      tellLastLines(recent_, failedPart_);
      return outcome_ == Outcome::Failed ? kExitExpectation : kExitTimeout;
    }
    if (k_ < n) {
      const ScenarioStep& st = sc_.steps()[k_];
      std::fprintf(stderr, "lpcsim: %s %s: step %zu, %s: the run ended at %s before it was done\n",
                   runStatus == kExitOk ? "TIMED OUT:" : "FAILED:", st.place.str().c_str(), k_ + 1,
                   oneLine(st.show).c_str(), formatTime(ses_.now()).c_str());
      tellLastLines(recent_, "");
      return runStatus == kExitOk ? kExitTimeout : runStatus;
    }
    if (runStatus != kExitOk) return runStatus;
    if (!pictureError_.empty()) return kExitOutput;
    std::printf("lpcsim: passed: %s: %zu steps, the last done at %s\n", sc_.path().c_str(), n,
                formatTime(lastEnd_).c_str());
    return kExitOk;
  }

 private:
  void line(const Observation& o) {
    now_ = o.when;  // inside the slice: the board's time is the line's
    pump(o.when, false);
    history_.push_back({o.when, ++seq_, o.text});
    recent_.see(o.when, o.text);
    for (auto& [part, tracker] : screens_) tracker.see(o.when, o.text);
    pump(o.when, false);
  }

  // Steps settled by what has been seen up to `t` (`inclusive`: every line at `t` is in).
  // Between slices, the board's time; while a line is told, the line's.
  Ticks now() const { return now_ != kNever ? now_ : ses_.now(); }

  void pump(Ticks t, bool inclusive) {
    const size_t n = sc_.steps().size();
    while (k_ < n && outcome_ == Outcome::Pending) {
      if (!started_) begin();
      const Outcome o = check(t, inclusive);
      if (o == Outcome::Pending) return;
      if (o != Outcome::Passed) {
        outcome_ = o;
        run_.end("step " + std::to_string(k_ + 1) + " " + (o == Outcome::Failed ? "failed" : "timed out"));
        return;
      }
      fromTime_ = lastEnd_ = endTime_;
      fromSeq_ = endSeq_;
      ++k_;
      started_ = false;
      // Lines before the next step's start are no longer looked at.
      while (!history_.empty() && history_.front().when < fromTime_ && history_.front().seq <= fromSeq_)
        history_.pop_front();
    }
    // Done once the last action's time has come too (an action is armed ahead of its time).
    if (k_ == n && !ended_ && now() >= lastEnd_) {
      ended_ = true;
      run_.end("the scenario's steps are done");
    }
  }

  const ScenarioStep& step() const { return sc_.steps()[k_]; }

  void begin() {
    const ScenarioStep& st = step();
    started_ = true;
    t_ = st.absolute ? std::max(st.at, fromTime_) : fromTime_ + st.at;
    const Ticks now = std::max(t_, this->now());
    endTime_ = t_;
    endSeq_ = seq_;
    switch (st.kind) {
      case ScenarioStep::Kind::Set:
        for (const std::string& c : st.changes) ses_.at(now, c);
        endTime_ = now;
        break;
      case ScenarioStep::Kind::Keys:
        terminal().send(st.text, now, 0);
        endTime_ = now;
        break;
      case ScenarioStep::Kind::I2c:
        ses_.transfer(now, st.transfer);
        transfer_ = issued_++;
        endTime_ = now;
        break;
      case ScenarioStep::Kind::Screenshot: {
        auto e = std::make_unique<Event>("scenario screenshot");
        Aqm0802a* lcd = &ses_.part<Aqm0802a>(st.part);
        const std::string path = st.text;
        e->setAction([this, lcd, path](Ticks) {
          if (!writePng(path, pictureOf(*lcd)) && pictureError_.empty())
            pictureError_ = "screenshot " + path + ": cannot write the picture";
        });
        ses_.board().scheduler().schedule(*e, now);
        events_.push_back(std::move(e));
        endTime_ = now;
        break;
      }
      case ScenarioStep::Kind::Level:
      case ScenarioStep::Kind::Frequency:
      case ScenarioStep::Kind::Duty:
        meters_.at(st.pinName)->open(now, now + st.span);
        t_ = now;
        break;
      default: break;
    }
  }

  Terminal& terminal() {
    for (const auto& p : ses_.board().parts())
      if (auto* t = dynamic_cast<Terminal*>(p.get())) return *t;
    throw BoardError("board '" + ses_.file().name() + "' has no terminal");
  }

  Outcome fail(Outcome o, Ticks when, const std::string& what, const std::string& part) {
    const ScenarioStep& st = step();
    failure_ = st.place.str() + ": step " + std::to_string(k_ + 1) + ", " + st.show + ", at " + formatTime(when) +
               ": " + what;
    failedPart_ = part;
    return o;
  }

  Outcome check(Ticks t, bool inclusive) {
    const ScenarioStep& st = step();
    auto due = [t, inclusive](Ticks x) { return inclusive ? x <= t : x < t; };
    switch (st.kind) {
      case ScenarioStep::Kind::Set:
      case ScenarioStep::Kind::Keys:
      case ScenarioStep::Kind::I2c:
      case ScenarioStep::Kind::Screenshot: return Outcome::Passed;
      case ScenarioStep::Kind::Wait:
      case ScenarioStep::Kind::Expect: {
        const bool wait = st.kind == ScenarioStep::Kind::Wait;
        const Ticks from = wait ? t_ : fromTime_, until = t_ + st.within;
        for (const Seen& s : history_) {
          if (s.seq <= fromSeq_ || s.when < from || s.when > until || !st.line->matches(s.text)) continue;
          endTime_ = std::max(t_, s.when);
          endSeq_ = s.seq;
          return Outcome::Passed;
        }
        if (!due(until)) return Outcome::Pending;
        const std::string range = from == until ? "at " + formatTime(until)
                                                : "from " + formatTime(from) + " to " + formatTime(until);
        return fail(wait ? Outcome::TimedOut : Outcome::Failed, until, "no such line " + range, st.line->part());
      }
      case ScenarioStep::Kind::Screen: {
        if (!due(t_)) return Outcome::Pending;
        const ScreenTracker& tr = screens_.at(st.part);
        bool ok = tr.screen().size() >= st.rows.size();
        for (size_t i = 0; ok && i < st.rows.size(); ++i) ok = tr.screen()[i].find(st.rows[i]) != std::string::npos;
        if (ok) return Outcome::Passed;
        return fail(Outcome::Failed, t_, "the screen was " + rowsShown(tr.screen()) +
                                             (tr.screen().empty() ? "" : " (drawn at " + formatTime(tr.drawn()) + ")"),
                    st.part);
      }
      case ScenarioStep::Kind::Level:
      case ScenarioStep::Kind::Frequency:
      case ScenarioStep::Kind::Duty: return checkPin(st, due);
      case ScenarioStep::Kind::Answer: {
        const I2cScript* you = ses_.you();
        const Ticks until = t_ + st.within;
        if (you && you->done().size() > transfer_) {
          const auto& d = you->done()[transfer_];
          endTime_ = std::max(t_, d.outcome.finished == kNever ? t_ : d.outcome.finished);
          std::string got;
          for (uint8_t b : d.outcome.data) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%s%02X", got.empty() ? "" : " ", b);
            got += buf;
          }
          const bool ok = st.nack ? !d.outcome.ok() : d.outcome.ok() && d.outcome.data == st.bytes;
          if (ok) return Outcome::Passed;
          return fail(Outcome::Failed, endTime_,
                      d.outcome.ok() ? "the answer was '" + got + "'" : "the transfer was not acknowledged", "you");
        }
        if (!due(until)) return Outcome::Pending;
        return fail(Outcome::Failed, until, "no answer by " + formatTime(until), "you");
      }
    }
    return Outcome::Passed;
  }

  template <class Due>
  Outcome checkPin(const ScenarioStep& st, Due due) {
    const PinMeter::Window& w = meters_.at(st.pinName)->window();
    if (!w.done || !due(w.to)) return Outcome::Pending;
    endTime_ = w.to;
    const std::string& pin = st.pinName;
    if (st.kind == ScenarioStep::Kind::Level) {
      const char* want = st.level ? "high" : "low";
      if (w.startLevel != st.level) return fail(Outcome::Failed, w.from, pin + " was " + (st.level ? "low" : "high"), "");
      if (w.changes)
        return fail(Outcome::Failed, w.firstChange, pin + " changed from " + want + " at " + formatTime(w.firstChange), "");
      return Outcome::Passed;
    }
    const double span = double(w.to - w.from) / double(kTicksPerSecond);
    if (st.kind == ScenarioStep::Kind::Frequency) {
      double hz = double(w.rises) / span;
      if (w.risesTimed && w.rises >= 2)
        hz = double(w.rises - 1) / (double(w.lastRise - w.firstRise) / double(kTicksPerSecond));
      if (std::fabs(hz - st.value) <= st.tolerance * st.value) return Outcome::Passed;
      return fail(Outcome::Failed, w.to,
                  "measured " + number(hz) + " Hz (" + std::to_string(w.rises) + " rising edges from " +
                      formatTime(w.from) + " to " + formatTime(w.to) + "), wanted " + number(st.value) + " Hz +-" +
                      number(st.tolerance * 100) + "%",
                  "");
    }
    const double duty = 100.0 * double(w.high) / double(w.to - w.from);
    if (std::fabs(duty - st.value) <= st.tolerance) return Outcome::Passed;
    return fail(Outcome::Failed, w.to,
                "measured " + number(duty) + "% high from " + formatTime(w.from) + " to " + formatTime(w.to) +
                    ", wanted " + number(st.value) + "% +-" + number(st.tolerance) + " points",
                "");
  }

  Run& run_;
  const ScenarioFile& sc_;
  Session& ses_;
  std::map<std::string, std::unique_ptr<PinMeter>> meters_;
  std::map<std::string, ScreenTracker> screens_;
  std::vector<std::unique_ptr<Event>> events_;
  std::deque<Seen> history_;
  RecentLines recent_;
  uint64_t seq_ = 0;
  size_t k_ = 0;
  bool started_ = false, ended_ = false;
  Ticks t_ = 0, fromTime_ = 0, endTime_ = 0, lastEnd_ = 0, now_ = kNever;
  uint64_t fromSeq_ = 0, endSeq_ = 0;
  size_t issued_ = 0, transfer_ = 0;
  Outcome outcome_ = Outcome::Pending;
  std::string failure_, failedPart_, pictureError_;
};

}  // namespace

int runScenario(const std::string& path, RunOptions options) {
  std::unique_ptr<ScenarioFile> sc;
  try {
    sc = std::make_unique<ScenarioFile>(ScenarioFile::load(path));
  } catch (const BoardError& e) {
    return fail(e.what());
  }
  options.board = sc->boardPath();
  options.images = sc->images();
  options.settings.insert(options.settings.begin(), sc->settings().begin(), sc->settings().end());
  options.quiet = true;
  options.duration = formatTime(sc->longest() + millis(500));
  options.durationGiven = true;
  std::printf("lpcsim: scenario %s%s%s\n", path.c_str(), sc->description().empty() ? "" : ": ",
              sc->description().c_str());
  Run run(std::move(options));
  if (int status = run.open()) return status;
  if (int status = run.attachOutputs()) return status;
  StepRunner steps(run, *sc);
  steps.attach();
  if (int status = run.run()) return status;
  const int runStatus = run.reportEnd();
  const int status = steps.finish(runStatus);
  if (runStatus == kExitOk || runStatus == kExitOutput) run.summarise();
  return status;
}

}  // namespace lpcsim
