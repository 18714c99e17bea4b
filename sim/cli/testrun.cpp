#include "cli/testrun.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "cli/run.h"

extern char** environ;

namespace lpcsim {

namespace fs = std::filesystem;

namespace {

double wallNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// "3" -> 3; false for anything but a whole number.
bool whole(const std::string& s, unsigned long& v) {
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  v = std::stoul(s);
  return true;
}

struct Outcome {
  std::string path;
  int status = -1;
  std::string output;  // standard output and error, as they came
  double seconds = 0;
  std::string says;    // the line that says how it ended
};

struct Child {
  pid_t pid = -1;
  int fd = -1;
  size_t index = 0;
  double started = 0;
};

std::string xml(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (c < 0x20 && c != '\n' && c != '\t') out += ' ';  // not allowed in XML 1.0
        else out += static_cast<char>(c);
    }
  }
  return out;
}

// What the scenario's run said about its end: its FAILED or TIMED OUT line, else its last line
// from lpcsim.
std::string verdictOf(const std::string& output, int status) {
  std::string last;
  size_t at = 0;
  while (at < output.size()) {
    size_t nl = output.find('\n', at);
    if (nl == std::string::npos) nl = output.size();
    const std::string line = output.substr(at, nl - at);
    at = nl + 1;
    for (const char* mark : {"lpcsim: FAILED: ", "lpcsim: TIMED OUT: "})
      if (line.rfind(mark, 0) == 0) return (mark[8] == 'F' ? "" : "timed out: ") + line.substr(std::strlen(mark));
    if (line.rfind("lpcsim: ", 0) == 0 && line.rfind("lpcsim:   ", 0) != 0) last = line.substr(8);
  }
  if (status >= 128) return "ended by signal " + std::to_string(status - 128);
  return last.empty() ? "exit status " + std::to_string(status) : last + " (exit status " + std::to_string(status) + ")";
}

bool spawn(const std::string& self, const std::string& scenario, Child& c) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> args = {self, "run", "--scenario", scenario};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&c.pid, self.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    errno = rc;
    return false;
  }
  c.fd = fds[0];
  c.started = wallNow();
  return true;
}

bool writeJunit(const std::string& path, const std::vector<Outcome>& all, double seconds, std::string& err) {
  size_t failures = 0;
  for (const Outcome& o : all) failures += o.status != 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return err = path + ": cannot write: " + std::strerror(errno), false;
  char t[32];
  std::snprintf(t, sizeof t, "%.3f", seconds);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuites name=\"lpcsim\" tests=\"" << all.size() << "\" failures=\"" << failures << "\" time=\"" << t
      << "\">\n"
      << "  <testsuite name=\"scenarios\" tests=\"" << all.size() << "\" failures=\"" << failures
      << "\" errors=\"0\" skipped=\"0\" time=\"" << t << "\">\n";
  for (const Outcome& o : all) {
    std::snprintf(t, sizeof t, "%.3f", o.seconds);
    out << "    <testcase classname=\"" << xml(fs::path(o.path).parent_path().string()) << "\" name=\""
        << xml(fs::path(o.path).stem().string()) << "\" file=\"" << xml(o.path) << "\" time=\"" << t << "\">\n";
    if (o.status != 0)
      out << "      <failure message=\"" << xml(o.says) << "\" type=\"exit status " << o.status << "\">"
          << xml(o.output) << "</failure>\n";
    out << "      <system-out>" << xml(o.output) << "</system-out>\n"
        << "    </testcase>\n";
  }
  out << "  </testsuite>\n</testsuites>\n";
  out.close();
  if (!out) return err = path + ": cannot write: " + std::strerror(errno), false;
  return true;
}

// A signal that ends the whole test run (Ctrl-C, a CI job cancelled): passed on to the
// scenarios running, which end their runs as their own end would.
volatile sig_atomic_t gSignal = 0;
void onSignal(int sig) { gSignal = sig; }

class SignalsPassedOn {
 public:
  SignalsPassedOn() {
    struct sigaction a{};
    a.sa_handler = onSignal;
    sigemptyset(&a.sa_mask);
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &a, &saved_[i]);
  }
  ~SignalsPassedOn() {
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved_[3]{};
};

}  // namespace

