// Long runs of the shipped images on their boards: every board file with its images (the
// multi-chip benches too) for a long stretch of simulated time, each in a process of its own,
// several at once. For each board:
//   - a fault or lockup of any core ends its run and is reported;
//   - its timing, probed from what its parts show (an LED's period, the display's seconds, a
//     node's gate and readings on the bus, a PWM output's period, a console's lines, a panel's
//     updates), in the first minute after a few seconds of settling and in the last minute: any
//     change beyond the jitter the windows show is drift, and a probe that saw nothing in either
//     window is a board that stopped;
//   - memory in use after the first minute (--heap-from) and at the end: it must not grow with
//     simulated time (more than 1 MB fails the run).
//
//   build/bench/soak [--seconds N] [--jobs N] [--heap-from S] [BOARD...]
//                    (default 3600 s, every board, 4 jobs, heap from 60 s)
//
// One line a board, as each finishes, then the summary:
//   blinktick  3600 s  24000x real time  heap +0 KB after the first minute  led period 1.000000000 s -> ...
//   campaign: soak 34 images x 3600 s: faults 0, drift 0, heap growth max 12 KB (boostnode)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board/boardfile.h"
#include "board/boards.h"
#include "board/session.h"
#include "parts/terminal.h"
#include "proto/i2cbus.h"
#include "tools/timingprobe.h"

using namespace lpcsim;

