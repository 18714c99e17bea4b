// A chip reset as its RESET pin resets it (an action at a time, a board file's event), the ISP
// lines a USB-serial adapter gives a programmer (a running chip reflashed in one command with
// lpc21isp), a serial port that waits for its host, and the debugger with the wall clock's
// pace, the serial port and the keyboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "shell.h"
#include "tools/background.h"

namespace {

using lpcsim::testing::Simulator;

std::string image(const std::string& name) { return std::string(LPC_IMAGE_DIR) + "/" + name + "/" + name + ".elf"; }
std::string scratch() {
  const char* tmp = std::getenv("TEST_TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Board time of a printed line's stamp ("1.200163367s", "500.1637ms", "128.333333us"), in us.
double stampUs(const std::string& line) {
  static const std::regex stamp(R"(^\s*([0-9.]+)(us|ms|s)\s)");
  std::smatch m;
  if (!std::regex_search(line, m, stamp)) return -1;
  const double v = std::stod(m[1].str());
  return m[2] == "us" ? v : m[2] == "ms" ? v * 1e3 : v * 1e6;
}
// The lines of `out` that hold `what`, in order.
std::vector<std::string> linesWith(const std::string& out, const std::string& what) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.find(what) != std::string::npos) found.push_back(line);
    at = end + 1;
  }
  return found;
}

TEST(ChipReset, TheImageStartsAgainFromTheBootRomAtTheResetsTime) {
  const std::string board = scratch() + "/blinkdelay-reset.toml";
  {
    std::ifstream in(std::string(LPC_SOURCE_DIR) + "/boards/blinkdelay.toml");
    std::ofstream out(board);
    out << in.rdbuf() << "\n[[events]]\nat = \"1200ms\"\nreset = \"lpc810\"\n";
  }
  struct Case {
    const char* what;
    std::string options;
  } cases[] = {
      {"--at", image("blinkdelay") + " --at 1200ms reset=lpc810"},
      {"an event of the board file", image("blinkdelay") + " --board " + board},
  };
  for (const Case& c : cases) {
    const Result r = shell(std::string(LPCSIM_PATH) + " run " + c.options + " --for 2s --quiet 2>&1");
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out;
    const auto resets = linesWith(r.out, "reset lpc810");
    ASSERT_EQ(resets.size(), 1u) << c.what << "\n" << r.out;
    EXPECT_DOUBLE_EQ(stampUs(resets[0]), 1200e3) << resets[0];
    // The LED's phase starts again: lit by the image about 163 us after the reset (the boot ROM
    // and the clock set-up, as after power-on), then every 500 ms from there, not from power-on.
    std::vector<double> lit, dark;
    for (const std::string& l : linesWith(r.out, "led: lit")) lit.push_back(stampUs(l));
    for (const std::string& l : linesWith(r.out, "led: dark")) dark.push_back(stampUs(l));
    ASSERT_EQ(lit.size(), 3u) << r.out;
    ASSERT_GE(dark.size(), 3u) << r.out;
    EXPECT_NEAR(lit[0], 163.4, 1.0) << c.what;
    EXPECT_NEAR(lit[1], 1000e3 + 163.4, 1.0) << c.what;
    EXPECT_NEAR(lit[2], 1200e3 + 163.4, 1.0) << "lit again after the reset's boot\n" << r.out;
    EXPECT_NEAR(dark.back(), lit[2] + 500e3, 1.0) << "half a second after that, not after power-on\n" << r.out;
  }
  const Result bad = shell(std::string(LPCSIM_PATH) + " run " + image("blinkdelay") + " --at 1s reboot=lpc810 2>&1");
  EXPECT_EQ(bad.status, 64) << bad.out;
  EXPECT_NE(bad.out.find("chip 'lpc810' has no action 'reboot' (it takes unplug, plug, reset)"), std::string::npos) << bad.out;
}

