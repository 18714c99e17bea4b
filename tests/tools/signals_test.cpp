// A run ended by a signal, as a person or a pipeline ends one: Ctrl-C, kill, a reader that went
// away. The run stops where it is and finishes as at its end: every output file whole up to the
// time reached, the terminal as it was, the summary saying it was interrupted, and the exit
// status a shell expects of a program it stopped (128 + the signal).
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "background.h"
#include "shell.h"

namespace {

using lpcsim::testing::Simulator;

std::string image(const std::string& name) { return std::string(LPC_IMAGE_DIR) + "/" + name + "/" + name + ".elf"; }

std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A value change dump that a viewer reads to its end: a header, then only time stamps that
// grow and changes of declared signals, each on a whole line, the last line a time stamp.
void expectWholeVcd(const std::string& vcd) {
  ASSERT_NE(vcd.find("$enddefinitions $end\n"), std::string::npos) << vcd.substr(0, 400);
  ASSERT_FALSE(vcd.empty());
  EXPECT_EQ(vcd.back(), '\n') << "cut in the middle of a line";
  std::istringstream in(vcd.substr(vcd.find("$enddefinitions $end\n")));
  std::string line, last;
  unsigned long long stamp = 0;
  bool first = true;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line == "$dumpvars" || line == "$end") continue;
    if (line[0] == '#') {
      const unsigned long long t = std::stoull(line.substr(1));
      EXPECT_TRUE(first || t > stamp) << "time stamps go back: " << line;
      stamp = t;
      first = false;
    } else {
      EXPECT_TRUE((line[0] == '0' || line[0] == '1') && line.size() >= 2) << "not a change: '" << line << "'";
    }
    last = line;
  }
  EXPECT_EQ(last[0], '#') << "the dump ends with the time reached";
}

TEST(Signals, SigintAndSigtermEndTheRunWithItsOutputsWholeAndTheSummarySayingSo) {
  struct Case {
    int sig;
    const char* name;
    int status;
    std::string args;
  } cases[] = {
      {SIGINT, "SIGINT", 130, "--for 100000s"},
      {SIGTERM, "SIGTERM", 143, "--for 100000s"},
      // Without --for a serial port runs until it is stopped: it can only end this way.
      {SIGINT, "SIGINT", 130, "--uart-pty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" " + c.args));
    const std::string vcd = ::testing::TempDir() + "signals.vcd";
    std::remove(vcd.c_str());
    Simulator sim("run " + image("blinkdelay") + " --vcd " + vcd + " " + c.args);
    ASSERT_TRUE(sim.waitFor("on board 'blinkdelay'")) << sim.output();
    ASSERT_TRUE(sim.waitFor("led: lit")) << sim.output();
    sim.signal(c.sig);
    EXPECT_EQ(sim.finish(), c.status) << sim.output();
    EXPECT_NE(sim.output().find(std::string("lpcsim: the run was interrupted by ") + c.name + " at "), std::string::npos)
        << sim.output();
    EXPECT_NE(sim.output().find("lpcsim: ran "), std::string::npos) << "no summary:\n" << sim.output();
    expectWholeVcd(contents(vcd));
  }
}

// A reader that stops reading (head) ends the run as a signal does; the dump is still whole.
TEST(Signals, AReaderThatGoesAwayEndsTheRunWithTheDumpWhole) {
  const std::string vcd = ::testing::TempDir() + "signals_pipe.vcd";
  std::remove(vcd.c_str());
  const Result r = shell("bash -c '" + std::string(LPCSIM_PATH) + " run " + image("blinkdelay") +
                         " --for 1000000s --vcd " + vcd + " 2>/dev/null | head -n 3 >/dev/null; echo status ${PIPESTATUS[0]}'");
  EXPECT_NE(r.out.find("status 141"), std::string::npos) << r.out;
  expectWholeVcd(contents(vcd));
}

// Ctrl-C at the keyboard of an interactive run leaves the terminal with its echo and line
// editing, as it was before the run.
TEST(Signals, CtrlCUnderInteractiveLeavesTheTerminalAsItWas) {
  const Result r = shell("python3 " + std::string(LPC_SOURCE_DIR) + "/tests/tools/ctrl_c.py " + LPCSIM_PATH + " " +
                         image("serialdemo") + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("exit 130"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("raw while running"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("echo and line editing back"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the run was interrupted by SIGINT"), std::string::npos) << r.out;
}

}  // namespace
