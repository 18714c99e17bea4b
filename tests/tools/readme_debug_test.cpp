// The README's "Debugging an image" section, run word for word: its lpcsim and gdb-multiarch
// command lines with this build's paths, its (gdb) commands in that order, each showing what its
// comment says; on the shipped image and on the debug configuration's. And the gdb commands of
// the Cortex-Debug configuration in .vscode/launch.json, against lpcsim as its comment starts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell.h"
#include "tools/background.h"

namespace {

using lpcsim::testing::Simulator;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

std::string withoutComment(std::string line) {
  if (size_t c = line.find("  #"); c != std::string::npos) line.erase(c);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

struct Section {
  std::vector<std::string> shell;  // the sh block's lines
  std::vector<std::string> gdb;    // the (gdb) lines, without the prompt and comments
};

Section debuggingSection() {
  const std::string readme = slurp(std::string(LPC_SOURCE_DIR) + "/README.md");
  const size_t from = readme.find("## Debugging an image");
  const std::string text = readme.substr(from, readme.find("\n## ", from + 1) - from);
  Section s;
  std::istringstream lines(text);
  bool inSh = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "```sh") inSh = true;
    else if (line.rfind("```", 0) == 0) inSh = false;
    else if (inSh && !s.gdb.empty()) continue;  // the semihosting example: the README test runs it
    else if (inSh) s.shell.push_back(withoutComment(line));
    else if (line.rfind("(gdb) ", 0) == 0) s.gdb.push_back(withoutComment(line.substr(6)));
  }
  return s;
}

