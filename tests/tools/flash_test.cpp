// Flashing a simulated chip as a real one is flashed: tools/flash (Debian's lpc21isp) on the
// pseudo-terminal lpcsim gives the chip's serial port, through the boot ROM's serial ISP. And
// the warning for an image whose code read protection word would lock a real chip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/terminal.h"
#include "tools/background.h"
#include "tools/uartpty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include "shell.h"

namespace {

using lpcsim::testing::Simulator;

std::string image(const std::string& name) { return std::string(LPC_IMAGE_DIR) + "/" + name + "/" + name + ".elf"; }
std::string testImage(const std::string& name) {
  return std::string(LPC_TEST_IMAGE_DIR) + "/" + name + "/" + name + ".elf";
}
std::string sourceDir() {
  std::string f = __FILE__;  // tests/tools/flash_test.cpp
  return f.substr(0, f.rfind("/tests/"));
}

// A command line with its errors on the same pipe and no input.
Result quietShell(const std::string& cmd) { return shell(cmd + " 2>&1 </dev/null"); }

TEST(Flash, ToolsFlashProgramsTheSimulatedChipThroughLpc21ispAndTheImageRuns) {
  if (std::system("command -v lpc21isp >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "lpc21isp is not installed (Debian package lpc21isp, which tools/install-deps installs)";
  // faultprobe without its vector checksum: the ROM stays in the ISP. The board is blinkdelay's,
  // whose LED shows whether the image flashed in its place runs.
  Simulator sim("run " + testImage("faultprobe") + " --raw --board blinkdelay --uart-pty");
  const std::string pty = sim.after("serial port of chip 'lpc810' is ");
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << sim.output();
  const std::string hex = std::string(LPC_IMAGE_DIR) + "/blinkdelay/blinkdelay.hex";
  Result r = quietShell(sourceDir() + "/tools/flash " + hex + " " + pty);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Synchronizing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LPC810M021FN8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Download Finished"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Now launching the brand new code"), std::string::npos) << r.out;
  EXPECT_TRUE(sim.waitFor("led: lit")) << "blinkdelay runs from the flash lpc21isp wrote\n" << sim.output();
  EXPECT_TRUE(sim.waitFor("led: dark")) << sim.output();
}

TEST(Flash, LpcsimWarnsLoudlyOfAnImageThatWouldLockARealChip) {
  const char* tmp = std::getenv("TEST_TMPDIR");
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  struct Case {
    uint32_t word;
    const char* level;
  } cases[] = {{0x12345678, "CRP1"}, {0x87654321, "CRP2"}, {0x43218765, "CRP3"}, {0x4E697370, "NO_ISP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string word = dir + "/crp-word-" + c.level + ".bin", elf = dir + "/blinkdelay-" + c.level + ".elf";
    {
      std::ofstream f(word, std::ios::binary);
      for (int i = 0; i < 4; ++i) f.put(static_cast<char>(c.word >> (8 * i)));
    }
    Result made = quietShell("arm-none-eabi-objcopy --update-section .crp=" + word + " " + image("blinkdelay") + " " + elf);
    ASSERT_EQ(made.status, 0) << made.out;
    Result r = quietShell(std::string(LPCSIM_PATH) + " run " + elf + " --board blinkdelay --for 10ms --quiet");
    EXPECT_NE(r.out.find("WARNING"), std::string::npos) << r.out;
    if (c.word != 0x4E697370) {
      // The protection takes the SWD port with it: a debugger is turned away.
      Simulator sim("run " + elf + " --board blinkdelay --gdb");
      const int port = sim.port();
      ASSERT_NE(port, 0) << sim.output();
      EXPECT_NE(std::system(("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                             " && printf \"\\$?#3f\" >&3 && timeout 10 head -c 1 <&3 | grep -q .'")
                                .c_str()),
                0)
          << "no answer from a protected chip";
      EXPECT_EQ(sim.finish(), 0) << sim.output();
      EXPECT_NE(sim.output().find("keeps its SWD port off"), std::string::npos) << sim.output();
    }
    EXPECT_NE(r.out.find("LOCKS THE CHIP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.level), std::string::npos) << r.out;
  }
  Result plain = quietShell(std::string(LPCSIM_PATH) + " run " + image("blinkdelay") + " --for 10ms --quiet");
  EXPECT_EQ(plain.out.find("WARNING"), std::string::npos) << "the shipped images protect nothing\n" << plain.out;
}

// A host that writes faster than the line's rate (a program on a pseudo-terminal is not held to
// one) is held back by the port, as a serial adapter's FIFO holds it: its bytes wait there, not
// in an ever longer queue inside the simulator, and every one of them goes out on the line.
TEST(UartPty, AHostWritingFasterThanTheLineIsHeldBackAndLosesNothing) {
  lpcsim::Scheduler sched;
  lpcsim::Net toChip{"rxd"}, fromChip{"txd"};
  lpcsim::Terminal adapter("adapter", sched, fromChip, toChip);  // 9600 8N1
  lpcsim::Terminal chip("chip", sched, toChip, fromChip);        // what the chip's RXD hears
  lpcsim::UartPty pty(adapter);
  const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << pty.path();
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  std::string sent;
  for (size_t i = 0; sent.size() < 4096; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    if (write(fd, &c, 1) != 1) break;  // the port is full
    sent += c;
  }
  ASSERT_GE(sent.size(), 2048u) << "a pseudo-terminal holds a few KB";
  pty.pump(0);
  // 9600 baud is 1.04 ms a byte: the queue reaches less than a second ahead, not the seconds
  // all the written bytes take.
  EXPECT_LT(adapter.sendDone(), lpcsim::seconds(1));
  for (lpcsim::Ticks now = 0; now < lpcsim::seconds(8); now += lpcsim::millis(2)) {
    sched.runDue(now);
    pty.pump(now);
  }
  close(fd);
  EXPECT_EQ(chip.text(), sent);
}

}  // namespace
