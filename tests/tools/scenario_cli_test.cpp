// Testing firmware without C++: expectations on `lpcsim run`, scenario files run with
// `lpcsim run --scenario`, and `lpcsim test` over many of them (processes, the closing count,
// JUnit XML, shards). Each failure must say which step, when, and what was seen instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "background.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;

const std::string kScenarios = std::string(LPC_SOURCE_DIR) + "/scenarios";

Result lpcsim(const std::string& args) { return shell(std::string(LPCSIM_PATH) + " " + args + " 2>&1"); }

std::string image(const std::string& name) { return std::string(LPC_IMAGE_DIR) + "/" + name + "/" + name + ".elf"; }
std::string testImage(const std::string& name) {
  return std::string(LPC_TEST_IMAGE_DIR) + "/" + name + "/" + name + ".elf";
}

std::string scratch(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / "scenario_cli";
  fs::create_directories(dir);
  return (dir / name).string();
}

std::string writeScenario(const std::string& name, const std::string& text) {
  const std::string path = scratch(name + ".toml");
  std::ofstream(path) << text;
  return path;
}

std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A scenario that should fail fails at its step, with its time and what the board showed.
TEST(Scenario, EachKindOfCheckFailsWithItsStepTimeAndWhatWasSeen) {
  struct Case {
    const char* name;
    const char* text;
    int status;
    std::vector<std::string> says;  // in the FAILED or TIMED OUT line and the lines after it
  };
  const Case cases[] = {
      {"wait", "board = \"sonarpanel\"\n[[steps]]\nwait = \"lcd: 404mm\"\ntimeout = \"2s\"\n", 5,
       {"TIMED OUT: ", ".toml:3: step 1, wait 'lcd: 404mm', at 2s: no such line from 0s to 2s",
        "the last lines of lcd:", "lcd: |   852mm|"}},
      {"expect", "board = \"sonarpanel\"\n[[steps]]\nat = \"1.5s\"\nexpect = \"lcd: 505mm\"\n", 1,
       {"FAILED: ", ":4: step 1, expect 'lcd: 505mm', at 1.5s: no such line from 0s to 1.5s", "lcd: |   852mm|"}},
      {"terminal", "board = \"dampconsole\"\n[[steps]]\nterminal = \"HUM:60.0%\"\nwithin = \"1s\"\n", 1,
       {"step 1, terminal 'terminal: HUM:60.0%', at 1s", "the last lines of terminal:", "HUM:55.0%, TMP:25.0*C"}},
      {"reading", "board = \"sonarnode\"\n[[steps]]\nreading = \"850 mm\"\nwithin = \"2.5s\"\n", 1,
       {"step 1, reading 'reader: 850 mm', at 2.5s", "reader: read 03 E8: 1000 mm"}},
      {"screen", "board = \"sonarpanel\"\n[[steps]]\nat = \"1.5s\"\nscreen = [\"Distance\", \"505mm\"]\n", 1,
       {"step 1, screen 'Distance' '505mm', at 1.5s: the screen was 'Distance' '   852mm' (drawn at 1.25"}},
      {"level", "board = \"blinkdelay\"\n[[steps]]\nat = \"250ms\"\npin = \"PIO0_2\"\nlevel = \"low\"\n", 1,
       {"step 1, pin PIO0_2 low, at 250ms: PIO0_2 was high", "led: lit"}},
      {"level_held", "board = \"blinkdelay\"\n[[steps]]\nat = \"250ms\"\npin = \"PIO0_2\"\nlevel = \"high\"\nfor = \"1s\"\n",
       1, {"step 1, pin PIO0_2 high for 1s, at 500.1", "ms: PIO0_2 changed from high at 500.1"}},
      {"frequency", "board = \"tonenode\"\n[[steps]]\nat = \"10ms\"\npin = \"PIO0_0\"\nfrequency = \"2kHz\"\nfor = \"100ms\"\n", 1,
       {"step 1, pin PIO0_0 frequency 2kHz over 100ms, at 110ms: measured 999.967 Hz (100 rising edges from 10ms to 110ms)", "wanted 2000 Hz +-1%"}},
      {"duty", "board = \"dutynode\"\n[[steps]]\nat = \"100ms\"\npin = \"PIO0_3\"\nduty = \"25%\"\n", 1,
       {"step 1, pin PIO0_3 duty 25% over 1s, at 1.1s: measured 49.9996% high from 100ms to 1.1s", "wanted 25% +-1 points"}},
      {"answer", "board = \"sonarnode\"\n[[steps]]\nat = \"1.5s\"\ni2c = \"read 29 2\"\n[[steps]]\nanswer = \"03 E9\"\n", 1,
       {"step 2, answer '03 E9', at 1.500285s: the answer was '03 E8'", "the last lines of you:", "you: done, read 03 E8"}},
      {"answer_nack", "board = \"sonarnode\"\n[[steps]]\ni2c = \"read 30 1\"\n[[steps]]\nanswer = \"00\"\n", 1,
       {"step 2, answer '00'", "the transfer was not acknowledged"}},
  };
  for (const Case& c : cases) {
    const std::string path = writeScenario(std::string("fails_") + c.name, c.text);
    const Result r = lpcsim("run --scenario " + path);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    for (const std::string& s : c.says) EXPECT_NE(r.out.find(s), std::string::npos) << c.name << ": " << s << "\n" << r.out;
    EXPECT_NE(r.out.find(path + ":"), std::string::npos) << c.name << ": the failure names the file\n" << r.out;
    EXPECT_NE(r.out.find("lpcsim: the run ended at "), std::string::npos) << c.name << ": ended at the failure\n" << r.out;
  }
}