namespace {

using Src = ProbeSetup::Source;
using Fig = ProbeSetup::Figure;

// Something done to a board in each probe window, as a person at the bench would: from `offset`
// into the window, every `every`.
struct Stimulus {
  Ticks offset;
  Ticks every;
  std::string set;   // an assignment ("press=buttons")
  std::string keys;  // or keys typed on the terminal
};

struct Probe {
  ProbeSetup setup;
  // Windows of their own (both from the start of the run) for timing that ends before the run
  // does, such as a countdown; otherwise the run's first and last minute.
  Ticks earlyFrom = 0, lateFrom = 0;
};

struct Plan {
  std::vector<Probe> probes;
  std::vector<Stimulus> stimuli{};
};

Probe rise(const std::string& label, const std::string& net) { return {{label, Src::Rise, net}}; }
Probe told(const std::string& label, const std::string& part, const std::string& text = "") {
  return {{label, Src::Told, part, Fig::Period, text}};
}
Probe value(const std::string& label, const std::string& part, const std::string& after, const std::string& unit) {
  return {{label, Src::Told, part, Fig::Value, after, millis(2), unit}};
}
Probe burstPeriod(const std::string& label, const std::string& net, Ticks gap) {
  return {{label, Src::Burst, net, Fig::Period, "", gap}};
}
Probe burstLength(const std::string& label, const std::string& net, Ticks gap) {
  return {{label, Src::Burst, net, Fig::Value, "", gap, "s"}};
}

// What each board's timing is, as its parts show it.
const std::map<std::string, Plan>& plans() {
  static const std::map<std::string, Plan> p = {
      {"blinkdelay", {{rise("led period", "PIO0_2")}}},
      {"blinkrepeat", {{rise("led period", "PIO0_2")}}},
      {"blinktick", {{rise("led period", "PIO0_2")}}},
      {"blinkwake", {{rise("led period", "PIO0_2")}}},
      // The countdown ends after three minutes: its seconds in its first and last minute, the
      // refresh (one latch a digit) over the whole run.
      {"cookclock",
       {{Probe{told("seconds", "display").setup, seconds(5), seconds(120)}, rise("latch period", "PIO0_3")}}},
      // The echo of a 'U' typed every second: from its start bit to its stop bit, 9 bit times.
      {"serialdemo", {{burstLength("echo of U", "PIO0_4", millis(2))}, {{millis(500), seconds(1), "", "U"}}}},
      {"cyclenode", {{rise("gate period", "PIO0_3"), value("count", "reader", ": ", "edges")}}},
      {"cyclenode2", {{rise("heartbeat period", "PIO0_3"), value("count", "reader", ": ", "edges")}}},
      {"dampnode", {{value("frequency", "reader", ": ", "Hz")}}},
      {"levelnode", {{value("reading", "reader", ": ", "mV")}}},
      {"sonarnode", {{burstPeriod("burst period", "PIO0_2", millis(1)), value("distance", "reader", ": ", "mm")}}},
      {"throbnode", {{value("rate", "reader", ": ", "bpm")}}},
      {"throbmeter", {{value("rate", "terminal", "Beat: ", "bpm")}}},
      {"dutynode", {{rise("out0 period", "PIO0_2"), rise("out2 period", "PIO0_4")}}},
      {"tonenode", {{rise("tone period", "PIO0_0")}}},
      {"boostnode", {{rise("drive period", "PIO0_3"), value("duty", "drive", "Hz ", "%")}}},
      {"tiltnode", {{rise("pwm period", "PIO0_2"), told("poll period", "i2c", "S 1D+R")}}},
      {"huenode", {{told("frame period", "leds")}}},
      {"huedemo", {{told("frame period", "leds")}}},
      {"beamcatcher", {{rise("servo period", "PIO0_3"), burstLength("pulse", "PIO0_3", millis(5))}}},
      // A button pressed every five seconds: the frame's length as the carrier meter measures it.
      {"beamthrower",
       {{value("frame", "carrier", "bursts in ", "ms"), burstLength("frame on the pin", "PIO0_0", millis(10))},
        {{seconds(1), seconds(5), "press=buttons", ""}}}},
      // Analyze, then a frame from the remote: the leader as the analyzer times it.
      {"beamscope",
       {{value("leader", "terminal", "Leader ON:", "us"), value("bit", "terminal", "Signal T:", "us")},
        {{seconds(1), seconds(5), "", "A"}, {seconds(1) + millis(200), seconds(5), "remote=NEC:00FF30CF", ""}}}},
      {"irbench",
       {{rise("servo period", "catcher.PIO0_3"), value("leader", "terminal", "Leader ON:", "us"),
         burstLength("frame on the pin", "thrower.PIO0_0", millis(10))},
        {{seconds(1), seconds(5), "", "A"}, {seconds(1) + millis(200), seconds(5), "press=buttons", ""}}}},
      {"tiltconsole", {{told("line period", "terminal", "X:")}}},
      {"dampconsole", {{told("line period", "terminal", "HUM:"), value("humidity", "terminal", "HUM:", "%")}}},
      {"pressconsole", {{told("line period", "terminal")}}},
      {"damptester", {{told("cycle period", "terminal", "Lange=0"), value("range 0", "terminal", "Lange=0, Freq=", "Hz")}}},
      {"sonarpanel", {{told("update period", "i2c", "S 29+R"), burstPeriod("burst period", "node.PIO0_2", millis(1))}}},
      {"cyclepanel", {{told("update period", "i2c", "S 24+R"), rise("gate period", "node.PIO0_3")}}},
      {"heatpanel", {{told("update period", "i2c", "S 24+R"), rise("gate period", "node.PIO0_3")}}},
      {"levelpanel", {{told("update period", "i2c", "S 25+R")}}},
      {"skypanel", {{told("update period", "i2c", "S 5D+W A 21 A 01")}}},
      // Once and done: the greeting; sixteen bytes written, read back and "That's all." (33 s).
      {"paneldemo", {}},
      {"memoconsole", {}},
  };
  return p;
}

size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct Outcome {
  std::string line;
  bool fault = false;
  unsigned drifted = 0;
  long heapKB = 0;
};

constexpr Ticks kSettle = seconds(5);
// Growth a run may show from its baseline to its end (KB): what the parts keep is bounded
// well below this, whatever the length of the run.
constexpr long kHeapBound = 1024;
constexpr Ticks kWindow = seconds(60);

struct Run {
  uint64_t seconds = 3600;
  uint64_t heapFrom = 60;  // the memory in use then is the baseline
};

Outcome soak(const std::string& boardPath, const Run& run) {
  const uint64_t runSeconds = run.seconds;
  BoardFile f = BoardFile::load(boardPath);
  const std::string name = f.name();
  Session s(f);
  bool faulted = false;
  std::string why;
  s.onFault([&](size_t chip, const Cpu::FaultReport& r) {
    faulted = true;
    why = "chip " + std::to_string(chip) + (r.lockup ? " locked up: " : " faulted: ") + r.reason;
  });

  const Ticks end = lpcsim::seconds(runSeconds);
  const Ticks settle = std::min(kSettle, end / 4);
  const Ticks window = std::min(kWindow, (end - settle) / 2);
  const TimeWindow early{settle, settle + window}, late{end - window, end};
  SessionProbes probes(s);
  const auto it = plans().find(name);
  const Plan none;
  const Plan& plan = it == plans().end() ? none : it->second;
  for (const Probe& p : plan.probes) {
    if (p.lateFrom) probes.add(p.setup, {p.earlyFrom, p.earlyFrom + kWindow}, {p.lateFrom, p.lateFrom + kWindow});
    else probes.add(p.setup, early, late);
  }
  // The probes watch the parts as the command line does; the buses keep their records as they
  // do for everyone else, so the memory figure is the board's own.
  for (const auto& part : s.board().parts())
    if (auto* bus = dynamic_cast<I2cBus*>(part.get())) bus->setRecording(true);

  struct Due {
    Ticks when;
    const Stimulus* what;
  };
  std::vector<Due> due;
  for (const Stimulus& st : plan.stimuli)
    for (const TimeWindow& w : {early, late})
      for (Ticks t = w.from + st.offset; t < w.to; t += st.every) due.push_back({t, &st});
  std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.when < b.when; });
  size_t next = 0;

  s.powerOn();
  const auto t0 = std::chrono::steady_clock::now();
  size_t afterMinute = 0;
  const Ticks minute = std::min(end, lpcsim::seconds(run.heapFrom));
  // In slices, as the command line runs it.
  for (Ticks t = 0; t < end && !faulted;) {
    const Ticks stop = std::min({t + millis(100), end, next < due.size() ? due[next].when : end});
    s.runUntil(stop);
    t = stop;
    if (afterMinute == 0 && t >= minute) afterMinute = heapInUse();
    for (; next < due.size() && due[next].when <= t; ++next) {
      const Stimulus& st = *due[next].what;
      if (!st.set.empty()) s.set(st.set);
      if (!st.keys.empty()) s.part<Terminal>("terminal").send(st.keys, t);
    }
  }
  probes.finish(s.now());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Outcome o;
  o.fault = faulted;
  o.heapKB = (long(heapInUse()) - long(afterMinute)) / 1024;
  const double speed = double(runSeconds) / wall;
  char head[200];
  const std::string from = run.heapFrom == 60 ? "the first minute" : std::to_string(run.heapFrom) + " s";
  std::snprintf(head, sizeof head, "%-12s %llu s %9.*fx real time  heap %+ld KB after %s", name.c_str(),
                static_cast<unsigned long long>(runSeconds), speed < 10 ? 2 : 0, speed, o.heapKB, from.c_str());
  o.line = head;
  if (it == plans().end()) o.line += "  (no timing probe for this board yet)";
  else if (plan.probes.empty()) o.line += "  (runs once: no repeating timing)";
  for (const ProbeResult& r : probes.results()) {
    o.line += "  " + r.text();
    if (r.drifted()) ++o.drifted;
  }
  if (faulted) o.line += "  FAULT " + why;
  if (o.heapKB > kHeapBound) o.line += "  HEAP GROWS";
  return o;
}

