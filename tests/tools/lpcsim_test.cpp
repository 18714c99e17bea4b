// The lpcsim command as a person uses it: what it prints, what it writes, how it exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include "shell.h"

namespace {

// Runs lpcsim with `args`; `input`, when given, is a shell command whose output is its stdin.
Result lpcsim(const std::string& args, const std::string& input = "") {
  // Error output joins standard output, so `r.out` holds refusals and run reports alike. The
  // redirection belongs to lpcsim alone, even when a pipe is put in front of it below.
  std::string cmd = std::string(LPCSIM_PATH) + " " + args + " 2>&1";
  // The parentheses make a list such as `sleep 0.2; printf typed` feed the pipe as a whole.
  // Without them the sleep would finish before lpcsim even started. The shell gives a pipeline the
  // status of its last command, so `status` is still lpcsim's.
  if (!input.empty()) cmd = "(" + input + ") | " + cmd;
  return shell(cmd);
}

// Directory and file share the name: image("blinkdelay") ends in blinkdelay/blinkdelay.elf.
std::string image(const std::string& name) { return std::string(LPC_IMAGE_DIR) + "/" + name + "/" + name + ".elf"; }
// The same layout under a second root, for the images that the tests use as probes, such as
// faultprobe and lockupprobe.
std::string testImage(const std::string& name) {
  return std::string(LPC_TEST_IMAGE_DIR) + "/" + name + "/" + name + ".elf";
}

TEST(Lpcsim, RunsAnImageAndPrintsEachPinChangeWithItsTime) {
  // 1200 ms leaves room for the toggle at the start and the ones near 500 ms and 1 s.
  Result r = lpcsim("run " + image("blinkdelay") + " --for 1200ms");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("on board 'blinkdelay'"), std::string::npos) << r.out;
  // Toggled at once, then every 500 ms (plus the loop's few microseconds).
  EXPECT_NE(r.out.find("PIO0_2 high"), std::string::npos) << r.out;
  // Only the leading digits are matched: later decimals may move with the loop's overhead, but a
  // toggle at 500.2 ms would fail.
  EXPECT_NE(r.out.find("500.1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("led: lit"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ran 1.2s"), std::string::npos) << r.out;
}

TEST(Lpcsim, ShowsTheKitchenTimersDisplayAndSumsUpFastToggling) {
  // Three seconds let the countdown take at least one step, from 3.00 to 2.59, so a changing
  // display is tested and not just its first picture.
  Result r = lpcsim("run " + image("cookclock") + " --for 3s");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("display: shows \"3.00\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("display: shows \"2.59\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PIO0_2 toggling until"), std::string::npos) << r.out;
  // Compact: a few dozen lines, not one per SPI clock edge.
  EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 40) << r.out;
}

TEST(Lpcsim, AnImageWithoutItsVectorChecksumDoesNotStart) {
  // The same image starts in the test above without --raw, so the option alone makes the
  // difference. Status 2 tells an image that did not start from a bad command line, which gives
  // 64.
  Result r = lpcsim("run " + image("blinkdelay") + " --raw --for 100ms");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("did not start"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("checksum"), std::string::npos) << r.out;
  // In a normal run this pin goes high at once, well inside the 100 ms, so its absence shows that
  // the program never got going.
  EXPECT_EQ(r.out.find("PIO0_2 high"), std::string::npos) << "nothing ran: " << r.out;
}