// Each action does what it says: the check after it holds only because it acted.
TEST(Scenario, EachActionActsOnTheBoardAtItsTime) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"set", "board = \"sonarpanel\"\n[[steps]]\nat = \"3s\"\nset = \"distance=500mm\"\n[[steps]]\nwait = \"lcd: 505mm\"\n"},
      {"press", "board = \"cyclepanel\"\n[[steps]]\nat = \"3s\"\npress = \"switch\"\n[[steps]]\nwait = \"lcd: 500x2\"\n"},
      {"press_release",
       "board = \"beamthrower\"\n[[steps]]\nat = \"100ms\"\npress = \"buttons\"\n[[steps]]\nafter = \"20ms\"\nrelease = \"buttons\"\n"
       "[[steps]]\nexpect = \"buttons: released 0\"\n[[steps]]\nwait = \"carrier: 50 bursts\"\ntimeout = \"100ms\"\n"},
      {"keys", "board = \"serialdemo\"\n[[steps]]\nat = \"500ms\"\nkeys = \"Hi\\r\\n\"\n[[steps]]\nterminal = 'shows \"Hi\"'\nwithin = \"50ms\"\n"},
      {"i2c", "board = \"dutynode\"\n[[steps]]\nat = \"50ms\"\ni2c = \"write 26 19 32 4B\"\n[[steps]]\nafter = \"50ms\"\n"
              "pin = \"PIO0_4\"\nduty = \"75%\"\nfor = \"200ms\"\n"},
      {"reset", "board = \"blinkdelay\"\n[[steps]]\nat = \"750ms\"\nreset = \"lpc810\"\n[[steps]]\nexpect = \"reset lpc810\"\n"
                "within = \"1ms\"\n[[steps]]\nwait = \"led: lit\"\ntimeout = \"10ms\"\n"},
      {"unplug_plug", "board = \"sonarpanel\"\n[[steps]]\nat = \"1.5s\"\nunplug = \"node\"\n[[steps]]\nwait = \"alarm: lit\"\n"
                      "timeout = \"1s\"\n[[steps]]\nplug = \"node\"\n"},
  };
  for (const Case& c : cases) {
    const std::string path = writeScenario(std::string("acts_") + c.name, c.text);
    const Result r = lpcsim("run --scenario " + path);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("lpcsim: passed: " + path), std::string::npos) << c.name << "\n" << r.out;
  }
  // Without the action, the same check fails: it is the action that made it hold.
  const std::string idle = writeScenario("acts_not", "board = \"cyclepanel\"\n[[steps]]\nwait = \"lcd: 500x2\"\ntimeout = \"6s\"\n");
  EXPECT_EQ(lpcsim("run --scenario " + idle).status, 5);
}