// The image's folder of the debug configuration, built beside this build.
std::string debugFirmware() {
  const std::string build = std::filesystem::path(LPC_IMAGE_DIR).parent_path().string();
  const Result r = shell(std::string(LPC_SOURCE_DIR) + "/tests/tools/firmware-variant.sh " + LPC_SOURCE_DIR + " " + build +
                         " debug 'blinkdelay blinkrepeat' -DLPC_LTO=OFF -DLPC_OPTIMIZE=-Og 2>&1");
  return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

// What each (gdb) command shows, by the command.
const std::map<std::string, std::string> kShows = {
    {"break main.cpp:22", "main.cpp, line 22."},
    {"print SystemCoreClock", " = 30000000"},
    {"watch pfRepeat", "atchpoint 2: pfRepeat"},
    {"step", "clks=15000000"},
    {"print clks", " = 15000000"},
    {"break toggle", "Breakpoint 3 at "},
    {"bt", "<signal handler called>"},
    {"monitor help", "monitor reset [halt|run]"},
    {"monitor pins", "PIO0_2 (pin 4)  low       output  GPIO"},
    {"monitor reg MRT", "INTVAL0"},
    {"monitor run 1s", "ran 1s to board time "},
    {"monitor time", "board time "},
    {"monitor reset", "starts again in its boot ROM"},
    {"info registers pc", "pc             0x1fff"},
    {"load", "Start address"},
};

class ReadmeDebugging : public testing::TestWithParam<bool> {};

TEST_P(ReadmeDebugging, TheSessionWorksAsWritten) {
  if (std::system("command -v gdb-multiarch >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdb-multiarch is not installed";
  const Section s = debuggingSection();
  ASSERT_EQ(s.shell.size(), 2u) << "the lpcsim and gdb-multiarch lines";
  ASSERT_GE(s.gdb.size(), 15u);
  std::string firmware = LPC_IMAGE_DIR;
  if (GetParam()) firmware = debugFirmware();
  ASSERT_FALSE(firmware.empty()) << "the debug configuration does not build";
  // lpcsim as the README starts it, on a free port instead of 3333.
  std::string run = s.shell[0];
  ASSERT_EQ(run.rfind("build/lpcsim run ", 0), 0u) << run;
  replaceAll(run, "build/lpcsim run ", "run ");
  replaceAll(run, "build/firmware", firmware);
  replaceAll(run, "--gdb 3333", "--gdb");
  Simulator sim(run);
  const int port = sim.port();
  ASSERT_NE(port, 0) << sim.output();
  std::string gdb = s.shell[1];
  ASSERT_EQ(gdb.rfind("gdb-multiarch ", 0), 0u) << gdb;
  replaceAll(gdb, "gdb-multiarch ", "cd " + std::string(LPC_SOURCE_DIR) + " && gdb-multiarch -nx -batch ");
  replaceAll(gdb, "build/firmware", firmware);
  replaceAll(gdb, ":3333", ":" + std::to_string(port));
  for (const std::string& c : s.gdb) gdb += " -ex '" + c + "'";
  const Result r = shell("timeout -k 10 -s INT 120 sh -c \"" + gdb + " -ex detach\" 2>&1 </dev/null");
  // Each command's output follows the one before it: its shows, in the README's order.
  size_t at = 0;
  for (const std::string& c : s.gdb) {
    auto it = kShows.find(c);
    if (it == kShows.end()) continue;
    const size_t found = r.out.find(it->second, at);
    EXPECT_NE(found, std::string::npos) << c << " shows " << it->second << "\n" << r.out;
    if (found != std::string::npos) at = found;
  }
  for (const char* shown : {"New value = (void (*)(void)) 0x", "toggle () at ", "MRT_IRQHandler"})
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
  EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
  EXPECT_EQ(sim.finish(), 0) << sim.output();
}

INSTANTIATE_TEST_SUITE_P(Builds, ReadmeDebugging, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "DebugBuild" : "Shipped"; });

// The strings of the JSON array `key` holds in `json`.
std::vector<std::string> commands(const std::string& json, const std::string& key) {
  std::vector<std::string> out;
  const std::regex array("\"" + key + "\"\\s*:\\s*\\[([^\\]]*)\\]");
  std::smatch m;
  if (!std::regex_search(json, m, array)) return out;
  const std::string body = m[1].str();
  const std::regex item("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), item); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

TEST(CortexDebug, TheLaunchConfigurationsGdbCommandsWorkOnLpcsim) {
  if (std::system("command -v gdb-multiarch >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdb-multiarch is not installed";
  std::string json = slurp(std::string(LPC_SOURCE_DIR) + "/.vscode/launch.json");
  replaceAll(json, "${workspaceFolder}", LPC_SOURCE_DIR);
  const std::regex field("\"(servertype|gdbTarget|executable|runToEntryPoint)\"\\s*:\\s*\"([^\"]*)\"");
  std::map<std::string, std::string> f;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), field); it != std::sregex_iterator(); ++it)
    f[(*it)[1].str()] = (*it)[2].str();
  EXPECT_EQ(f["servertype"], "external");
  EXPECT_EQ(f["gdbTarget"], "localhost:3333");
  // lpcsim as the configuration's comment starts it (on a free port).
  const std::regex start(R"(build/lpcsim run (\S+) --gdb 3333( --realtime)?)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, start)) << json;
  std::string elf = m[1].str();
  replaceAll(elf, "build/firmware", LPC_IMAGE_DIR);
  Simulator sim("run " + elf + " --gdb" + m[2].str());
  const int port = sim.port();
  ASSERT_NE(port, 0) << sim.output();
  std::string executable = f["executable"];
  replaceAll(executable, std::string(LPC_SOURCE_DIR) + "/build/firmware", LPC_IMAGE_DIR);
  // What Cortex-Debug sends: its pre-launch commands, the connection, the launch commands in
  // place of its own, then a run to the entry point; and a restart.
  std::string cmd = "timeout -k 10 -s INT 120 gdb-multiarch -nx -batch";
  for (const std::string& c : commands(json, "preLaunchCommands")) cmd += " -ex '" + c + "'";
  cmd += " -ex 'target extended-remote localhost:" + std::to_string(port) + "'";
  for (const std::string& c : commands(json, "overrideLaunchCommands")) cmd += " -ex '" + c + "'";
  cmd += " -ex 'tbreak " + f["runToEntryPoint"] + "' -ex continue";
  for (const std::string& c : commands(json, "overrideRestartCommands")) cmd += " -ex '" + c + "'";
  cmd += " -ex 'info registers pc' -ex detach";
  const Result r = shell(cmd + " " + executable + " 2>&1 </dev/null");
  for (const char* shown : {"starts again in its boot ROM", "Start address", "Temporary breakpoint 1, main () at ",
                            "starts again in its boot ROM", "pc             0x1fff"})
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
  EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
  EXPECT_EQ(sim.finish(), 0) << sim.output();
}

}  // namespace