// Runs one board in a child process; the outcome comes back through a pipe as
// "FAULT DRIFTED HEAPKB\nLINE".
struct Child {
  pid_t pid;
  int fd;
  std::string board;
};

Child start(const std::string& board, const Run& run) {
  int p[2];
  if (pipe(p) != 0) {
    std::perror("soak: pipe");
    std::exit(1);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("soak: fork");
    std::exit(1);
  }
  if (pid == 0) {
    close(p[0]);
    Outcome o;
    try {
      o = soak(board, run);
    } catch (const std::exception& e) {
      o.line = imageName(board) + "  " + e.what();
      o.fault = true;
    }
    const std::string msg = std::to_string(o.fault) + " " + std::to_string(o.drifted) + " " +
                            std::to_string(o.heapKB) + "\n" + o.line;
    size_t done = 0;
    while (done < msg.size()) {
      const ssize_t n = write(p[1], msg.data() + done, msg.size() - done);
      if (n <= 0) _exit(2);
      done += size_t(n);
    }
    _exit(0);
  }
  close(p[1]);
  return {pid, p[0], board};
}

// What a child that has ended (with `status`) wrote.
Outcome collect(const Child& c, int status) {
  std::string msg;
  char buf[4096];
  for (ssize_t n; (n = read(c.fd, buf, sizeof buf)) > 0;) msg.append(buf, size_t(n));
  close(c.fd);
  Outcome o;
  const size_t nl = msg.find('\n');
  int fault = 1;
  unsigned drifted = 0;
  long heap = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nl == std::string::npos ||
      std::sscanf(msg.c_str(), "%d %u %ld", &fault, &drifted, &heap) != 3) {
    o.line = imageName(c.board) + "  the run ended abnormally (status " + std::to_string(status) + ")";
    o.fault = true;
    return o;
  }
  o.fault = fault != 0;
  o.drifted = drifted;
  o.heapKB = heap;
  o.line = msg.substr(nl + 1);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  bool heapFromGiven = false;
  unsigned jobs = 4;
  std::vector<std::string> boards;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (std::strcmp(argv[i], "--seconds") == 0 && more) run.seconds = std::strtoull(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--heap-from") == 0 && more) {
      run.heapFrom = std::strtoull(argv[++i], nullptr, 10);
      heapFromGiven = true;
    }
    else if (std::strcmp(argv[i], "--jobs") == 0 && more) jobs = unsigned(std::strtoul(argv[++i], nullptr, 10));
    else boards.push_back(boardFile(argv[i]));
  }
  // A short run's baseline is its middle.
  if (!heapFromGiven) run.heapFrom = std::min<uint64_t>(run.heapFrom, std::max<uint64_t>(1, run.seconds / 2));
  if (run.seconds < 2 || run.seconds > 100'000'000 || jobs == 0 || run.heapFrom == 0 || run.heapFrom > run.seconds) {
    std::fprintf(stderr, "soak: --seconds takes 2 to 10^8, --jobs 1 or more, --heap-from 1 to the run's seconds\n");
    return 64;
  }
  if (boards.empty())
    for (const std::string& f : boardFiles()) {
      const BoardFile b = BoardFile::load(f);
      if (std::any_of(b.chips().begin(), b.chips().end(), [](const auto& c) { return !c.image.empty(); }))
        boards.push_back(f);
    }

  std::set<std::string> images;
  for (const std::string& f : boards)
    for (const auto& chip : BoardFile::load(f).chips())
      if (!chip.image.empty()) images.insert(chip.image);

  std::vector<Child> running;
  size_t next = 0;
  unsigned faults = 0, drifts = 0;
  long worst = 0;
  std::string worstBoard = "-";
  while (next < boards.size() || !running.empty()) {
    while (next < boards.size() && running.size() < jobs) running.push_back(start(boards[next++], run));
    // Whichever finishes first is reported first (the pipe holds what it wrote).
    int status = 0;
    const pid_t done = waitpid(-1, &status, 0);
    auto it = std::find_if(running.begin(), running.end(), [&](const Child& c) { return c.pid == done; });
    if (it == running.end()) continue;
    const Outcome o = collect(*it, status);
    running.erase(it);
    std::printf("%s\n", o.line.c_str());
    std::fflush(stdout);
    faults += o.fault;
    drifts += o.drifted ? 1 : 0;
    if (worstBoard == "-" || o.heapKB > worst) {
      worst = o.heapKB;
      worstBoard = o.line.substr(0, o.line.find(' '));
    }
  }
  std::printf("campaign: soak %zu images (%zu boards) x %llu s: faults %u, drift %u, heap growth max %ld KB (%s)\n",
              images.size(), boards.size(), static_cast<unsigned long long>(run.seconds), faults, drifts, worst,
              worstBoard.c_str());
  return faults || drifts || worst > kHeapBound ? 1 : 0;
}