// The step after a wait starts at the very time of the line it waited for, not at the end of
// the slice of board time in which lpcsim saw it: the LED is lit for 500 ms and a little more
// (the MRT wait and the loop's cycles), so a window of 500 ms from its lighting holds, and one
// that starts any later does not.
TEST(Scenario, AStepAfterAWaitStartsAtTheWaitsLine) {
  const std::string held = writeScenario(
      "after_wait", "board = \"blinkdelay\"\n[[steps]]\nwait = \"led: lit\"\n[[steps]]\npin = \"PIO0_2\"\nlevel = \"high\"\n"
                    "for = \"500ms\"\n");
  const Result r = lpcsim("run --scenario " + held);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string late = writeScenario(
      "after_wait_late", "board = \"blinkdelay\"\n[[steps]]\nwait = \"led: lit\"\n[[steps]]\nafter = \"1ms\"\npin = \"PIO0_2\"\n"
                         "level = \"high\"\nfor = \"500ms\"\n");
  const Result l = lpcsim("run --scenario " + late);
  EXPECT_EQ(l.status, 1) << l.out;
  EXPECT_NE(l.out.find("PIO0_2 changed from high at 500.1"), std::string::npos) << l.out;
}

TEST(Scenario, AScreenshotIsTheLcdsPictureAtItsTime) {
  const std::string png = scratch("panel.png");
  fs::remove(png);
  const std::string path =
      writeScenario("screenshot", "board = \"paneldemo\"\n[[steps]]\nat = \"400ms\"\nscreenshot = \"" + png + "\"\n");
  const Result r = lpcsim("run --scenario " + path);
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(png, std::ios::binary);
  char sig[8] = {};
  in.read(sig, 8);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG") << "no picture at " << png;
  // The same picture --lcd-png writes once the screen has settled.
  const std::string other = scratch("panel_run.png");
  ASSERT_EQ(lpcsim("run " + image("paneldemo") + " --for 400ms --quiet --lcd-png " + other).status, 0);
  std::ifstream a(png, std::ios::binary), b(other, std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}));
}

