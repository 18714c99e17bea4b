#include "cli/expect.h"

#include <cstdio>

#include "board/session.h"

namespace lpcsim {

void tellLastLines(const RecentLines& recent, const std::string& given) {
  // A word before ': ' that names no part that spoke: the whole run's lines.
  const std::string part = recent.of(given).empty() ? "" : given;
  const std::vector<std::string> lines = recent.of(part);
  if (lines.empty()) {
    std::fprintf(stderr, "lpcsim:   (the run told nothing)\n");
    return;
  }
  std::fprintf(stderr, "lpcsim:   the last lines of %s:\n", part.empty() ? "the run" : part.c_str());
  for (const std::string& l : lines) std::fprintf(stderr, "lpcsim:     %s\n", oneLine(l).c_str());
}

int runWithExpectations(RunOptions options, std::vector<Expectation> expectations) {
  const Ticks limit = *parseTime(options.duration);
  const bool quiet = options.quiet;
  Run run(std::move(options));
  if (int status = run.open()) return status;
  if (int status = run.attachOutputs()) return status;

  RecentLines recent;
  bool watchToTheEnd = false;  // a --fail-on watches the whole run
  for (const Expectation& e : expectations) watchToTheEnd |= e.kind() == Expectation::Kind::FailOn;
  auto saved = [&run, limit] {
    const Ticks now = run.session().now();
    return now < limit ? "; " + formatTime(limit - now) + " of the " + formatTime(limit) + " given with --for not run" : "";
  };
  // Why the run ends, once known; it ends between two slices, where the time it saved is known.
  std::string why;
  auto settled = [&](Expectation& e) {
    if (!why.empty()) return;
    if (e.state() == Expectation::State::Failed) why = e.show() + ": " + e.verdict();
    else if (e.kind() == Expectation::Kind::Until && e.state() == Expectation::State::Held) why = e.show() + " seen";
    bool allHeld = true;
    for (const Expectation& x : expectations)
      allHeld &= x.state() == Expectation::State::Held || x.kind() == Expectation::Kind::FailOn;
    if (why.empty() && allHeld && !watchToTheEnd) why = "every expectation held";
  };
  run.everySlice([&] {
    if (!why.empty()) run.end(why + saved());
  });
  // The parts' lines as they are made, so that a pin the pin log holds back (a busy stretch is
  // told when it ends) does not hold up the end of the run.
  run.onLine([&](const Observation& o) {
    for (Expectation& e : expectations)
      if (e.take(o.when, o.text)) settled(e);
  });
  // The printed stream, complete and in time order: the pin log's lines, and the time that
  // closes the windows.
  run.subscribe([&](const Observation& o) {
    recent.see(o.when, o.text);
    const bool pin = partOfLine(o.text).find("PIO0_") != std::string::npos;
    for (Expectation& e : expectations)
      if (e.reach(o.when) || (pin && e.take(o.when, o.text))) settled(e);
  });

  // Quiet, no pin log holds lines back: every line up to the board's time has been told at each
  // slice, so a window that has closed settles its expectation there and then.
  if (quiet)
    run.everySlice([&] {
      for (Expectation& e : expectations)
        if (e.reach(run.session().now())) settled(e);
      if (!why.empty()) run.end(why + saved());
    });
  if (int status = run.run()) return status;
  const int runStatus = run.reportEnd();
  const Ticks now = run.session().now();
  int status = kExitOk;
  bool failedEarly = false;  // a failure ended the run: what was still pending never had its chance
  for (const Expectation& e : expectations) failedEarly |= e.state() == Expectation::State::Failed;
  for (Expectation& e : expectations) {
    if (failedEarly && e.state() == Expectation::State::Pending) continue;
    e.finish(now);
    if (e.state() != Expectation::State::Failed) continue;
    const bool timeout = e.kind() == Expectation::Kind::Until;
    std::fprintf(stderr, "lpcsim: %s %s: %s\n", timeout ? "TIMED OUT:" : "FAILED:", oneLine(e.show()).c_str(),
                 oneLine(e.verdict()).c_str());
    tellLastLines(recent, e.match().part());
    if (status == kExitOk || (status == kExitTimeout && !timeout)) status = timeout ? kExitTimeout : kExitExpectation;
  }
  if (runStatus != kExitOk && runStatus != kExitOutput) return runStatus;
  run.summarise();
  return status != kExitOk ? status : runStatus;
}

}  // namespace lpcsim
