// Source-level debugging with the real gdb-multiarch, as a firmware developer does it on a probe:
// lines, steps into and out of functions, backtraces from interrupt handlers, globals and locals
// by name, watchpoints, `load` of an .elf into flash that then boots, `call`, and the monitor
// commands. On a shipped image (link-time optimised: what is folded is folded) and on the same
// image of the debug configuration (-Og, no LTO), which steps through every line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "shell.h"
#include "tools/background.h"

namespace {

using lpcsim::testing::Simulator;

std::string image(const std::string& name) { return std::string(LPC_IMAGE_DIR) + "/" + name + "/" + name + ".elf"; }
std::string testImage(const std::string& name) {
  return std::string(LPC_TEST_IMAGE_DIR) + "/" + name + "/" + name + ".elf";
}
const std::string kSetUp = std::string(LPC_SOURCE_DIR) + "/tools/lpcsim.gdb";

bool haveGdb() { return std::system("command -v gdb-multiarch >/dev/null 2>&1") == 0; }

// The image `name` of the debug configuration, built beside this build (once for all tests).
std::string debugImage(const std::string& name) {
  const std::string build = std::filesystem::path(LPC_IMAGE_DIR).parent_path().string();
  const Result r = shell(std::string(LPC_SOURCE_DIR) + "/tests/tools/firmware-variant.sh " + LPC_SOURCE_DIR + " " + build +
                         " debug 'blinkdelay blinkrepeat' -DLPC_LTO=OFF -DLPC_OPTIMIZE=-Og 2>&1");
  if (r.status != 0) return "";
  std::string dir = r.out.substr(0, r.out.find('\n'));
  return dir + "/" + name + "/" + name + ".elf";
}

// gdb-multiarch in batch mode with the project's set-up file, each command by -ex (a failing
// command does not end the session), on `elf` attached to `port`.
std::string gdb(const std::string& elf, int port, const std::vector<std::string>& commands) {
  // A target that never stops is interrupted as Ctrl-C would (a safety net, not a measurement).
  std::string cmd = "timeout -k 10 -s INT 120 gdb-multiarch -nx -batch -x " + kSetUp + " -ex 'set confirm off' -ex 'set pagination off' " +
                    "-ex 'target remote 127.0.0.1:" + std::to_string(port) + "'";
  for (const std::string& c : commands) cmd += " -ex '" + c + "'";
  return shell(cmd + " " + elf + " 2>&1 </dev/null").out;
}

// Whether `out` holds each of `want`, in that order.
testing::AssertionResult inOrder(const std::string& out, const std::vector<std::string>& want) {
  size_t at = 0;
  for (const std::string& w : want) {
    const size_t found = out.find(w, at);
    if (found == std::string::npos) return testing::AssertionFailure() << "no '" << w << "' after the earlier ones in\n" << out;
    at = found + w.size();
  }
  return testing::AssertionSuccess();
}

struct Build {
  const char* what;
  bool debug;  // the debug configuration's image
};

class GdbSource : public testing::TestWithParam<Build> {
 protected:
  std::string elf(const std::string& name) { return GetParam().debug ? debugImage(name) : image(name); }
};

TEST_P(GdbSource, BreakAtALineStepIntoAFunctionFinishAndWatchAGlobalByName) {
  if (!haveGdb()) GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
  const std::string e = elf("blinkrepeat");
  ASSERT_FALSE(e.empty()) << "the debug configuration does not build";
  Simulator sim("run " + e + " --gdb --quiet");
  ASSERT_NE(sim.port(), 0) << sim.output();
  const std::string out = gdb(e, sim.port(),
                              {"break main.cpp:22", "continue", "print SystemCoreClock", "watch pfRepeat", "step", "bt",
                               "print clks", "continue", "finish", "finish", "delete", "detach"});
  EXPECT_TRUE(inOrder(out, {"Breakpoint 1, main () at ", "main.cpp:22", "$1 = 30000000",
                            "atchpoint 2: pfRepeat",
                            // step: into mrtRepeat, its arguments by name
                            "mrtRepeat (", "clks=15000000", "mrt.cpp:",
                            "#0  mrtRepeat (", "#1  ", "main () at ", "main.cpp:22", "$2 = 15000000",
                            // the watchpoint, on the callback's store
                            "Old value = (void (*)(void)) 0x0", "New value = (void (*)(void)) 0x", "<toggle()>",
                            // finish (twice where the store was in a function of its own): out to
                            // main, after the call (line 24)
                            "main () at ", "main.cpp:24"}))
      << GetParam().what;
  EXPECT_EQ(out.find("No symbol"), std::string::npos) << out;

  EXPECT_EQ(sim.finish(), 0) << sim.output();
}

TEST_P(GdbSource, BacktraceFromAnInterruptHandlerDownToMain) {
  if (!haveGdb()) GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
  const std::string e = elf("blinkrepeat");
  ASSERT_FALSE(e.empty());
  Simulator sim("run " + e + " --gdb --quiet");
  ASSERT_NE(sim.port(), 0) << sim.output();
  const std::string out = gdb(e, sim.port(), {"break toggle", "continue", "bt", "info frame", "detach"});
  EXPECT_TRUE(inOrder(out, {"Breakpoint 1, toggle () at ", "main.cpp:9", "#0  toggle () at ", "#1  ", "MRT_IRQHandler () at ",
                            "mrt.cpp:", "<signal handler called>", "main () at ", "main.cpp:24"}))
      << GetParam().what;
  EXPECT_EQ(sim.finish(), 0) << sim.output();
}

TEST_P(GdbSource, CallAFunctionOfTheImage) {
  if (!haveGdb()) GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
  const std::string e = elf("blinkrepeat");
  ASSERT_FALSE(e.empty());
  Simulator sim("run " + e + " --gdb");
  ASSERT_NE(sim.port(), 0) << sim.output();
  // The call runs on the core: sp, lr, pc (and the stack pointer behind sp) are set, and put
  // back afterwards; the callback toggles the LED, which the board shows at once.
  const std::string out = gdb(e, sim.port(),
                              {"break main", "continue", "monitor run 600ms", "print $sp", "print $msp", "print $pc",
                               "call toggle()", "print $sp", "print $msp", "print $pc", "detach"});
  const std::regex sp(R"(\$1 = \(void \*\) (0x[0-9a-f]+))"), pc(R"(\$3 = \(void \(\*\)\(void\)\) (0x[0-9a-f]+))");
  std::smatch m, p;
  ASSERT_TRUE(std::regex_search(out, m, sp)) << out;
  ASSERT_TRUE(std::regex_search(out, p, pc)) << out;
  EXPECT_TRUE(inOrder(out, {"$2 = (void *) " + m[1].str(), "$4 = (void *) " + m[1].str(), "$5 = (void *) " + m[1].str(),
                            "$6 = (void (*)(void)) " + p[1].str()}))
      << GetParam().what;
  EXPECT_EQ(out.find("Could not write register"), std::string::npos) << out;
  EXPECT_EQ(out.find("remote failure"), std::string::npos) << out;
  EXPECT_EQ(sim.finish(), 0) << sim.output();
  // Lit by the timer at 500 ms; dark by the call, at the board time the run had halted at.
  EXPECT_TRUE(inOrder(sim.output(), {"500.1", "led: lit", "600.", "led: dark"})) << sim.output();
}

INSTANTIATE_TEST_SUITE_P(Builds, GdbSource,
                         testing::Values(Build{"the shipped image (LTO)", false},
                                         Build{"the debug configuration (-Og, no LTO)", true}),
                         [](const testing::TestParamInfo<Build>& i) { return i.param.debug ? "DebugBuild" : "Shipped"; });

TEST(GdbProbe, LoadOfTheElfProgramsTheFlashWithItsChecksumAndTheImageBootsAfterAReset) {
  if (!haveGdb()) GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
  // A chip holding an image without its vector checksum: the boot ROM keeps it in the ISP.
  Simulator sim("run " + testImage("faultprobe") + " --raw --board blinkdelay --gdb");
  ASSERT_NE(sim.port(), 0) << sim.output();
  const std::string out = gdb(image("blinkdelay"), sim.port(),
                              {"info mem", "load", "compare-sections .text", "monitor reset", "info registers pc",
                               "break main", "continue", "delete", "monitor run 1100ms", "monitor pins", "detach"});
  EXPECT_TRUE(inOrder(out, {"flash blocksize 0x400", "rw", "ro", "Loading section .vectors", "Start address",
                            "matched", "reset: it starts again in its boot ROM", "pc             0x1fff",
                            "Breakpoint 1, main () at ", "ran 1.1s", "PIO0_2 (pin 4)", "output  GPIO"}))
      << out;
  EXPECT_EQ(sim.finish(), 0) << sim.output();
  EXPECT_TRUE(inOrder(sim.output(), {"gdb programmed ", " into 1 flash sector; vector checksum 0x", "in word 7",
                                     "led: lit", "led: dark", "led: lit"}))
      << sim.output();
}

TEST(GdbProbe, AFifthBreakpointInFlashIsRefusedWithTheReason) {
  if (!haveGdb()) GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
  Simulator sim("run " + image("blinkrepeat") + " --gdb --quiet");
  ASSERT_NE(sim.port(), 0) << sim.output();
  // Plain `break`: the memory map makes flash read-only to gdb, so it takes a comparator each.
  const std::string out = gdb(image("blinkrepeat"), sim.port(),
                              {"break main", "break toggle", "break mrtRepeat", "break MRT_IRQHandler", "break SystemInit",
                               "continue", "delete 5", "continue", "detach"});
  EXPECT_TRUE(inOrder(out, {"automatically using hardware breakpoints", "Cannot insert hardware breakpoint ",
                            "You may have requested too many hardware breakpoints", "Breakpoint 1, "}))
      << out;
  EXPECT_EQ(sim.finish(), 0) << sim.output();
}

TEST(GdbProbe, EveryMonitorCommandAndTheStateGdbShowsAfterIt) {
  if (!haveGdb()) GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
  Simulator sim("run " + image("blinkrepeat") + " --gdb");
  ASSERT_NE(sim.port(), 0) << sim.output();
  const std::string out = gdb(image("blinkrepeat"), sim.port(),
                              {"monitor help", "break toggle", "continue", "monitor time", "monitor run 200ms",
                               "monitor time", "monitor pins", "monitor reg mrt", "monitor reg uart", "monitor stack",
                               "set $primask = 1", "print $primask", "set $primask = 0", "set $psp = 0x10000200",
                               "print/x $psp", "set $control = 0", "print $control", "monitor reset", "info registers pc",
                               "monitor reset run", "monitor frobnicate", "continue", "detach"});
  EXPECT_TRUE(inOrder(out, {"monitor reset [halt|run]", "monitor time", "monitor run TIME", "monitor pins",
                            "monitor reg BLOCK", "monitor stack", "monitor help",
                            "Breakpoint 1, toggle () at ", "board time 500.1", "ran 200ms to board time 700.1",
                            "board time 700.1", "PIO0_0 (pin 8)", "PIO0_2 (pin 4)  high      output  GPIO",
                            "PIO0_3 (pin 3)  high      -       SWCLK", "PIO0_5 (pin 1)", "RESET",
                            "MRT at 0x40004000:", "INTVAL0", "TIMER3", "IRQ_FLAG", "no block 'uart' (the chip has ",
                            "USART0", "deepest stack so far ", "$1 = 1", "$2 = 0x10000200", "$3 = 0",
                            "reset: it starts again in its boot ROM, halted", "pc             0x1fff",
                            "reset: it starts again in its boot ROM, running",
                            "unknown monitor command 'frobnicate' (try 'monitor help')",
                            // after `reset run` the board ran on: the breakpoint in the callback, again
                            "Breakpoint 1, toggle () at "}))
      << out;
  EXPECT_EQ(sim.finish(), 0) << sim.output();
}

TEST(GdbProbe, AProgramThatExitsThroughSemihostingEndsTheSessionWithItsStatus) {
  if (!haveGdb()) GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
  Simulator sim("run " + testImage("semihostprobe") + " --gdb");
  ASSERT_NE(sim.port(), 0) << sim.output();
  const std::string out = gdb(testImage("semihostprobe"), sim.port(), {"continue"});
  EXPECT_NE(out.find("exited with code 07"), std::string::npos) << out;
  EXPECT_EQ(sim.finish(), 7) << sim.output();
  EXPECT_TRUE(inOrder(sim.output(), {"semihost: hello from the LPC810", "semihost: bye", "semihost: exit 7"})) << sim.output();
}

}  // namespace