// The scenario of a correct image, run against images with faults planted in them.
TEST(Scenario, APlantedFirmwareFaultFailsTheImagesScenario) {
  std::ifstream in(kScenarios + "/dutynode.toml");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // dutynoderefused: dutynode with a receive arming the ROM driver refuses.
  text.replace(text.find("board = \"dutynode\""), 18, "board = \"dutynode\"\nimage = \"" + testImage("dutynoderefused") + "\"");
  const Result r = lpcsim("run --scenario " + writeScenario("planted", text));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("planted.toml:17: step 3, pin PIO0_2 duty 10% over 500ms, at 1.15s: measured 9"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("you: NACK"), std::string::npos) << "the run's last lines: the master's write refused\n" << r.out;

  // An image that faults: the run's own report and status, and the step it never reached.
  const Result f = lpcsim("run --scenario " +
                          writeScenario("faulting", "board = \"blinkdelay\"\nimage = \"" + testImage("faultprobe") +
                                                        "\"\n[[steps]]\nwait = \"led: lit\"\n"));
  EXPECT_EQ(f.status, 3) << f.out;
  EXPECT_NE(f.out.find("HardFault"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("FAILED: "), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("step 1, wait 'led: lit': the run ended at"), std::string::npos) << f.out;
}

TEST(Scenario, AHostileScenarioFileIsRefusedInOneLine) {
  const std::string huge = scratch("huge.toml");
  std::ofstream(huge) << std::string(5 << 20, '\n');
  std::string longRun = "board = \"blinkdelay\"\n";
  for (int i = 0; i < 3; ++i) longRun += "[[steps]]\nafter = \"9000000000s\"\nwait = \"led\"\n";
  const std::string deep = "board = \"blinkdelay\"\n" + [] {
    std::string k = "a";
    for (int i = 0; i < 100000; ++i) k += ".a";
    return k;
  }() + " = 1\n";
  struct Case {
    std::string path, says;
  } cases[] = {
      {huge, huge + ": the scenario file is larger than 4 MB"},
      {writeScenario("long_run", longRun), "long_run.toml:7: wait: the steps up to this one go past the longest run (10000000000s)"},
      {writeScenario("long_wait", "board = \"blinkdelay\"\n[[steps]]\nwait = \"x\"\ntimeout = \"99999999999999999999s\"\n"),
       "long_wait.toml:4: timeout: '99999999999999999999s' is longer than the simulator can run"},
      {writeScenario("deep", deep), "deep.toml:2: a dotted key of more than 32 parts"},
  };
  for (const Case& c : cases) {
    const Result r = lpcsim("run --scenario " + c.path);
    EXPECT_EQ(r.status, 64) << c.path << "\n" << r.out.substr(0, 2000);
    EXPECT_EQ(linesOf(r.out).size(), 1u) << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.says << "\n" << r.out.substr(0, 2000);
  }
}

TEST(Scenario, ABadScenarioFileIsOneLineWithFileAndLine) {
  const std::string path = writeScenario("bad_cli", "board = \"sonarpanel\"\n[[steps]]\nset = \"distance=-5mm\"\n");
  const Result r = lpcsim("run --scenario " + path);
  EXPECT_EQ(r.status, 64) << r.out;
  EXPECT_EQ(linesOf(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.out.rfind("lpcsim: " + path + ":3: set: distance", 0), 0u) << r.out;
  for (const std::string& extra : {image("sonarpanel"), std::string("--for 3s"), std::string("--expect lcd")}) {
    const Result both = lpcsim("run --scenario " + writeScenario("good", "board = \"sonarpanel\"\n[[steps]]\nwait = \"lcd\"\n") +
                               " " + extra);
    EXPECT_EQ(both.status, 64) << extra << "\n" << both.out;
    EXPECT_NE(both.out.find("the scenario names its board, images, checks and how long it runs"), std::string::npos) << both.out;
  }
}

// `lpcsim run` with expectations: statuses, early ends and what they saved.
TEST(Expectations, TheRunEndsAsSoonAsTheOutcomeIsKnown) {
  const std::string panel = "run " + image("sonarpanel") + " --quiet --for 6s --at 3s distance=500mm ";
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"--expect 'lcd: 505mm'", 0,
       {"lpcsim: the run ended at 3.28s: every expectation held; 2.72s of the 6s given with --for not run"}},
      {"--expect 'lcd: 852mm' --expect-re 'lcd: 50[0-9]mm' --within 3s..4s", 0, {"ended at 3.28s: every expectation held"}},
      {"--until 'lcd: 505mm'", 0, {"ended at 3.28s: --until 'lcd: 505mm' seen; 2.72s of the 6s"}},
      {"--expect 'lcd: 505mm' --within ..3s", 1,
       {"FAILED: --expect 'lcd: 505mm' by 3s: no such line by 3s", "the last lines of lcd:", "lcd: |   852mm|",
        "the run ended at 3.01s"}},
      {"--fail-on 'lcd: 505mm'", 1, {"FAILED: --fail-on 'lcd: 505mm': seen at 3.258", "s: lcd: |   505mm|"}},
      {"--fail-on 'lcd: 505mm' --within ..3s", 0, {"ran 6s"}},
      {"--until 'lcd: 404mm'", 5, {"TIMED OUT: --until 'lcd: 404mm': no such line by 6s", "lcd: |   505mm|"}},
      {"--expect 'lcd: 404mm' --until 'lcd: 505mm'", 1, {"FAILED: --expect 'lcd: 404mm': no such line by 3.28s"}},
  };
  for (const Case& c : cases) {
    const Result r = lpcsim(panel + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    for (const std::string& s : c.says) EXPECT_NE(r.out.find(s), std::string::npos) << c.args << ": " << s << "\n" << r.out;
  }
}

// A pin that keeps toggling makes the pin log hold its lines until the busy stretch is summed
// up (every 10 s of board time): the parts' lines still end the run at once, and an expectation
// on another pin's line waits for the pin log, its window closed only by the printed stream.
TEST(Expectations, ABusyPinHoldsUpOnlyThePinsLines) {
  const std::string node = "run " + image("cyclenode") + " --for 60s ";
  const Result part = lpcsim(node + "--until 'reader: 1000 edges'");
  EXPECT_EQ(part.status, 0) << part.out;
  EXPECT_NE(part.out.find("lpcsim: the run ended at 1.51s: --until 'reader: 1000 edges' seen; 58.49s of the 60s"),
            std::string::npos)
      << part.out;
  const Result pin = lpcsim(node + "--expect 'PIO0_3 high' --within 1.9s..2.1s");
  EXPECT_EQ(pin.status, 0) << pin.out;
  EXPECT_NE(pin.out.find("every expectation held"), std::string::npos) << pin.out;
  const Result none = lpcsim(node + "--expect 'PIO0_3 high' --within 2.1s..2.2s");
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("FAILED: --expect 'PIO0_3 high' between 2.1s and 2.2s: no such line by 2.2s"), std::string::npos)
      << none.out;
}