TEST(Lpcsim, HardFaultAndLockupEndTheRunWithAReport) {
  // A fault has its own exit status, 3, and a lockup has 4, so a script can tell them apart
  // without reading the report. The address 0x10000001 is no multiple of 4, which is what makes
  // the word read unaligned.
  Result f = lpcsim("run " + testImage("faultprobe") + " --for 1s");
  EXPECT_EQ(f.status, 3) << f.out;
  EXPECT_NE(f.out.find("HardFault"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("unaligned"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("0x10000001"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("pc 0x"), std::string::npos) << f.out;

  Result l = lpcsim("run " + testImage("lockupprobe") + " --for 1s");
  EXPECT_EQ(l.status, 4) << l.out;
  EXPECT_NE(l.out.find("LOCKUP"), std::string::npos) << l.out;
}

// An access where no register is: told once each way, with its time and pc; with
// --strict-registers the first one is a HardFault that ends the run.
TEST(Lpcsim, AnAccessWhereNoRegisterIsIsToldOnceOrFaultsWhenStrict) {
  Result r = lpcsim("run " + testImage("noregprobe") + " --for 50ms");
  EXPECT_EQ(r.status, 0) << r.out;
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(r.out, "lpc810: pc 0x"), 2u) << r.out;
  EXPECT_EQ(count(r.out, "read 0x40048010: no register there"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "write 0x40048010: no register there"), 1u) << r.out;

  Result s = lpcsim("run " + testImage("noregprobe") + " --for 50ms --strict-registers");
  EXPECT_EQ(s.status, 3) << s.out;
  EXPECT_NE(s.out.find("HardFault"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("bus error: word read at 0x40048010"), std::string::npos) << s.out;
  EXPECT_EQ(count(s.out, "no register there"), 1u) << s.out;
  EXPECT_EQ(count(s.out, "write 0x40048010"), 0u) << s.out;
}

// A part's output wired to a pin the image drives: the fight is told once, with the time and
// both drivers, however often they fight again.
TEST(Lpcsim, TwoOutputsFightingOnANetAreToldOnce) {
  const std::string board = ::testing::TempDir() + "fight.toml";
  std::ofstream(board) << "description = \"a generator on the LED's pin\"\n\n[[chips]]\nimage = \"blinkdelay\"\n\n"
                          "[[parts]]\nkind = \"signal-source\"\nname = \"gen\"\nout = \"PIO0_2\"\n";
  Result r = lpcsim("run --board " + board + " " + image("blinkdelay") + " --for 1200ms");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string told = "net PIO0_2: gen drives high against lpc810.PIO0_2 driving low";
  const size_t at = r.out.find(told);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(told, at + 1), std::string::npos) << "told once: " << r.out;
  EXPECT_EQ(r.out.find("drives low against"), std::string::npos) << r.out;
}

TEST(Lpcsim, WritesEveryPinToAValueChangeDump) {
  std::string path = ::testing::TempDir() + "blinktick.vcd";
  Result r = lpcsim("run " + image("blinktick") + " --for 1100ms --vcd " + path);
  // This must hold before the dump is read: after a failed run the checks below would only report
  // missing text.
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string vcd = ss.str();
  // The blank before the name and the ` $end` after it tie the match to a variable's declaration
  // in the dump's header. All six pins, PIO0_0 to PIO0_5, must be declared, whether or not the
  // image moves them.
  for (int p = 0; p < 6; ++p) EXPECT_NE(vcd.find(" PIO0_" + std::to_string(p) + " $end"), std::string::npos) << p;
  // The timescale sets the unit of the # stamps: at 1 ps, 500.1 ms is written 500100000000, and
  // the check below looks for its first digits.
  EXPECT_NE(vcd.find("$timescale 1ps $end"), std::string::npos);
  // The LED toggles at 500 ms and 1 s after its start: time stamps in picoseconds.
  EXPECT_NE(vcd.find("\n#5001"), std::string::npos) << vcd.substr(0, 2000);
}

// On a board of two chips each pin is its own channel in a waveform tool that flattens scopes
// (sigrok-cli, PulseView): panel.PIO0_4 and node.PIO0_4, never PIO0_4 twice.
TEST(Lpcsim, PinsOfSeveralChipsAreDistinctChannelsInSigrok) {
  const std::string path = ::testing::TempDir() + "sonarpanel.vcd";
  Result r = lpcsim("run " + image("sonarpanel") + " --for 10ms --quiet --vcd " + path);
  ASSERT_EQ(r.status, 0) << r.out;
  Result shown = shell("sigrok-cli -I vcd:downsample=1000 -i " + path + " --show 2>&1");
  ASSERT_EQ(shown.status, 0) << shown.out;
  for (const char* chip : {"panel", "node"})
    for (int p = 0; p < 6; ++p) {
      const std::string channel = std::string("- ") + chip + ".PIO0_" + std::to_string(p) + ": logic";
      EXPECT_NE(shown.out.find(channel), std::string::npos) << channel << "\n" << shown.out;
    }
  EXPECT_EQ(shown.out.find("- PIO0_"), std::string::npos) << shown.out;
}

// Each case pairs a command line with a piece of the message it must bring. A time needs its unit,
// so `--for 3` is refused where `--for 3s` is taken, and a command line with no arguments at all
// gets the usage text, also with status 64.
TEST(Lpcsim, RejectsBadUsageClearly) {
  struct Case {
    std::string args, says;
  } cases[] = {
      {"run " + image("blinkdelay") + " --for 3", "not a time"},
      {"run /nonexistent.elf", "cannot open"},
      {"run " + image("blinkdelay") + " --board nosuch", "no board 'nosuch'"},
      {"frobnicate", "The following argument was not expected: frobnicate"},
      {"run " + image("blinkdelay") + " --bogus", "The following argument was not expected: --bogus"},
      {"run " + image("blinkdelay") + " --for", "--for: 1 required TIME missing"},
      {"run " + image("blinkdelay") + " --at 5s", "--at"},
      {"", "Usage: lpcsim"},
  };
  for (const Case& c : cases) {
    Result r = lpcsim(c.args);
    EXPECT_EQ(r.status, 64) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(Lpcsim, ShowsTheConsoleAndTypesKeysOnTheTerminal) {
  // The doubled backslashes leave `\r\n` as plain characters inside the shell's single quotes, so
  // lpcsim itself turns them into the two control characters. That makes nine keys: seven of text,
  // then CR and LF.
  Result r = lpcsim("run " + image("serialdemo") + " --for 1s --quiet --keys 'Echo me\\r\\n' --keys-at 200ms");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("terminal: shows \"Formatting examples.\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("terminal: shows \"Key in and echo.\""), std::string::npos) << r.out;
  auto echo = r.out.find("terminal: shows \"Echo me\"");
  ASSERT_NE(echo, std::string::npos) << r.out;
  // The echo comes after the keys were sent at 200 ms: 9 frames of about 1 ms each.
  size_t lineStart = r.out.rfind('\n', echo) + 1;
  // The line begins with its time, and stod skips the padding and stops at the unit, which is not
  // checked: the bounds below take it to be milliseconds. Nine frames of about 1 ms from 200 ms
  // end near 209 ms, and 215 leaves some slack.
  double ms = std::stod(r.out.substr(lineStart, echo - lineStart));
  EXPECT_GT(ms, 200.0) << r.out;
  EXPECT_LT(ms, 215.0) << r.out;

  // Both commands are refused with 64: the first because the board has nothing to type on, the
  // second because ZZ cannot follow `\x`.
  Result bad = lpcsim("run " + image("blinkdelay") + " --keys x");
  EXPECT_EQ(bad.status, 64);
  EXPECT_NE(bad.out.find("no terminal"), std::string::npos) << bad.out;
  Result esc = lpcsim("run " + image("serialdemo") + " --keys '\\xZZ'");
  EXPECT_EQ(esc.status, 64);
  EXPECT_NE(esc.out.find("two hex digits"), std::string::npos) << esc.out;
}

// The text reaches the pipe about 200 ms into a 400 ms run. If simulated time ran ahead of the
// wall clock, the run could be over before the sleep ended.
TEST(Lpcsim, InteractiveConsoleEchoesWhatIsTyped) {
  // Typed input arrives on standard input; the run keeps pace with the wall clock.
  Result r = lpcsim("run " + image("serialdemo") + " --for 400ms --quiet --interactive --keys-at 100ms",
                    "sleep 0.2; printf typed");
  EXPECT_EQ(r.status, 0) << r.out;
  auto prompt = r.out.find("Key in and echo.");
  ASSERT_NE(prompt, std::string::npos) << r.out;
  // The search starts at the prompt, so only an echo that follows it counts.
  EXPECT_NE(r.out.find("typed", prompt), std::string::npos) << r.out;
}

TEST(Lpcsim, ANodeAnswersItsReaderAndTransfersOfYourOwn) {
  // At 2 kHz the count for one second is 2000, or 0x7D0, which the reader gets as 00 00 07 D0,
  // high byte first. The write at 2200 ms falls between two of the reader's once-a-second reads.
  Result r = lpcsim("run " + image("cyclenode") + " --for 3s --set freq=2kHz --i2c '2200ms write 24 02'");
  EXPECT_EQ(r.status, 0) << r.out;
  // The board's reader reads the count every second; the bus shows each transaction.
  EXPECT_NE(r.out.find("reader: read 00 00 07 D0"), std::string::npos) << r.out;
  // On the bus, S and P are start and stop, A an acknowledged byte, and N the refusal by which a
  // reader ends its read after the last byte.
  EXPECT_NE(r.out.find("i2c: S 24+R A 00 A 00 A 07 A D0 N P"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("i2c: S 24+W A 02 A P"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("you: done"), std::string::npos) << r.out;

  struct Case {
    std::string args, says;
  } bad[] = {
      {"run " + image("blinkdelay") + " --i2c '1s read 29 2'", "no I2C bus"},
      {"run " + image("cyclenode") + " --i2c '1s frob 29 2'", "neither write nor read"},
      {"run " + image("cyclenode") + " --i2c '1s read 129 2'", "7-bit address"},
      {"run " + image("cyclenode") + " --set freq=loud", "not a number"},
      {"run " + image("cyclenode") + " --set colour=red", "no setting 'colour'"},
  };
  // Addresses are in hex, so 129 is far above 7F, the highest that seven bits hold.
  for (const Case& c : bad) {
    Result b = lpcsim(c.args);
    EXPECT_EQ(b.status, 64) << c.args << "\n" << b.out;
    EXPECT_NE(b.out.find(c.says), std::string::npos) << c.args << "\n" << b.out;
  }
}

TEST(Lpcsim, ShowsTheLcdAsABoxAndWritesItsPicture) {
  std::string png = ::testing::TempDir() + "paneldemo.png";
  // A picture left by an earlier run would satisfy the checks below even if this run wrote none.
  std::remove(png.c_str());
  Result r = lpcsim("run " + image("paneldemo") + " --for 1s --quiet --lcd-png " + png);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("lcd: |AQM0802A|"), std::string::npos) << r.out;
  std::ifstream in(png, std::ios::binary);
  ASSERT_TRUE(in) << "no picture written";
  // Zeroed first, so that a file shorter than eight bytes fails the comparison instead of leaving
  // part of the buffer undefined.
  char sig[8] = {};
  in.read(sig, 8);
  EXPECT_EQ(std::string(sig, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  Result none = lpcsim("run " + image("blinkdelay") + " --lcd-png " + png);
  EXPECT_EQ(none.status, 64);
  EXPECT_NE(none.out.find("no LCD"), std::string::npos) << none.out;
}

TEST(Lpcsim, ASettingChangesAtItsTimeAndAnUnknownOneIsRefused) {
  // No --set is given, so the signal starts at the board's own 1 kHz. The reader must see both
  // rates in one run: 1000 edges (0x3E8) before the change and 3000 (0xBB8) after it.
  Result r = lpcsim("run " + image("cyclenode") + " --for 4s --quiet --at 2s freq=3kHz");
  EXPECT_EQ(r.status, 0) << r.out;
  // The blanks are part of the match: the time stands right-aligned in its column.
  EXPECT_NE(r.out.find("          2s  set freq=3kHz"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("reader: read 00 00 03 E8: 1000 edges"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("reader: read 00 00 0B B8: 3000 edges"), std::string::npos) << r.out;
  struct Case {
    std::string args, says;
  } bad[] = {
      {"--at 2s signal.duty=0.3", "--at 2s signal.duty=0.3: signal.duty cannot change while the board runs"},
      {"--at soon freq=3kHz", "'soon' is not a time"},
      {"--at 2s freq=-3kHz", "freq: -3kHz is outside 0Hz..100MHz"},
      {"--at 2s press=signal", "part 'signal' (signal-source) has no action 'press'"},
  };
  // A change planned for later is checked like any other argument: a setting fixed during a run, a
  // bad time, a value out of range and an action the part lacks all give 64.
  for (const Case& c : bad) {
    Result b = lpcsim("run " + image("cyclenode") + " " + c.args);
    EXPECT_EQ(b.status, 64) << c.args << "\n" << b.out;
    EXPECT_NE(b.out.find(c.says), std::string::npos) << c.args << "\n" << b.out;
  }
}

// A board file of a user's own with two chips, their images given on the command line in the
// order of the file's chips.
TEST(Lpcsim, RunsAUsersBoardOfTwoChips) {
  const std::string path = ::testing::TempDir() + "mybench.toml";
  std::ofstream(path) << R"([[chips]]
name = "node"
[[chips]]
name = "reader"
[[buses]]
sda = ["node.PIO0_0", "reader.PIO0_0"]
scl = ["node.PIO0_1", "reader.PIO0_1"]
[[parts]]
kind = "signal-source"
name = "signal"
out = "node.PIO0_4"
hz = "2kHz"
)";
  // The first image goes to `node` and the second to `reader`. Here a second simulated chip does
  // the reading, and the 2 kHz signal must again come out as 07 D0.
  Result r = lpcsim("run --board " + path + " " + image("cyclenode") + " " + testImage("countreader") + " --for 3s");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("i2c: S 24+R A 00 A 00 A 07 A D0 N P"), std::string::npos) << "the reader's read: " << r.out;
  EXPECT_NE(r.out.find("node.PIO0_2"), std::string::npos) << "pins by chip: " << r.out;
  EXPECT_NE(r.out.find("lpcsim: chip 'node' ran 3s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lpcsim: chip 'reader' ran 3s"), std::string::npos) << r.out;

  // Too many images and too few are both refused, each with its own message: three for two chips,
  // then one, which leaves `reader` without an image.
  Result three = lpcsim("run --board " + path + " " + image("cyclenode") + " " + image("cyclenode") + " " +
                        image("cyclenode"));
  EXPECT_EQ(three.status, 64);
  EXPECT_NE(three.out.find("has 2 chip(s), and 3 images are given"), std::string::npos) << three.out;
  Result none = lpcsim("run --board " + path + " " + image("cyclenode"));
  EXPECT_EQ(none.status, 64);
  EXPECT_NE(none.out.find("mybench.toml:3: chip 'reader' has no image"), std::string::npos) << none.out;
}

TEST(Lpcsim, SaysWhenAnImageHasNoBoardAndListsTheBoardsFromTheirFiles) {
  // Having no board is only worth a remark: the image still runs, and the status is 0.
  Result r = lpcsim("run " + testImage("clockprobe") + " --for 10ms --quiet");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("lpcsim: no board for 'clockprobe'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("running it on a bare chip"), std::string::npos) << r.out;

  Result b = lpcsim("boards");
  EXPECT_EQ(b.status, 0) << b.out;
  // The listing is matched with its column padding, so a change of layout shows up here too.
  EXPECT_NE(b.out.find("cyclenode      the frequency counter:"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("--set freq=1kHz  the signal's frequency into PIO0_4 (0Hz..100MHz; also with --at)"),
            std::string::npos)
      << b.out;
  Result k = lpcsim("boards --kinds");
  EXPECT_EQ(k.status, 0) << k.out;
  EXPECT_NE(k.out.find("signal-source"), std::string::npos) << k.out;
  EXPECT_NE(k.out.find("out = PIN"), std::string::npos) << k.out;
}

TEST(Lpcsim, HelpDocumentsEveryOption) {
  // Asking for help succeeds with 0, while giving no arguments prints the usage with 64.
  Result r = lpcsim("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* opt : {"--for", "--board", "--raw", "--vcd", "--quiet", "--keys", "--keys-at", "--key-gap",
                          "--interactive", "--i2c", "--set", "--at", "--lcd-png", "boards", "--kinds", "exit status"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

// The EEPROM's file: the first run of memoconsole writes its 16 bytes into it; in the second,
// with the device write-protected, what it reads back can only come from the file.
TEST(Lpcsim, AnEepromFileCarriesTheContentsFromOneRunToTheNext) {
  const std::string file = ::testing::TempDir() + "lpcsim_eeprom_test.bin";
  // A file left from before would be loaded by the first run and could hide that it wrote nothing.
  std::remove(file.c_str());
  Result first = lpcsim("run " + image("memoconsole") + " --for 34s --quiet --set eeprom=" + file);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("terminal: shows \"Address:000F, Read:0F\""), std::string::npos) << first.out;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 32768 bytes are the device's 256 Kbit, so the file holds the whole memory and not just the
  // bytes written.
  ASSERT_EQ(bytes.size(), 32768u) << "a whole image of the 24LC256";
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end, leaving it empty. The seventeenth byte, FF, shows that the cell after the last write is
  // still erased.
  EXPECT_EQ(bytes.substr(0, 17), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\xFF", 17));
  Result second = lpcsim("run " + image("memoconsole") + " --for 34s --quiet --set eeprom=" + file + " --set wp=true");
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("terminal: shows \"Address:000F, Read:0F\""), std::string::npos) << second.out;
  // The counter-check: write-protected and without the file, the same address reads FF. So the 0F
  // of the second run did not come from a write that slipped past the protection.
  Result fresh = lpcsim("run " + image("memoconsole") + " --for 34s --quiet --set wp=true");
  EXPECT_NE(fresh.out.find("terminal: shows \"Address:000F, Read:FF\""), std::string::npos) << fresh.out;
  std::remove(file.c_str());
}

// An EEPROM file that another run holds (locked, as every run locks its file) is refused with one
// line before anything runs, and left as it was.
TEST(Lpcsim, AnEepromFileInUseByAnotherRunIsRefusedBeforeTheRun) {
  const std::string file = ::testing::TempDir() + "lpcsim_eeprom_locked_test.bin";
  std::ofstream(file, std::ios::binary) << std::string(32768, '\x5A');
  const int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const Result r = lpcsim("run " + image("memoconsole") + " --for 34s --set eeprom=" + file);
  ::close(fd);
  EXPECT_EQ(r.status, 64) << r.out;
  EXPECT_EQ(r.out.rfind("lpcsim: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(file + ": in use by another run"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line, nothing run: " << r.out;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string(32768, '\x5A')) << "left as it was";
  std::remove(file.c_str());
}

// Polling loops skipped or stepped turn by turn (LPCSIM_NO_POLL_SKIP=1): the same run prints
// the same lines, to the instruction and core cycle of the summary.
TEST(Lpcsim, ARunPrintsTheSameWithPollingLoopsSteppedTurnByTurn) {
  const std::string runs[] = {
      "run " + image("serialdemo") + " --for 700ms --keys 'typed\\r' --keys-at 300ms",
      "run " + image("beamcatcher") + " --for 3s --at 2300ms remote=IEHA:555AF1481B8F --at 2700ms "
          "remote=IEHA:555AF1484A8B",
  };
  for (const std::string& args : runs) {
    SCOPED_TRACE(args);
    Result skipped = lpcsim(args), stepped = shell("LPCSIM_NO_POLL_SKIP=1 " + std::string(LPCSIM_PATH) + " " + args + " 2>&1");
    EXPECT_EQ(skipped.status, 0) << skipped.out;
    EXPECT_EQ(stepped.status, 0) << stepped.out;
    EXPECT_NE(skipped.out.find("instructions"), std::string::npos) << skipped.out;
    EXPECT_EQ(skipped.out, stepped.out);
  }
}

}  // namespace
