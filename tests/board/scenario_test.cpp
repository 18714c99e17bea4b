// Scenario files and expectations: what a line must say (text, regular expression, a part's
// lines only), time windows, how an expectation settles over a stream of lines, the LCD's
// screen as the stream draws it, and the errors a bad scenario file gives (file, line, name).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/expectation.h"
#include "board/quantity.h"
#include "board/scenario.h"

namespace lpcsim {
namespace {

TEST(LineMatch, APartsNameScopesTheMatchToThatPartsLines) {
  struct Case {
    const char* want;
    bool regex;
    const char* line;
    bool matches;
  };
  const Case cases[] = {
      {"lcd: 505mm", false, "lcd: |   505mm|", true},
      {"lcd: 505mm", false, "lcd2: |   505mm|", false},       // another part
      {"lcd: 505mm", false, "terminal: shows \"505mm\"", false},
      {"Beat: 72", false, "terminal: shows \"Beat: 72\"", true},  // a word before ': ' that is no part
      {"505mm", false, "terminal: shows \"505mm\"", true},     // no part: any line
      {"set distance", false, "set distance=500mm", true},
      {"PIO0_2 high", false, "PIO0_2 high", true},
      {"reader: 1000 edges", false, "reader: read 00 00 03 E8: 1000 edges", true},
      {"reader: 1000 edges", false, "reader: read 00 00 03 E8: 2000 edges", false},
      {"lcd: \\|\\s+5\\d\\dmm\\|", true, "lcd: |   505mm|", true},
      {"lcd: ^\\|", true, "lcd: |   505mm|", true},           // anchored at what the part says
      {"lcd: ^lcd", true, "lcd: |   505mm|", false},
      {"lcd: ^\\|", true, "x lcd: |   505mm|", false},
      {"Beat: [0-9]+$", true, "terminal: shows \"Beat: 72\"", false},
      {"Beat: [0-9]+\"$", true, "terminal: shows \"Beat: 72\"", true},
  };
  for (const Case& c : cases) {
    const LineMatch m = c.regex ? LineMatch::regex(c.want) : LineMatch::text(c.want);
    EXPECT_EQ(m.matches(c.line), c.matches) << c.want << " on " << c.line;
  }
  EXPECT_EQ(partOfLine("node.PIO0_1 low"), "node.PIO0_1");
  EXPECT_EQ(partOfLine("set distance=500mm"), "");
  EXPECT_EQ(restOfLine("lcd: |Distance|"), "|Distance|");
  EXPECT_THROW(LineMatch::regex("lcd: ([0-9]"), BoardError);
}

TEST(Window, IsReadAsFromToWithEitherEndLeftOpen) {
  std::string why;
  auto w = Window::parse("3s..4s", why);
  ASSERT_TRUE(w) << why;
  EXPECT_EQ(w->from, seconds(3));
  EXPECT_EQ(w->to, seconds(4));
  EXPECT_EQ(w->show(), "between 3s and 4s");
  w = Window::parse("..250ms", why);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->from, 0u);
  EXPECT_EQ(w->to, millis(250));
  w = Window::parse("2s..", why);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->to, kNever);
  for (const char* bad : {"3s", "4s..3s", "3x..4s", "3s..4"}) {
    EXPECT_FALSE(Window::parse(bad, why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// The stream of one run: what an expectation sees, in time order.
const std::vector<std::pair<Ticks, std::string>> kStream = {
    {millis(249), "lcd: |Distance|"}, {millis(249), "lcd: |Wait....|"}, {millis(1252), "lcd: |   852mm|"},
    {seconds(3), "set distance=500mm"}, {millis(3258), "lcd: |   505mm|"}, {millis(4258), "lcd: |   505mm|"},
};

TEST(Expectation, SettlesOnTheLineOrOnTheWindowsEnd) {
  using K = Expectation::Kind;
  using S = Expectation::State;
  struct Case {
    K kind;
    const char* text;
    const char* window;  // "" for the whole run
    S state;
    Ticks when;          // when it settled
  };
  const Case cases[] = {
      {K::Expect, "lcd: 505mm", "", S::Held, millis(3258)},
      {K::Expect, "lcd: 505mm", "3s..4s", S::Held, millis(3258)},
      {K::Expect, "lcd: 505mm", "..3s", S::Failed, seconds(3)},       // only after the window
      {K::Expect, "lcd: 505mm", "4s..5s", S::Held, millis(4258)},
      {K::Expect, "lcd: 404mm", "", S::Failed, seconds(6)},           // the run's end
      {K::FailOn, "Wait", "", S::Failed, millis(249)},
      {K::FailOn, "Wait", "1s..", S::Held, seconds(6)},               // before its window
      {K::FailOn, "no such", "", S::Held, seconds(6)},
      {K::Until, "set distance", "", S::Held, seconds(3)},
      {K::Until, "lcd: 505mm", "..3s", S::Failed, seconds(3)},        // the time-out
  };
  for (const Case& c : cases) {
    std::string why;
    Window w;
    if (*c.window) w = *Window::parse(c.window, why);
    Expectation e(c.kind, LineMatch::text(c.text), w);
    for (const auto& [when, line] : kStream) e.see(when, line);
    e.finish(seconds(6));
    EXPECT_EQ(e.state(), c.state) << e.show() << ": " << e.verdict();
    EXPECT_EQ(e.when(), c.when) << e.show() << ": " << e.verdict();
  }
}

TEST(Expectation, TimeAloneClosesAWindowWithoutAnotherLine) {
  Expectation e(Expectation::Kind::Expect, LineMatch::text("lcd: 505mm"), {seconds(3), seconds(4)});
  EXPECT_FALSE(e.reach(seconds(4)));  // the window's end itself still counts
  EXPECT_EQ(e.state(), Expectation::State::Pending);
  EXPECT_TRUE(e.reach(seconds(4) + 1));
  EXPECT_EQ(e.state(), Expectation::State::Failed);
  EXPECT_EQ(e.verdict(), "no such line by 4s (looked from 3s)");
  // Settled once: a line afterwards changes nothing.
  EXPECT_FALSE(e.see(seconds(5), "lcd: |   505mm|"));
  EXPECT_EQ(e.state(), Expectation::State::Failed);
}

TEST(RecentLines, KeepsEachPartsLatestLines) {
  RecentLines r(2);
  for (const auto& [when, line] : kStream) r.see(when, line);
  EXPECT_EQ(r.of("lcd"), (std::vector<std::string>{"3.258s  lcd: |   505mm|", "4.258s  lcd: |   505mm|"}));
  EXPECT_EQ(r.of(""), (std::vector<std::string>{"3.258s  lcd: |   505mm|", "4.258s  lcd: |   505mm|"}));
  EXPECT_TRUE(r.of("terminal").empty());
}

TEST(ScreenTracker, TakesTheScreenWhenItsBoxIsClosed) {
  ScreenTracker s("lcd");
  const char* lines[] = {"lcd: +--------+", "lcd: |Distance|", "lcd: |   852mm|", "lcd: +--------+",
                         "lcd: +--------+", "lcd: |Distance|"};
  for (size_t i = 0; i < 4; ++i) s.see(seconds(1), lines[i]);
  EXPECT_EQ(s.screen(), (std::vector<std::string>{"Distance", "   852mm"}));
  s.see(seconds(2), lines[4]);
  s.see(seconds(2), lines[5]);
  s.see(seconds(2), "other: |xxxxxxxx|");  // another part's box is not this LCD's
  EXPECT_EQ(s.screen(), (std::vector<std::string>{"Distance", "   852mm"})) << "half drawn: the old screen";
  EXPECT_EQ(s.drawn(), seconds(1));
}

// A scenario file of the test's own.
std::string writeScenario(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name + ".toml";
  std::ofstream(path) << text;
  return path;
}

TEST(ScenarioFile, ReadsTheBoardTheSettingsAndEachKindOfStep) {
  const std::string path = writeScenario("every_step", R"(description = "all kinds"
board = "sonarpanel"
set = ["distance=852mm"]
[[steps]]
wait = "lcd: Distance"
timeout = "1s"
[[steps]]
at = "1.5s"
screen = ["Distance", "852mm"]
[[steps]]
after = "100ms"
set = "distance=500mm"
[[steps]]
expect-re = "lcd: 50\\dmm"
within = "2s"
[[steps]]
pin = "panel.PIO0_2"
level = "low"
for = "1s"
[[steps]]
pin = "node.PIO0_2"
frequency = "40kHz"
tolerance = "5%"
for = "1ms"
[[steps]]
i2c = "read 29 2"
[[steps]]
answer = "01 F9"
[[steps]]
screen = ["Distance", "\u2462\u2463 505mm"]
[[steps]]
unplug = "node"
[[steps]]
screenshot = "x.png"
)");
  const ScenarioFile s = ScenarioFile::load(path);
  EXPECT_EQ(s.name(), "every_step");
  EXPECT_EQ(s.board().name(), "sonarpanel");
  EXPECT_EQ(s.settings(), std::vector<std::string>{"distance=852mm"});
  ASSERT_EQ(s.steps().size(), 11u);
  using K = ScenarioStep::Kind;
  const K kinds[] = {K::Wait, K::Screen, K::Set, K::Expect, K::Level, K::Frequency, K::I2c, K::Answer,
                     K::Screen, K::Set, K::Screenshot};
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(s.steps()[i].kind, kinds[i]) << i;
  EXPECT_EQ(s.steps()[8].rows[1], "\u2462\u2463 505mm") << "user glyphs are one column each";
  EXPECT_EQ(s.steps()[0].within, seconds(1));
  EXPECT_TRUE(s.steps()[1].absolute);
  EXPECT_EQ(s.steps()[1].at, millis(1500));
  EXPECT_FALSE(s.steps()[2].absolute);
  EXPECT_EQ(s.steps()[2].at, millis(100));
  EXPECT_EQ(s.board().chips()[s.steps()[4].pin.chip].name, "panel");
  EXPECT_EQ(s.steps()[4].pin.pin, 2u);
  EXPECT_DOUBLE_EQ(s.steps()[5].value, 40000);
  EXPECT_DOUBLE_EQ(s.steps()[5].tolerance, 0.05);
  EXPECT_EQ(s.steps()[6].transfer.read, 2u);
  EXPECT_EQ(s.steps()[7].bytes, (std::vector<uint8_t>{0x01, 0xF9}));
  EXPECT_EQ(s.steps()[9].changes, std::vector<std::string>{"unplug=node"});
  EXPECT_EQ(s.steps()[3].line->show(), "/lcd: 50\\dmm/");
  // Every step's latest end: 1.5 s, then 100 ms, 2 s, 1 s, 1 ms, 1 s of answer, and each its slack.
  EXPECT_GE(s.longest(), millis(1500 + 100 + 2000 + 1000 + 1 + 1000));
}

TEST(ScenarioFile, EveryErrorIsOneLineWithFileLineAndName) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"board = \"sonarpanel\"\n[[steps]]\nwait = 5\n", 3, "wait must be text in quotes"},
      {"board = \"nosuch\"\n[[steps]]\nwait = \"x\"\n", 1, "no board 'nosuch'"},
      {"[[steps]]\nwait = \"x\"\n", 1, "names its board"},
      {"board = \"sonarpanel\"\n", 1, "needs its steps"},
      {"board = \"sonarpanel\"\ncolour = 1\n[[steps]]\nwait = \"x\"\n", 2, "unknown key 'colour'"},
      {"board = \"sonarpanel\"\nset = [\"distance=9km\"]\n[[steps]]\nwait = \"x\"\n", 2, "set: distance"},
      {"board = \"sonarpanel\"\n[[steps]]\nat = \"2s\"\n", 2, "a step needs what it does"},
      {"board = \"sonarpanel\"\n[[steps]]\nwait = \"x\"\nexpect = \"y\"\n", 3, "a step does one thing"},
      {"board = \"sonarpanel\"\n[[steps]]\nwait = \"x\"\ntimeout = \"soon\"\n", 4, "timeout"},
      {"board = \"sonarpanel\"\n[[steps]]\nat = \"1s\"\nafter = \"1s\"\nwait = \"x\"\n", 4, "not both"},
      {"board = \"sonarpanel\"\n[[steps]]\nwait-re = \"(\"\n", 3, "not a regular expression"},
      {"board = \"sonarpanel\"\n[[steps]]\nset = \"colour=red\"\n", 3, "has no setting 'colour'"},
      {"board = \"sonarpanel\"\n[[steps]]\npress = \"node\"\n", 3, "chip 'node' has no action 'press'"},
      {"board = \"sonarpanel\"\n[[steps]]\npin = \"PIO0_2\"\nlevel = \"high\"\n", 3, "names no chip"},
      {"board = \"blinkdelay\"\n[[steps]]\npin = \"PIO0_7\"\nlevel = \"high\"\n", 3, "unknown pin 'PIO0_7'"},
      {"board = \"blinkdelay\"\n[[steps]]\npin = \"PIO0_2\"\nlevel = \"up\"\n", 4, "high or low"},
      {"board = \"blinkdelay\"\n[[steps]]\npin = \"PIO0_2\"\nduty = \"120%\"\n", 4, "duty: a percentage"},
      {"board = \"blinkdelay\"\n[[steps]]\npin = \"PIO0_2\"\n", 2, "give one of level, frequency, duty"},
      {"board = \"blinkdelay\"\n[[steps]]\nscreen = [\"x\"]\n", 2, "has no aqm0802a"},
      {"board = \"blinkdelay\"\n[[steps]]\nkeys = \"x\"\n", 2, "has no terminal"},
      {"board = \"blinkdelay\"\n[[steps]]\ni2c = \"read 29 2\"\n", 3, "has no I2C bus"},
      {"board = \"sonarnode\"\n[[steps]]\ni2c = \"read 290 2\"\n", 3, "not a 7-bit address"},
      {"board = \"sonarnode\"\n[[steps]]\nanswer = \"03 E8\"\n", 2, "no i2c step before it"},
      {"board = \"sonarnode\"\n[[steps]]\ni2c = \"read 29 2\"\n[[steps]]\nanswer = \"3E8\"\n", 5, "not a byte in hex"},
      {"board = \"paneldemo\"\n[[steps]]\nscreen = [\"123456789\"]\n", 3, "longer than the LCD's 8 columns"},
      {"board = \"serialdemo\"\n[[steps]]\nkeys = \"\\\\q\"\n", 3, "unknown escape"},
      {"board = \"blinkdelay\"\n[[steps]]\nreset = \"led\"\n", 3, "reset: part 'led' (led) has no action 'reset'"},
      {"board = \"blinkdelay\"\n[[steps]]\nwait = \"x\"\ncolour = \"red\"\n", 4, "wait: unknown key 'colour'"},
      {"board = \"blinkdelay\"\n[[steps]\n", 2, ""},  // TOML itself
  };
  for (const Case& c : cases) {
    const std::string path = writeScenario("bad", c.text);
    try {
      ScenarioFile::load(path);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const BoardError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(path + ":" + std::to_string(c.line) + ": ", 0), 0u) << what << "\nfor " << c.text;
      EXPECT_NE(what.find(c.says), std::string::npos) << what << "\nfor " << c.text;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST(ScenarioFile, AnImageAndABoardFileAreFoundBesideTheScenario) {
  const std::string dir = ::testing::TempDir() + "own_bench/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "bench.toml") << "[[parts]]\nkind = \"led\"\nname = \"lamp\"\npin = \"PIO0_2\"\n";
  std::ofstream(dir + "test.toml") << "board = \"bench.toml\"\nimage = \"build/mine.elf\"\n[[steps]]\nwait = \"lamp: lit\"\n";
  const ScenarioFile s = ScenarioFile::load(dir + "test.toml");
  EXPECT_EQ(s.boardPath(), dir + "bench.toml");
  EXPECT_EQ(s.images(), std::vector<std::string>{dir + "build/mine.elf"});
  EXPECT_EQ(s.steps()[0].within, seconds(5)) << "a wait's time-out by default";
}

}  // namespace
}  // namespace lpcsim
