// Flashing a simulated chip as a real one is flashed: tools/flash (Debian's lpc21isp) on the
// pseudo-terminal lpcsim gives the chip's serial port, through the boot ROM's serial ISP. And
// the warning for an image whose code read protection word would lock a real chip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/background.h"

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

struct Result {
  int status = -1;
  std::string out;
};
Result shell(const std::string& cmd) {
  Result r;
  FILE* p = popen((cmd + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Flash, ToolsFlashProgramsTheSimulatedChipThroughLpc21ispAndTheImageRuns) {
  if (std::system("command -v lpc21isp >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "lpc21isp is not installed (Debian package lpc21isp, which tools/install-deps installs)";
  // faultprobe without its vector checksum: the ROM stays in the ISP. The board is blinkdelay's,
  // whose LED shows whether the image flashed in its place runs.
  Simulator sim("run " + testImage("faultprobe") + " --raw --board blinkdelay --uart-pty");
  const std::string pty = sim.after("serial port of chip 'lpc810' is ");
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << sim.output();
  const std::string hex = std::string(LPC_IMAGE_DIR) + "/blinkdelay/blinkdelay.hex";
  Result r = shell(sourceDir() + "/tools/flash " + hex + " " + pty);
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
    Result made = shell("arm-none-eabi-objcopy --update-section .crp=" + word + " " + image("blinkdelay") + " " + elf);
    ASSERT_EQ(made.status, 0) << made.out;
    Result r = shell(std::string(LPCSIM_PATH) + " run " + elf + " --board blinkdelay --for 10ms --quiet");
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
  Result plain = shell(std::string(LPCSIM_PATH) + " run " + image("blinkdelay") + " --for 10ms --quiet");
  EXPECT_EQ(plain.out.find("WARNING"), std::string::npos) << "the shipped images protect nothing\n" << plain.out;
}

}  // namespace