TEST(Expectations, AFaultFailsTheRunWhateverWasExpected) {
  const Result r = lpcsim("run " + testImage("faultprobe") + " --for 1s --fail-on 'nothing' --until 'nothing'");
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("HardFault"), std::string::npos) << r.out;
}

TEST(Expectations, AWindowBelongsToTheExpectationBeforeIt) {
  EXPECT_EQ(lpcsim("run " + image("blinkdelay") + " --within 1s..2s --expect led").status, 64);
  EXPECT_EQ(lpcsim("run " + image("blinkdelay") + " --expect led --within 1s..2s --within 2s..3s").status, 64);
  const Result bad = lpcsim("run " + image("blinkdelay") + " --expect led --within 2s..1s");
  EXPECT_EQ(bad.status, 64);
  EXPECT_NE(bad.out.find("--within 2s..1s: the window ends (1s) before it starts (2s)"), std::string::npos) << bad.out;
  EXPECT_EQ(lpcsim("run " + image("blinkdelay") + " --expect-re 'led: (lit'").status, 64);
}

// `lpcsim test` over this project's scenarios.
// The scenarios a run of `lpcsim test` reported with `mark` ("passed", "FAILED"), by name.
std::set<std::string> scenarioNames(const std::string& out, const std::string& mark) {
  std::set<std::string> names;
  for (const std::string& l : linesOf(out)) {
    if (l.rfind(mark + " ", 0) != 0) continue;
    std::istringstream in(l.substr(mark.size()));
    std::string path;
    in >> path;
    if (!path.empty() && path.back() == ':') path.pop_back();
    names.insert(fs::path(path).stem().string());
  }
  return names;
}

TEST(LpcsimTest, RunsEveryShippedImagesScenarioAndWritesJunitXml) {
  const std::string junit = scratch("junit.xml");
  const Result r = lpcsim("test " + kScenarios + " --jobs 4 --junit " + junit);
  EXPECT_EQ(r.status, 0) << r.out;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(kScenarios)) files += e.path().extension() == ".toml";
  EXPECT_GE(files, 33u);
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::to_string(files) + " passed, 0 failed") << r.out;
  EXPECT_EQ(scenarioNames(r.out, "passed").size(), files) << r.out;
  // Python's XML parser reads it as CI systems do: one testcase a scenario, none failed.
  const std::string py =
      "import sys, xml.etree.ElementTree as ET\n"
      "root = ET.parse(sys.argv[1]).getroot()\n"
      "cases = root.findall('./testsuite/testcase')\n"
      "print(len(cases), sum(1 for c in cases if c.find('failure') is not None), root.get('tests'))\n"
      "print(' '.join(sorted(c.get('name') for c in cases)))\n";
  std::ofstream(scratch("junit.py")) << py;
  const Result x = shell("python3 " + scratch("junit.py") + " " + junit + " 2>&1");
  ASSERT_EQ(x.status, 0) << x.out;
  const std::vector<std::string> xl = linesOf(x.out);
  ASSERT_EQ(xl.size(), 2u) << x.out;
  EXPECT_EQ(xl[0], std::to_string(files) + " 0 " + std::to_string(files));
  EXPECT_NE(xl[1].find("blinkdelay"), std::string::npos);
  EXPECT_NE(xl[1].find("sonarpanel"), std::string::npos);
}

TEST(LpcsimTest, AFailingScenarioIsOneLineWithItsStepAndInTheJunitReport) {
  const std::string dir = scratch("suite");
  fs::create_directories(dir);
  fs::copy_file(kScenarios + "/blinkdelay.toml", dir + "/good.toml", fs::copy_options::overwrite_existing);
  std::ofstream(dir + "/bad.toml") << "board = \"blinkdelay\"\n[[steps]]\nat = \"250ms\"\npin = \"PIO0_2\"\nlevel = \"low\"\n";
  const std::string junit = scratch("suite.xml");
  const Result r = lpcsim("test " + dir + " --junit " + junit);
  EXPECT_EQ(r.status, 1) << r.out;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines.back(), "1 passed, 1 failed");
  EXPECT_NE(r.out.find("passed     " + dir + "/good.toml  (4 steps, the last done at "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAILED     " + dir + "/bad.toml: " + dir + "/bad.toml:4: step 1, pin PIO0_2 low, at 250ms: PIO0_2 was high"),
            std::string::npos)
      << r.out;
  const std::string py =
      "import sys, xml.etree.ElementTree as ET\n"
      "for c in ET.parse(sys.argv[1]).getroot().iter('testcase'):\n"
      "    f = c.find('failure')\n"
      "    print(c.get('name'), 'failed' if f is not None else 'passed', f.get('message') if f is not None else '')\n";
  std::ofstream(scratch("suite.py")) << py;
  const Result x = shell("python3 " + scratch("suite.py") + " " + junit + " 2>&1");
  EXPECT_NE(x.out.find("bad failed " + dir + "/bad.toml:4: step 1, pin PIO0_2 low, at 250ms: PIO0_2 was high"),
            std::string::npos)
      << x.out;
  EXPECT_NE(x.out.find("good passed"), std::string::npos) << x.out;
}