// The host's side of a pseudo-terminal, raw at `baud`.
int openPort(const std::string& path, speed_t baud) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, baud);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}
// What comes on `fd` until it holds `until` or stays silent for 10 s.
std::string readUntil(int fd, const std::string& until) {
  std::string got;
  while (got.find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(SerialPort, WithUartPtyWaitTheRunStartsWhenTheHostOpensThePortAndNothingIsLost) {
  Simulator sim("run " + image("serialdemo") + " --uart-pty --uart-pty-wait --for 200ms --quiet");
  const std::string pty = sim.after("serial port of chip 'lpc810' is ");
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << sim.output();
  ASSERT_TRUE(sim.waitFor("waiting for a program to open " + pty)) << sim.output();
  const int fd = openPort(pty, B9600);
  ASSERT_GE(fd, 0);
  // The very first line the image prints after its reset, whole.
  const std::string got = readUntil(fd, "-123456");
  ::close(fd);
  EXPECT_EQ(got.find("Formatting examples.\r\n-123456"), 0u) << got;
  EXPECT_EQ(sim.finish(), 0) << sim.output();
}

TEST(Flash, ToolsFlashReflashesARunningChipInOneCommandThroughTheIspLines) {
  if (std::system("command -v lpc21isp >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "lpc21isp is not installed (Debian package lpc21isp, which tools/install-deps installs)";
  // blinkdelay runs; tools/flash writes the semihosting probe in its place, which prints and
  // ends the run with its status 7: proof that the new image runs.
  Simulator sim("run " + image("blinkdelay") + " --uart-pty --isp-on-sync");
  const std::string pty = sim.after("serial port of chip 'lpc810' is ");
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << sim.output();
  ASSERT_TRUE(sim.waitFor("led: lit")) << sim.output();
  const std::string hex = std::string(LPC_TEST_IMAGE_DIR) + "/semihostprobe/semihostprobe.hex";
  const Result r = shell(std::string(LPC_SOURCE_DIR) + "/tools/flash " + hex + " " + pty + " 2>&1 </dev/null");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("LPC810M021FN8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Download Finished"), std::string::npos) << r.out;
  EXPECT_EQ(sim.finish(), 7) << sim.output();
  const std::string& out = sim.output();
  EXPECT_NE(out.find("usb-serial: the host synchronises: RESET pulsed with PIO0_1 held low (ISP)"), std::string::npos) << out;
  EXPECT_NE(out.find("semihost: hello from the LPC810"), std::string::npos) << out;
}

// A remote-protocol client of the test's own, just enough for continue, Ctrl-C and detach.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd_ = -1;
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  void raw(const std::string& s) { (void)!write(fd_, s.data(), s.size()); }
  void send(const std::string& payload) {
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    raw("$" + payload + tail);
  }
  std::string reply() {
    for (;;) {
      const size_t start = in_.find('$'), end = in_.find('#', start == std::string::npos ? 0 : start);
      if (start != std::string::npos && end != std::string::npos && end + 2 < in_.size()) {
        std::string body = in_.substr(start + 1, end - start - 1);
        in_.erase(0, end + 3);
        raw("+");
        return body;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return "";
      char buf[1024];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return "";
      in_.append(buf, static_cast<size_t>(n));
    }
  }
  bool connected() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string in_;
};

TEST(GdbPace, TheDebuggerGoesWithTheSerialPortAndTheWallClocksPace) {
  Simulator sim("run " + image("serialdemo") + " --gdb --uart-pty --realtime --quiet");
  const std::string pty = sim.after("serial port of chip 'lpc810' is ");
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << sim.output();
  const int port = sim.port();
  ASSERT_NE(port, 0) << sim.output();
  const int fd = openPort(pty, B9600);
  ASSERT_GE(fd, 0);
  Client c(port);
  ASSERT_TRUE(c.connected());
  c.send("c");
  // The board runs under the debugger, and the console's text comes out on the host's port.
  const std::string got = readUntil(fd, "1234.56");
  EXPECT_NE(got.find("Formatting examples."), std::string::npos) << got;
  c.raw("\x03");
  EXPECT_EQ(c.reply(), "T02");
  c.send("D");
  EXPECT_EQ(c.reply(), "OK");
  ::close(fd);
  EXPECT_EQ(sim.finish(), 0) << sim.output();
}

TEST(GdbPace, TheDebuggerGoesWithTheKeyboard) {
  Simulator sim("run " + image("serialdemo") + " --gdb --interactive --for 300ms --keys-at 100ms --quiet </dev/null");
  const int port = sim.port();
  ASSERT_NE(port, 0) << sim.output();
  Client c(port);
  ASSERT_TRUE(c.connected());
  c.send("c");
  EXPECT_EQ(c.reply(), "W00") << "the run's end, under the debugger";
  EXPECT_EQ(sim.finish(), 0) << sim.output();
  EXPECT_NE(sim.output().find("Formatting examples."), std::string::npos) << sim.output();
}

}  // namespace