bool shardOf(std::vector<std::string>& scenarios, const std::string& shard, std::string& err) {
  unsigned long k = 0, n = 1;
  if (!shard.empty()) {
    const size_t slash = shard.find('/');
    if (slash == std::string::npos || !whole(shard.substr(0, slash), k) || !whole(shard.substr(slash + 1), n) || n == 0 ||
        k == 0 || k > n)
      return err = "--shard " + shard + ": write it as K/N, the K-th of N shards (1/2, 2/2)", false;
    --k;
  } else {
    const char* total = std::getenv("GTEST_TOTAL_SHARDS");
    const char* index = std::getenv("GTEST_SHARD_INDEX");
    if (!total || !index) return true;
    if (!whole(total, n) || !whole(index, k) || n == 0 || k >= n)
      return err = std::string("GTEST_TOTAL_SHARDS=") + total + " and GTEST_SHARD_INDEX=" + index +
                   ": the index counts from 0 and stays below the total",
             false;
    // The shard protocol's note that sharding was understood.
    if (const char* status = std::getenv("GTEST_SHARD_STATUS_FILE")) std::ofstream(status).flush();
  }
  std::vector<std::string> mine;
  for (size_t i = 0; i < scenarios.size(); ++i)
    if (i % n == k) mine.push_back(scenarios[i]);
  scenarios = std::move(mine);
  return true;
}

int testCommand(const TestOptions& o) {
  std::set<std::string> found;
  for (const std::string& p : o.paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::directory_iterator(p, ec))
        if (e.is_regular_file() && e.path().extension() == ".toml") found.insert(e.path().lexically_normal().string());
    } else if (fs::is_regular_file(p, ec)) {
      found.insert(fs::path(p).lexically_normal().string());
    } else {
      return fail("test: " + p + ": no such scenario file or directory");
    }
  }
  if (found.empty()) return fail("test: no scenarios (*.toml) in " + (o.paths.empty() ? std::string("nothing given") : o.paths[0]));
  std::vector<std::string> scenarios(found.begin(), found.end());
  std::string err;
  if (!shardOf(scenarios, o.shard, err)) return fail(err);

  unsigned jobs = o.jobs ? o.jobs : std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<Outcome> all(scenarios.size());
  std::vector<Child> running;
  size_t next = 0, passed = 0, failed = 0;
  const double start = wallNow();
  gSignal = 0;
  SignalsPassedOn signals;
  int passedOn = 0;
  while (next < scenarios.size() || !running.empty()) {
    if (gSignal && !passedOn) {
      passedOn = gSignal;
      for (const Child& c : running) kill(c.pid, passedOn);
    }
    while (!passedOn && next < scenarios.size() && running.size() < jobs) {
      Child c;
      c.index = next;
      all[next].path = scenarios[next];
      if (!spawn(o.self, scenarios[next], c)) {
        std::fprintf(stderr, "lpcsim: test: cannot start %s: %s\n", o.self.c_str(), std::strerror(errno));
        return kExitSoftware;
      }
      running.push_back(c);
      ++next;
    }
    std::vector<pollfd> fds;
    for (const Child& c : running) fds.push_back({c.fd, POLLIN, 0});
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return fail("test: poll: " + std::string(std::strerror(errno)));
    }
    for (size_t i = fds.size(); i-- > 0;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Child& c = running[i];
      char buf[8192];
      const ssize_t n = read(c.fd, buf, sizeof buf);
      if (n > 0) {
        all[c.index].output.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      close(c.fd);
      int st = 0;
      while (waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
      }
      Outcome& out = all[c.index];
      out.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      out.seconds = wallNow() - c.started;
      if (out.status == 0) {
        ++passed;
        out.says = "passed";
        // "lpcsim: passed: FILE: 4 steps, the last done at 3.28s" -> "4 steps, the last done at 3.28s".
        const size_t at = out.output.find("lpcsim: passed: " + out.path + ": ");
        const size_t from = at == std::string::npos ? at : at + 18 + out.path.size();
        const std::string steps = at == std::string::npos ? "" : out.output.substr(from, out.output.find('\n', from) - from);
        std::printf("passed     %s%s\n", out.path.c_str(), steps.empty() ? "" : ("  (" + oneLine(steps) + ")").c_str());
      } else {
        ++failed;
        out.says = verdictOf(out.output, out.status);
        std::printf("FAILED     %s: %s\n", out.path.c_str(), oneLine(out.says).c_str());
      }
      std::fflush(stdout);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (passedOn) {
    all.resize(next);  // what never started is not in the report
    std::printf("%zu passed, %zu failed, %zu not run: ended by %s\n", passed, failed, scenarios.size() - next,
                passedOn == SIGINT ? "SIGINT" : passedOn == SIGTERM ? "SIGTERM" : "SIGHUP");
  } else {
    std::printf("%zu passed, %zu failed\n", passed, failed);
  }
  if (!o.junit.empty() && !writeJunit(o.junit, all, wallNow() - start, err)) {
    std::fprintf(stderr, "lpcsim: %s\n", oneLine(err).c_str());
    return kExitOutput;
  }
  if (passedOn) return 128 + passedOn;
  return failed ? kExitExpectation : kExitOk;
}

}  // namespace lpcsim
