// lpcsim run in the background for a test that talks to it meanwhile (a debugger on its GDB
// port, a programmer on its serial port): its output is collected as it comes.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lpcsim::testing {

class Simulator {
 public:
  explicit Simulator(const std::string& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      std::string cmd = std::string("exec ") + LPCSIM_PATH + " " + args;
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Simulator() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // Reads the output until it holds `text` followed by a line end; false when the simulator
  // ends or stays silent for half a minute first.
  bool waitFor(const std::string& text) {
    for (;;) {
      size_t at = text_.find(text);
      if (at != std::string::npos && text_.find('\n', at + text.size()) != std::string::npos) return true;
      if (!readSome(30000)) return false;
    }
  }
  // The word after the first `prefix` of the output ("127.0.0.1:" gives the port), once there.
  std::string after(const std::string& prefix) {
    if (!waitFor(prefix)) return "";
    size_t at = text_.find(prefix) + prefix.size(), end = text_.find_first_of(" :\n", at);
    return text_.substr(at, end - at);
  }
  // The GDB port of each chip served, from the lines the server prints.
  std::vector<int> gdbPorts(size_t chips = 1) {
    std::vector<int> ports;
    const std::string marker = "127.0.0.1:";
    size_t from = 0;
    while (ports.size() < chips) {
      size_t at = text_.find(marker, from);
      if (at == std::string::npos || text_.find('\n', at) == std::string::npos) {
        if (!readSome(30000)) break;
        continue;
      }
      ports.push_back(std::atoi(text_.c_str() + at + marker.size()));
      from = at + 1;
    }
    return ports;
  }
  int port() { return gdbPorts().empty() ? 0 : gdbPorts()[0]; }
  // Waits for the simulator to end (the debugger detached or killed it); its exit status, or
  // -1 when it still runs after a generous while (it is stopped then).
  int finish() {
    while (readSome(30000)) {
    }
    int st = 0;
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      usleep(100000);
    }
    return -1;
  }
  const std::string& output() const { return text_; }
  // Sends the simulator a signal, as a shell's Ctrl-C or kill does.
  void signal(int sig) { kill(pid_, sig); }

 private:
  bool readSome(int timeoutMs) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    text_.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string text_;
};

}  // namespace lpcsim::testing
