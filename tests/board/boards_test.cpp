// Board files and sessions: values with their units, the part registry, this project's board
// files, the errors a bad file gives, a user's own board of two chips, and changes made while a
// board runs.
#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/boardfile.h"
#include "board/boards.h"
#include "board/i2cscript.h"
#include "board/registry.h"
#include "board/session.h"
#include "parts/i2cmaster.h"
#include "parts/i2ctarget.h"
#include "parts/nodereader.h"
#include "parts/signalsource.h"
#include "proto/i2cbus.h"

namespace lpcsim {
namespace {

// A board file of the test's own, written where a user would keep one.
std::string writeBoard(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name + ".toml";
  std::ofstream(path) << text;
  return path;
}

uint32_t word(Session& s, size_t chip, const std::string& symbol, uint32_t offset = 0) {
  uint32_t v = 0;
  EXPECT_TRUE(s.chip(chip).cpu().peek(s.elf(chip).address(symbol) + offset, 4, v)) << symbol;
  return v;
}

TEST(BoardValues, QuantitiesAreReadInTheUnitAskedFor) {
  struct Case {
    const char* text;
    const char* unit;
    double value;
  } cases[] = {{"850mm", "m", 0.85},  {"1.2m", "mm", 1200},     {"1kHz", "Hz", 1000},     {"1.65V", "V", 1.65},
               {"72", "bpm", 72},     {"72bpm", "bpm", 72},     {"40us", "s", 40e-6},     {"1500ms", "s", 1.5},
               {"2.2kohm", "ohm", 2200}, {"0.18nF", "pF", 180}, {"343m/s", "m/s", 343}, {"55%", "%", 55}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(parseQuantity("x", c.text, c.unit), c.value) << c.text;
  struct Bad {
    const char* text;
    const char* unit;
  } bad[] = {{"", "m"},         {"mm", "m"},       {"850 mm", "mm"}, {"1kV", "Hz"}, {"5xHz", "Hz"}, {"1km/s", "m/s"},
             {"nan", "V"},       {"0x10", "Hz"},    {"0x1p3Hz", "Hz"}, {" 5", "Hz"}, {"inf", "Hz"}, {"1e999", "Hz"}};
  for (const Bad& b : bad) EXPECT_THROW(parseQuantity("x", b.text, b.unit), BoardError) << b.text;
  // Whole numbers in decimal, or in hex with 0x: a leading zero is no octal (010 is ten).
  const Param n = Param::integer("n", 0, -1000, 1000, "");
  struct Whole {
    const char* text;
    double value;
  } whole[] = {{"010", 10}, {"0x24", 36}, {"0X24", 36}, {"-12", -12}, {"+7", 7}, {"-0x10", -16}, {"0", 0}};
  for (const Whole& w : whole) EXPECT_EQ(n.read(w.text).number, w.value) << w.text;
  for (const char* t : {"", "0x", "12abc", " 1", "1.5", "0b11", "1e3"}) EXPECT_THROW(n.read(t), BoardError) << t;
  // Written back as a person writes them, and read back to the same value.
  struct Shown {
    double value;
    const char* unit;
    const char* text;
  } shown[] = {{1000, "Hz", "1kHz"}, {850, "mm", "850mm"}, {1e6, "mm", "1km"}, {4700, "ohm", "4.7kohm"},
               {1e-4, "s", "100us"}, {0, "V", "0V"},       {72, "bpm", "72bpm"}, {-5, "mm", "-5mm"}};
  for (const Shown& c : shown) {
    EXPECT_EQ(showQuantity(c.value, c.unit), c.text);
    EXPECT_DOUBLE_EQ(parseQuantity("x", c.text, c.unit), c.value) << c.text;
  }
}

// One part of every kind with its terminals on pins (and its bus; terminals beyond the pins on
// nets of their own), built and run a little: a kind whose factory leaves a live parameter or an
// action without a handler, asks for a parameter it never declared or builds nothing fails here.
TEST(PartRegistry, EveryKindBuildsWithItsDefaultsAndTakesItsLiveChanges) {
  for (const PartKind& k : PartRegistry::get().kinds()) {
    SCOPED_TRACE(k.name);
    std::string text = "[[chips]]\nimage = \"tests/clockprobe\"\n";
    if (k.onBus) text += "[[buses]]\nname = \"i2c\"\nsda = \"PIO0_0\"\nscl = \"PIO0_1\"\n";
    std::string wires;
    unsigned pin = 2;
    for (const TerminalSpec& t : k.terminals) {
      if (pin < 6) {
        wires += t.name + " = \"PIO0_" + std::to_string(pin++) + "\"\n";
        continue;
      }
      text += "[[nets]]\nname = \"n_" + t.name + "\"\npins = []\n";
      wires += t.name + " = \"n_" + t.name + "\"\n";
    }
    text += "[[parts]]\nkind = \"" + k.name + "\"\nname = \"it\"\n" + wires;
    std::unique_ptr<Session> s;
    ASSERT_NO_THROW(s = std::make_unique<Session>(BoardFile::parse(text, "kind.toml"))) << text;
    s->powerOn();
    for (const Param& p : k.params)
      if (p.isLive) {
        EXPECT_NO_THROW(s->at(millis(1), "it." + p.name + "=" + p.show(p.dflt))) << p.name;
      }
    for (const auto& [action, what] : k.actions) EXPECT_NO_THROW(s->at(millis(2), action + "=it")) << action;
    s->runFor(millis(5));
  }
}

// Every board file of the project reads, and builds with the images its chips name.
TEST(BoardFiles, EveryBoardOfTheProjectBuildsWithItsImages) {
  const std::vector<std::string> files = boardFiles();
  ASSERT_GT(files.size(), 10u) << "board files not found in " << boardsDir();
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    BoardFile b = BoardFile::load(f);
    EXPECT_FALSE(b.description().empty());
    bool images = true;
    for (const auto& c : b.chips()) images &= !c.image.empty();
    if (!images) continue;  // the bare chip: its image comes from the command line
    Session s(b);
    s.powerOn();
    s.runFor(millis(20));
    EXPECT_FALSE(s.faulted());
    for (size_t c = 0; c < s.chipCount(); ++c) EXPECT_EQ(s.chip(c).bootState(), Lpc810::BootState::Started);
  }
}

// Every shipped image of the build's manifest runs on a board file: the one the manifest names,
// with the image on one of its chips and every other chip's image built too. (Without its file
// an image would run on a bare chip.)
TEST(BoardFiles, EveryShippedImageHasItsBoardFile) {
  std::ifstream manifest(std::string(LPC_IMAGE_DIR) + "/images.tsv");
  ASSERT_TRUE(manifest) << "no manifest in " << LPC_IMAGE_DIR;
  std::string line;
  unsigned images = 0;
  while (std::getline(manifest, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    for (size_t a = 0, b; a <= line.size(); a = b + 1) {
      b = line.find('\t', a);
      if (b == std::string::npos) b = line.size();
      f.push_back(line.substr(a, b - a));
    }
    ASSERT_GE(f.size(), 5u) << line;
    if (f[1] != "image") continue;
    ++images;
    SCOPED_TRACE(f[0] + " on board " + f[2]);
    ASSERT_NE(f[2], "-");
    const std::string file = boardFile(f[2]);
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
    if (f[2] == f[0]) {
      EXPECT_EQ(boardFileFor(f[4]), file);
    }
    const BoardFile b = BoardFile::load(file);
    const Session::Options o = optionsFor(b, f[4]);
    EXPECT_TRUE(Session(b, o).imagePath(o.images.size() - 1) == f[4]);
  }
  EXPECT_GT(images, 10u);
}

// A bad board file: one line with the file, the line and the name of what is wrong.
TEST(BoardFiles, ABadFileSaysWhereAndWhat) {
  const std::string chip = "[[chips]]\nimage = \"blinkdelay\"\n";        // lines 1-2
  const std::string bus = "[[buses]]\nsda = \"PIO0_0\"\nscl = \"PIO0_1\"\n";  // lines 3-5 after chip
  const std::string led = "[[parts]]\nkind = \"led\"\nname = \"led\"\npin = \"PIO0_2\"\n";  // 3-6 after chip
  struct Case {
    const char* what;
    std::string text;
    std::string says;
  } cases[] = {
      {"a syntax error", chip + "[[parts]\n", "bad.toml:3:"},
      {"an unknown key", "colour = \"red\"\n" + chip, "bad.toml:1: unknown key 'colour' (a board file has description,"},
      {"an unknown key of a chip", chip + "clock = \"12MHz\"\n", "bad.toml:3: chip: unknown key 'clock' (it takes name, image)"},
      {"an unknown part kind", chip + "[[parts]]\nkind = \"lde\"\n", "bad.toml:4: unknown part kind 'lde' (kinds: "},
      {"an unknown pin", chip + "[[parts]]\nkind = \"led\"\npin = \"PIO0_7\"\n",
       "bad.toml:5: unknown pin 'PIO0_7' (an LPC810 has PIO0_0 to PIO0_5)"},
      {"a net that is not there", chip + "[[parts]]\nkind = \"led\"\npin = \"gate\"\n",
       "bad.toml:5: part 'led' (led): pin = 'gate' is neither a pin nor a net"},
      {"an unknown parameter", chip + led + "colour = \"red\"\n",
       "bad.toml:7: part 'led' (led): unknown parameter 'colour' (parameters: active_high; terminals: pin)"},
      {"a parameter out of range",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\nhz = \"-5Hz\"\n",
       "bad.toml:7: part 'sig' (signal-source): hz: -5Hz is outside 0Hz..100MHz"},
      {"a value in the wrong unit",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\nhz = \"5V\"\n",
       "bad.toml:7: part 'sig' (signal-source): hz: '5V' is not in Hz"},
      {"a terminal left unwired", chip + "[[parts]]\nkind = \"led\"\n", "bad.toml:3: part 'led' (led): terminal 'pin' is not wired"},
      {"two push-pull drivers on one net",
       chip + "[[nets]]\nname = \"clock\"\npins = [\"PIO0_4\"]\n"
              "[[parts]]\nkind = \"signal-source\"\nname = \"a\"\nout = \"clock\"\n"
              "[[parts]]\nkind = \"signal-source\"\nname = \"b\"\nout = \"PIO0_4\"\n",
       "bad.toml:10: net 'clock' has two push-pull drivers: part 'a' (out) and part 'b' (out)"},
      {"a push-pull output on a bus line",
       chip + bus + "[[parts]]\nkind = \"signal-source\"\nname = \"a\"\nout = \"PIO0_0\"\n",
       "bad.toml:6: part 'a' (out) drives the I2C line i2c.SDA push-pull"},
      {"a pin in a net and on a bus", chip + "[[nets]]\nname = \"x\"\npins = [\"PIO0_0\"]\n" + bus,
       "bad.toml:7: PIO0_0 is in net 'x' already"},
      {"an unknown chip", chip + "[[parts]]\nkind = \"led\"\npin = \"node.PIO0_2\"\n",
       "bad.toml:5: unknown chip 'node' in 'node.PIO0_2' (the board's chips: lpc810)"},
      {"a pin without its chip on a board of two",
       chip + "[[chips]]\nname = \"node\"\n[[parts]]\nkind = \"led\"\npin = \"PIO0_2\"\n",
       "bad.toml:7: 'PIO0_2' names no chip, and this board has several (write lpc810.PIO0_2)"},
      {"a name used twice", chip + led + "[[parts]]\nkind = \"led\"\nname = \"led\"\npin = \"PIO0_3\"\n",
       "bad.toml:9: the name 'led' is taken already, by the part at line 5"},
      {"a bus named as a chip", chip + "[[buses]]\nname = \"lpc810\"\nsda = \"PIO0_0\"\nscl = \"PIO0_1\"\n",
       "bad.toml:4: the name 'lpc810' is taken already, by the chip at line 1"},
      {"a bus part with no bus", chip + "[[parts]]\nkind = \"aqm0802a\"\n",
       "bad.toml:3: part 'aqm0802a' (aqm0802a) sits on a bus: name it"},
      {"a setting of a part that is not there", chip + "[[settings]]\nname = \"x\"\nsets = \"sonar.distance\"\n",
       "bad.toml:5: unknown part 'sonar' in 'sonar.distance'"},
      {"a setting's range beyond its parameter's",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n"
              "[[settings]]\nname = \"freq\"\nsets = \"sig.hz\"\nmin = \"-1Hz\"\n",
       "bad.toml:10: setting 'freq': freq: -1Hz is outside 0Hz..100MHz"},
      {"an event out of its setting's range",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n"
              "[[settings]]\nname = \"freq\"\nsets = \"sig.hz\"\nmax = \"10kHz\"\n"
              "[[events]]\nat = \"1s\"\nfreq = \"20kHz\"\n",
       "bad.toml:13: freq: 20kHz is outside 0Hz..10kHz"},
      {"an event changing what cannot change while running",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n[[events]]\nat = \"1s\"\nsig.duty = 0.2\n",
       "bad.toml:9: sig.duty cannot change while the board runs"},
      {"an event with an unknown setting", chip + led + "[[events]]\nat = \"1s\"\nbrightness = \"50%\"\n",
       "bad.toml:9: board 'bad' has no setting 'brightness'"},
      {"an action the part does not have", chip + led + "[[events]]\nat = \"1s\"\npress = \"led\"\n",
       "bad.toml:9: part 'led' (led) has no action 'press'"},
      {"an event without its time", chip + led + "[[events]]\nunplug = \"lpc810\"\n", "bad.toml:7: an event needs its time"},
      {"a setting whose min is above its max",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n"
              "[[settings]]\nname = \"freq\"\nsets = \"sig.hz\"\nmin = \"5kHz\"\nmax = \"1kHz\"\n",
       "bad.toml:7: setting 'freq': min 5kHz is above max 1kHz"},
      {"a setting's default outside its own range",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n"
              "[[settings]]\nname = \"freq\"\nsets = \"sig.hz\"\nmax = \"10kHz\"\ndefault = \"20kHz\"\n",
       "bad.toml:11: setting 'freq': freq: 20kHz is outside 0Hz..10kHz"},
      {"a setting over parameters of different units",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n"
              "[[settings]]\nname = \"x\"\nsets = [\"sig.hz\", \"sig.duty\"]\n",
       "bad.toml:9: setting 'x' sets parameters of different kinds or units"},
      {"a setting that sets nothing",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n"
              "[[settings]]\nname = \"freq\"\nsets = []\n",
       "bad.toml:9: setting 'freq' sets nothing"},
      {"a name with a line feed", chip + "[[parts]]\nkind = \"led\"\nname = \"a\\nb\"\npin = \"PIO0_2\"\n",
       "bad.toml:5: 'a\\x0Ab': a name has no '.', '=', space, control or invisible character"},
      // Two names that would look the same in every line printed.
      {"a name with a right-to-left override", chip + "[[parts]]\nkind = \"led\"\nname = \"led\u202E1\"\npin = \"PIO0_2\"\n",
       "bad.toml:5: 'led\\xE2\\x80\\xAE1': a name has no '.', '=', space, control or invisible character (a zero-width or direction mark)"},
      {"a name with a zero-width space", chip + "[[parts]]\nkind = \"led\"\nname = \"le\u200Bd\"\npin = \"PIO0_2\"\n",
       "bad.toml:5: 'le\\xE2\\x80\\x8Bd': a name has no"},
      // Input that would take the reader's stack or the memory: bounded, with a clear line.
      {"a dotted key of 100,000 parts (the TOML library recurses on each)",
       chip + [] {
         std::string k = "a";
         for (int i = 0; i < 100000; ++i) k += ".a";
         return k + " = 1\n";
       }(),
       "bad.toml:3: a dotted key of more than 32 parts"},
      {"a dotted key in an inline table",
       chip + "[[parts]]\nkind = \"led\"\npin = \"PIO0_2\"\nx = { " + [] {
         std::string k = "b";
         for (int i = 0; i < 40; ++i) k += ".b";
         return k;
       }() + " = 1 }\n",
       "bad.toml:6: a dotted key of more than 32 parts"},
      {"more chips than a board can hold", [] {
         std::string t;
         for (int i = 0; i < 100; ++i) t += "[[chips]]\nname = \"c" + std::to_string(i) + "\"\n";
         return t;
       }(),
       "bad.toml:129: more than 64 chips on one board"},
      {"a setting that would shadow an action",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n"
              "[[settings]]\nname = \"unplug\"\nsets = \"sig.hz\"\n",
       "bad.toml:8: setting 'unplug': 'unplug=NAME' is an action already; call the setting something else"},
      {"a setting named as a part's action",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n"
              "[[settings]]\nname = \"press\"\nsets = \"sig.hz\"\n",
       "bad.toml:8: setting 'press': 'press=NAME' is an action already"},
      {"a name that reads as a VCD keyword", chip + "[[chips]]\nname = \"$end\"\n", "bad.toml:4: '$end': a name has no"},
      {"a setting without a name",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n"
              "[[settings]]\nname = \"\"\nsets = \"sig.hz\"\n",
       "bad.toml:8: a setting's name must not be empty"},
      {"a value that is a list",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\nhz = [1]\n",
       "bad.toml:7: hz must be a number, text or true/false"},
      {"a setting's bound that is a table",
       chip + "[[parts]]\nkind = \"signal-source\"\nname = \"sig\"\nout = \"PIO0_4\"\n"
              "[[settings]]\nname = \"freq\"\nsets = \"sig.hz\"\nmax = { a = 1 }\n",
       "bad.toml:10: max must be a number, text or true/false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      BoardFile::parse(c.text, "boards/bad.toml");
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const BoardError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find("boards/" + c.says), std::string::npos) << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << "one line: " << msg;
      EXPECT_EQ(msg.find("bad.toml:"), msg.rfind("bad.toml:")) << "the place once: " << msg;
    }
  }
}

// A user's own board: cyclenode on one chip, a second chip running a reader of the test suite
// on the same bus, a 2 kHz signal into the node. The reader gets the node's counts; unplugged
// at 4.2 s (from the bus and its signal), the node stops answering; plugged in again at 6.2 s,
// it answers again.
TEST(Session, ASecondChipReadsTheCounterNodeOnAUsersOwnBoard) {
  const std::string path = writeBoard("twochips", R"(
description = "cyclenode read by a second chip"

[[chips]]
name = "node"
image = "cyclenode"

[[chips]]
name = "reader"
image = "tests/countreader"

[[buses]]
name = "i2c"
sda = ["node.PIO0_0", "reader.PIO0_0"]
scl = ["node.PIO0_1", "reader.PIO0_1"]

[[parts]]
kind = "signal-source"
name = "signal"
out = "node.PIO0_4"
hz = "2kHz"

[[events]]
at = "4200ms"
unplug = "node"

[[events]]
at = "6200ms"
plug = "node"
)");
  Session s(BoardFile::load(path));
  std::vector<I2cRecord> reads;
  s.bus()->onRecord([&](const I2cRecord& r) {
    if (r.kind == I2cRecord::Kind::Address) reads.push_back(r);
  });
  s.powerOn();
  s.runUntil(seconds(4));
  ASSERT_FALSE(s.faulted());
  EXPECT_EQ(word(s, 1, "reads"), 3u) << "reads at 1.5 s, 2.5 s, 3.5 s";
  EXPECT_EQ(word(s, 1, "errors"), 0u);
  for (uint32_t i = 1; i < 3; ++i) EXPECT_EQ(word(s, 1, "counts", 4 * i), 2000u) << "read " << i;
  s.runUntil(seconds(6));
  EXPECT_EQ(word(s, 1, "reads"), 5u);
  EXPECT_EQ(word(s, 1, "errors"), 2u) << "no answer at 4.5 s and 5.5 s";
  s.runUntil(seconds(9));
  EXPECT_EQ(word(s, 1, "errors"), 2u) << "answered again from 6.5 s";
  // Unplugged, the node lost its signal too: the gate from 6 s to 7 s counted only from 6.2 s.
  EXPECT_NEAR(word(s, 1, "counts", 4 * 6), 1600, 2) << "the read at 7.5 s";
  EXPECT_EQ(word(s, 1, "counts", 4 * 7), 2000u) << "the read at 8.5 s";
  // Every read on the bus came from the reader, for the node's address.
  ASSERT_EQ(reads.size(), 8u);
  for (const I2cRecord& r : reads) EXPECT_EQ(r.byte, 0x24 << 1 | 1);
  EXPECT_FALSE(reads[3].ack);
  EXPECT_TRUE(reads[5].ack);
}

// A setting that changes while the board runs, from the board file's events and from at():
// the node's reader reads 1000 edges a gate, then 3000 once the signal is at 3 kHz.
TEST(Session, ALiveSettingChangesWhatThePartsDoAtItsTime) {
  const std::string file = boardFile("cyclenode");
  std::string text;
  {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string withEvent = text + "\n[[events]]\nat = \"2s\"\nfreq = \"3kHz\"\n";
  for (int viaFile = 0; viaFile < 2; ++viaFile) {
    SCOPED_TRACE(viaFile ? "[[events]] in the file" : "Session::at");
    Session s(BoardFile::parse(viaFile ? withEvent : text, file));
    std::vector<std::string> told;
    s.observe([&](Ticks when, const std::string& what) {
      if (what.rfind("set ", 0) == 0) told.push_back(formatTime(when) + " " + what);
    });
    if (!viaFile) s.at(seconds(2), "freq=3kHz");
    s.powerOn();
    s.runUntil(seconds(5));
    const auto& r = s.part<NodeReader>("reader").readings();
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0].bytes, (std::vector<uint8_t>{0, 0, 0x03, 0xE8})) << "1000 at 1.5 s";
    EXPECT_EQ(r[2].bytes, (std::vector<uint8_t>{0, 0, 0x0B, 0xB8})) << "3000 at 3.5 s";
    EXPECT_DOUBLE_EQ(s.part<SignalSource>("signal").frequency(), 3000);
    EXPECT_EQ(told, (std::vector<std::string>{"2s set freq=3kHz"}));
  }
}

// A setting over several parameters moves them together: its default at the start, --set
// before the run, a change while it runs.
TEST(Session, ASettingOfSeveralTargetsMovesThemAllFromItsDefault) {
  const std::string text =
      "[[chips]]\nimage = \"blinkdelay\"\n"
      "[[parts]]\nkind = \"signal-source\"\nname = \"a\"\nout = \"PIO0_4\"\n"
      "[[parts]]\nkind = \"signal-source\"\nname = \"b\"\nout = \"PIO0_3\"\n"
      "[[settings]]\nname = \"freq\"\nsets = [\"a.hz\", \"b.hz\"]\ndefault = \"2kHz\"\n";
  {
    Session s(BoardFile::parse(text, "two.toml"));
    EXPECT_DOUBLE_EQ(s.part<SignalSource>("a").frequency(), 2000);
    EXPECT_DOUBLE_EQ(s.part<SignalSource>("b").frequency(), 2000);
    s.at(millis(500), "freq=4kHz");
    s.powerOn();
    s.runUntil(seconds(1));
    EXPECT_DOUBLE_EQ(s.part<SignalSource>("a").frequency(), 4000);
    EXPECT_DOUBLE_EQ(s.part<SignalSource>("b").frequency(), 4000);
  }
  Session::Options o;
  o.settings = {"freq=3kHz"};
  Session s(BoardFile::parse(text, "two.toml"), o);
  EXPECT_DOUBLE_EQ(s.part<SignalSource>("a").frequency(), 3000);
  EXPECT_DOUBLE_EQ(s.part<SignalSource>("b").frequency(), 3000);
}

TEST(Session, SettingsAndChangesAreCheckedBeforeTheRun) {
  const BoardFile b = BoardFile::load(boardFile("sonarnode"));
  struct Case {
    std::vector<std::string> set;
    std::string at;
    std::string says;
  } cases[] = {
      {{"distance=-5mm"}, "", "distance: -5mm is outside 0mm..1km"},
      {{"colour=red"}, "", "board 'sonarnode' has no setting 'colour' (it takes distance, speed;"},
      {{"sonar.range=9m"}, "", ""},                              // any parameter before the run
      {{}, "sonar.range=1m", "sonar.range cannot change while the board runs"},
      {{}, "reader.bytes=3", "cannot change while the board runs"},
      {{}, "unplug=sonar", "part 'sonar' (ultrasonic) has no action 'unplug'"},
      {{}, "distance=2m", ""},
      {{}, "unplug=lpc810", ""},  // a chip can always be taken off the board
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set.empty() ? c.at : c.set[0]);
    try {
      Session::Options o;
      o.settings = c.set;
      Session s(b, o);
      if (!c.at.empty()) s.at(seconds(1), c.at);
      EXPECT_EQ(c.says, "") << "accepted";
    } catch (const BoardError& e) {
      EXPECT_NE(c.says, "") << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Transfers of one's own wait for the bus and for the one before; an I2C device unplugged
// stops answering its address and answers again once plugged in.
TEST(Session, ScriptedTransfersAndAnUnpluggedDevice) {
  Session s(BoardFile::parse(R"(
[[chips]]
image = "tests/clockprobe"
[[buses]]
sda = "PIO0_0"
scl = "PIO0_1"
[[parts]]
kind = "i2c-target"
name = "eeprom"
address = 0x50
data = "C1 C2"
[[events]]
at = "2ms"
unplug = "eeprom"
[[events]]
at = "4ms"
plug = "eeprom"
)",
                             "unplug.toml"));
  s.powerOn();
  EXPECT_THROW(s.at(millis(1), "eeprom.data=C1 ZZ"), BoardError) << "refused when given";
  I2cScript& you = s.transfer(millis(1), I2cTransfer::readFrom(0x50, 2));
  s.transfer(millis(1), I2cTransfer::writeTo(0x50, {0x07}));  // waits for the read
  s.transfer(millis(3), I2cTransfer::readFrom(0x50, 1));
  s.transfer(millis(5), I2cTransfer::readFrom(0x50, 2));
  s.runUntil(millis(6));
  ASSERT_EQ(you.done().size(), 4u);
  EXPECT_EQ(you.done()[0].outcome.data, (std::vector<uint8_t>{0xC1, 0xC2}));
  EXPECT_TRUE(you.done()[1].outcome.ok());
  EXPECT_GE(you.done()[1].outcome.started, you.done()[0].outcome.finished);
  EXPECT_FALSE(you.done()[2].outcome.ok()) << "unplugged: no ACK";
  EXPECT_EQ(you.done()[2].outcome.addressAcks, std::vector<bool>{false});
  EXPECT_EQ(you.done()[3].outcome.data, (std::vector<uint8_t>{0xC1, 0xC2}));
  EXPECT_EQ(s.part<I2cTarget>("eeprom").allWritten(), std::vector<uint8_t>{0x07});
}

TEST(Session, ATransactionWithoutAStopIsToldInPiecesAsItComes) {
  Session s(BoardFile::parse(R"(
[[chips]]
image = "tests/clockprobe"
[[buses]]
sda = "PIO0_0"
scl = "PIO0_1"
[[parts]]
kind = "i2c-target"
name = "target"
address = 0x50
)",
                             "long.toml"));
  std::vector<std::pair<Ticks, std::string>> lines;
  s.observe([&](Ticks when, const std::string& what) {
    if (what.rfind("i2c: ", 0) == 0) lines.push_back({when, what.substr(5)});
  });
  s.powerOn();
  // 600 bytes in one write, then a probe: 603 records and 3.
  std::vector<uint8_t> bytes(600);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  s.transfer(millis(1), I2cTransfer::writeTo(0x50, bytes));
  s.transfer(millis(80), I2cTransfer::probe(0x50));
  s.runUntil(millis(90));
  ASSERT_EQ(lines.size(), 4u);
  std::string whole = "S 50+W A";
  for (uint8_t b : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " %02X A", b);
    whole += hex;
  }
  EXPECT_EQ(lines[0].second + " " + lines[1].second + " " + lines[2].second, whole + " P");
  EXPECT_EQ(lines[0].second.substr(0, 16), "S 50+W A 00 A 01");
  EXPECT_EQ(lines[1].second.substr(0, 4), "FE A") << "the 255th byte starts the second piece";
  EXPECT_LT(lines[0].first, lines[1].first);
  EXPECT_LT(lines[1].first, lines[2].first);
  EXPECT_LT(lines[2].first, millis(80)) << "each piece told as it came";
  EXPECT_EQ(lines[3].second, "S 50+W A P");
}

}  // namespace
}  // namespace lpcsim