// A test run cancelled (Ctrl-C, a CI job stopped) passes the signal on to the scenarios running,
// starts no more, reports what it has and exits as the signal says.
TEST(LpcsimTest, ASignalEndsTheScenariosRunningAndStartsNoMore) {
  const std::string dir = scratch("cancelled");
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(kScenarios + "/blinkdelay.toml", dir + "/a_quick.toml");
  // levelnode edge by edge runs at about real time: these would take minutes.
  for (const char* slow : {"/b_slow.toml", "/c_slow.toml"})
    std::ofstream(dir + slow) << "board = \"levelnode\"\n[[steps]]\nwait = \"never\"\ntimeout = \"60s\"\n";
  setenv("LPCSIM_EDGE_BY_EDGE", "1", 1);
  lpcsim::testing::Simulator test("test " + dir + " --jobs 1 --junit " + dir + "/report.xml");
  unsetenv("LPCSIM_EDGE_BY_EDGE");
  ASSERT_TRUE(test.waitFor("passed     " + dir + "/a_quick.toml")) << test.output();
  test.signal(SIGTERM);
  EXPECT_EQ(test.finish(), 128 + SIGTERM) << test.output();
  EXPECT_NE(test.output().find("1 passed, "), std::string::npos) << test.output();
  EXPECT_NE(test.output().find(" not run: ended by SIGTERM\n"), std::string::npos) << test.output();
  EXPECT_EQ(test.output().find("c_slow"), std::string::npos) << "started after the signal\n" << test.output();
  EXPECT_TRUE(fs::exists(dir + "/report.xml"));
}

TEST(LpcsimTest, ShardsTogetherRunEveryScenarioOnce) {
  std::set<std::string> all = scenarioNames(lpcsim("test " + kScenarios).out, "passed");
  ASSERT_GE(all.size(), 33u);
  for (int n : {2, 3}) {
    std::multiset<std::string> union_;
    for (int k = 1; k <= n; ++k) {
      const Result r = lpcsim("test " + kScenarios + " --shard " + std::to_string(k) + "/" + std::to_string(n));
      EXPECT_EQ(r.status, 0) << r.out;
      const std::set<std::string> mine = scenarioNames(r.out, "passed");
      EXPECT_GE(mine.size(), all.size() / n) << r.out;
      union_.insert(mine.begin(), mine.end());
      // The test framework's own variables pick the same shard (their index counts from 0).
      const std::string status = scratch("shard_status");
      fs::remove(status);
      const Result g = shell("GTEST_TOTAL_SHARDS=" + std::to_string(n) + " GTEST_SHARD_INDEX=" + std::to_string(k - 1) +
                             " GTEST_SHARD_STATUS_FILE=" + status + " " + LPCSIM_PATH + " test " + kScenarios + " 2>&1");
      EXPECT_EQ(scenarioNames(g.out, "passed"), mine) << g.out;
      EXPECT_TRUE(fs::exists(status)) << "the status file tells the runner that the shard was understood";
    }
    EXPECT_EQ(union_.size(), all.size()) << n << " shards";
    EXPECT_EQ(std::set<std::string>(union_.begin(), union_.end()), all) << n << " shards";
  }
  for (const char* bad : {"0/2", "3/2", "1/0", "x/2", "2"}) EXPECT_EQ(lpcsim(std::string("test ") + kScenarios + " --shard " + bad).status, 64) << bad;
  EXPECT_EQ(shell("GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=2 " + std::string(LPCSIM_PATH) + " test " + kScenarios + " 2>&1").status, 64);
  EXPECT_EQ(lpcsim("test " + scratch("nowhere")).status, 64);
}

}  // namespace
