// lpcsim against what a careless or hostile user gives it: every bad value, time, image or
// output is refused in one line that names it, with exit 64 (bad input) or 74 (an output that
// could not be written), never a crash, a hang, a silent cut or a wrong diagnosis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "background.h"
#include "shell.h"

namespace {

using lpcsim::testing::Simulator;

// lpcsim with `args`, standard output and error together; at most 60 s of wall time (a hang
// shows as a killed run, status 137).
Result lpcsim(const std::string& args) { return shell("timeout -s KILL 60 " + std::string(LPCSIM_PATH) + " " + args + " 2>&1"); }

std::string image(const std::string& name) { return std::string(LPC_IMAGE_DIR) + "/" + name + "/" + name + ".elf"; }

using Where = size_t (*)(const std::vector<uint8_t>&);

// A copy of blinkdelay's image with 32-bit words of its headers changed.
std::string patched(const std::string& name, std::vector<std::pair<Where, uint32_t>> changes) {
  std::ifstream in(image("blinkdelay"), std::ios::binary);
  std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const auto& [where, value] : changes) {
    const size_t off = where(b);
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(value >> (8 * i));
  }
  const std::string path = ::testing::TempDir() + "hostile_" + name + ".elf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return path;
}
uint32_t u32(const std::vector<uint8_t>& b, size_t o) {
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
size_t phentsize(const std::vector<uint8_t>&) { return 42; }  // e_phentsize, e_phnum follows
size_t firstSegmentSizes(const std::vector<uint8_t>& b) { return u32(b, 28) + 16; }  // p_filesz, p_memsz
size_t symtabLink(const std::vector<uint8_t>& b) {
  const size_t shoff = u32(b, 32), n = b[48] | b[49] << 8, size = b[46] | b[46 + 1] << 8;
  for (size_t i = 1; i < n; ++i)
    if (u32(b, shoff + i * size + 4) == 2) return shoff + i * size + 24;  // SHT_SYMTAB's sh_link
  return 0;
}

TEST(Hostile, BadInputIsRefusedInOneLineNamingItWithExit64) {
  const std::string dir = ::testing::TempDir() + "hostile_dir.elf";
  std::filesystem::create_directories(dir);
  const std::string endless = patched("endless", {{phentsize, 0xFFFF0000}});  // entry size 0, 65,535 entries
  const std::string big = patched("big", {{firstSegmentSizes, 0x2000},
                                          {[](const std::vector<uint8_t>& b) { return firstSegmentSizes(b) + 4; }, 0x2000}});
  const std::string badSyms = patched("badsyms", {{symtabLink, 999}});
  const std::string cyclenode = "run " + image("cyclenode") + " --for 1s ";
  const std::string sonarnode = "run " + image("sonarnode") + " --for 1s ";
  const std::string dampnode = "run " + image("dampnode") + " --for 1s ";
  const std::string serialdemo = "run " + image("serialdemo") + " --for 1s ";
  // A full disk behind a link: a write that fails must leave the path as it was (libpng's own
  // writer removes the file, and as root would remove /dev/full itself).
  const std::string fullLink = ::testing::TempDir() + "hostile_full.png";
  std::filesystem::remove(fullLink);
  std::filesystem::create_symlink("/dev/full", fullLink);
  const std::string setsNothing = ::testing::TempDir() + "hostile_sets_nothing.toml";
  std::ofstream(setsNothing) << "[[parts]]\nkind = \"signal-source\"\nname = \"s\"\nout = \"PIO0_2\"\n"
                                "[[settings]]\nname = \"f\"\nsets = []\n";
  // A board file far larger than any board: refused before it is parsed (5 GB of it once ran
  // out of memory).
  const std::string huge = ::testing::TempDir() + "hostile_huge.toml";
  std::ofstream(huge) << std::string(5 << 20, '\n');
  struct Case {
    std::string args, says;
  } cases[] = {
      // Numbers that do not fit their field, or are no numbers.
      {sonarnode + "--i2c '50ms read 29 99999999999999999999'", "--i2c '50ms read 29 99999999999999999999': read takes a count of 1 to 255"},
      {sonarnode + "--i2c '50ms read 29x 2'", "'29x' is not a 7-bit address in hex"},
      {sonarnode + "--i2c '50ms write 29 1FF'", "'1FF' is not a byte in hex"},
      {cyclenode + "--set freq=nan", "--set freq=nan: freq: 'nan' is not a number"},
      {cyclenode + "--set freq=inf", "'inf' is not a number"},
      {cyclenode + "--set freq=1kHzz", "freq: '1kHzz' is not in Hz"},
      {cyclenode + "--set freq=2kHz,", "is not in Hz"},
      {cyclenode + "--set freq=1GHz", "freq: 1GHz is outside 0Hz..100MHz"},
      {cyclenode + "--set reader.address=99999999999999999999", "address: 99999999999999999999 is outside"},
      {cyclenode + "--set reader.address=0x24junk", "'0x24junk' is not a whole number"},
      {cyclenode + "--set freq=0x10", "freq: '0x10' is not a number"},
      {cyclenode + "--set 'freq= 5'", "freq: ' 5' is not a number"},
      {cyclenode + "--set \"freq=$(printf '5\\nHz')\"", "freq: '5\\nHz' is not in Hz"},  // a line feed shown, not sent
      {cyclenode + "--set reader.labels=-1", "--set reader.labels=-1: labels: '-1' is not VALUE=WORDS"},
      {cyclenode + "--set 'reader.labels=1=one;x=two'", "labels: 'x=two' is not VALUE=WORDS"},
      {"run " + image("throbnode") + " --set bpm=nan", "bpm: 'nan' is not a number"},
      {"run " + image("throbnode") + " --set bpm=1e400", "bpm: '1e400' is not a number"},
      // Values each in range that the part's model cannot represent together.
      {cyclenode + "--set signal.duty=0.001 --set freq=100MHz",
       "hz: 100MHz at duty 0.001 gives a high time of 10ps, shorter than the board's time step"},
      {cyclenode + "--set signal.duty=0.001 --at 500ms freq=100MHz", "--at 500ms freq=100MHz: part 'signal': hz: 100MHz"},
      {dampnode + "--set c55=1pF --set r0=1ohm --set r1=1ohm --set r2=1ohm", "a CMOS 555 runs up to 2MHz"},
      // Values so small that what they make lies beyond the longest run.
      {cyclenode + "--set freq=1e-300", "hz: 1e-288pHz has a period longer than the longest run (10000000000s)"},
      {cyclenode + "--at 500ms freq=1e-11", "--at 500ms freq=1e-11: part 'signal': hz: 10pHz has a period longer"},
      {"run " + image("throbnode") + " --set bpm=1e-300", "bpm: 1e-300bpm beats less often than the longest run"},
      // Times: junk, overflow, past the run's end.
      {cyclenode + "--for 1sjunk", "--for: '1sjunk' is not a time"},
      {cyclenode + "--for 99999999999999999999s", "'99999999999999999999s' is longer than the simulator can run"},
      {cyclenode + "--for 100000000000s", "'100000000000s' is longer than the simulator can run"},
      {cyclenode + "--for 1000000000000000min", "is longer than the simulator can run"},
      {cyclenode + "--keys-at 1e3s", "--keys-at: '1e3s' is not a time"},
      {cyclenode + "--at 2s freq=2kHz", "--at 2s freq=2kHz: the run ends at 1s (--for), before it"},
      {cyclenode + "--at 99999999999999999999s freq=2kHz", "is longer than the simulator can run"},
      {sonarnode + "--i2c '1s read 29 2'", "--i2c '1s read 29 2': the run ends at 1s (--for), before it"},
      {serialdemo + "--keys abc --keys-at 2s", "--keys-at 2s: the run ends at 1s (--for), before it"},
      {serialdemo + "--interactive --keys-at 2s </dev/null", "--keys-at 2s: the run ends at 1s (--for), before it"},
      // Images a programmer would not write into the chip, or that are no files.
      {"run --board bare " + dir, dir + ": is a directory, not an image"},
      {"run --board bare " + endless, endless + ": malformed ELF: program header entries of 0 bytes"},
      {"run --board bare " + big, big + ": malformed ELF: segment 0 (8192 bytes at 0x00000000) does not fit the chip"},
      {"run --board bare " + badSyms, badSyms + ": malformed ELF: the symbol table (section "},
      {"run ''", "lpcsim: run: the image's path is empty"},
      {"run " + image("blinkdelay") + " --gdb abc", "--gdb: 'abc' is not a port"},
      // Numbers whose sums would wrap: ports past 65535, keys past the longest run.
      {"run " + image("blinkdelay") + " --gdb 18446744073709551614", "--gdb: '18446744073709551614' is not a port (1 to 65535)"},
      {"run " + image("sonarpanel") + " --gdb 65535", "--gdb 65535: the 2 chips take ports 65535 to 65536, past 65535"},
      {serialdemo + "--keys abcdefgh --key-gap 9999999999s", "--keys: 8 keys 9999999999s apart from 500ms go past the longest run"},
      // The serial port's options that only go with it.
      {"run " + image("serialdemo") + " --uart-pty-wait", "--uart-pty-wait: waits for the host to open the port --uart-pty gives; give --uart-pty too"},
      {"run " + image("serialdemo") + " --isp-on-sync", "--isp-on-sync: watches the port --uart-pty gives; give --uart-pty too"},
      {"run " + image("blinkdelay") + " --gdb-chip lpc810", "--gdb-chip lpc810: names the chip --gdb serves; give --gdb too"},
      {"run --board " + huge + " " + image("blinkdelay"), huge + ": the board file is larger than 4 MB"},
      // Board files that say nothing where they should.
      {"run --board " + setsNothing + " " + image("blinkdelay"), setsNothing + ":7: setting 'f' sets nothing"},
      // Outputs that cannot be made.
      {"run " + image("blinkdelay") + " --vcd /nonexistent/dir/x.vcd", "--vcd /nonexistent/dir/x.vcd: cannot write: No such file or directory"},
      {"run " + image("paneldemo") + " --lcd-png /nonexistent/dir/x.png", "--lcd-png /nonexistent/dir/x.png: cannot write: No such file or directory"},
      {"run " + image("memoconsole") + " --set eeprom=/nonexistent/dir/x.bin", "/nonexistent/dir/x.bin: cannot write: No such file or directory"},
      {"run " + image("memoconsole") + " --set eeprom=" + dir, dir + ": cannot write: Is a directory"},
      {"run " + image("paneldemo") + " --lcd-png " + fullLink, "--lcd-png " + fullLink + ": cannot write: No space left on device"},
  };
  for (const Case& c : cases) {
    const Result r = lpcsim(c.args);
    if (c.args.find(badSyms) != std::string::npos) {
      EXPECT_NE(r.out.find("names section 999 as its strings"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.status, 64) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line: " << c.args << "\n" << r.out;
    EXPECT_EQ(r.out.rfind("lpcsim: ", 0), 0u) << c.args << "\n" << r.out;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(fullLink)) << "the picture's path removed";
}

// An output named as an input or as another output would destroy it: the run is refused before
// anything is written, and every file stays as it was, also when a later check refuses the run.
TEST(Hostile, AnOutputThatWouldOverwriteAnInputOrAnotherOutputIsRefusedAndNothingIsTouched) {
  namespace fs = std::filesystem;
  const std::string dir = ::testing::TempDir() + "hostile_outputs/";
  fs::create_directories(dir);
  const std::string memo = dir + "memo.bin", elf = dir + "blinkdelay.elf", old = dir + "old.vcd";
  const std::string board = dir + "board.toml";
  fs::copy_file(image("blinkdelay"), elf, fs::copy_options::overwrite_existing);
  std::ofstream(memo, std::ios::binary) << std::string(32768, '\x5A');
  std::ofstream(old) << "an older dump\n";
  std::ofstream(board) << "[[parts]]\nkind = \"led\"\npin = \"PIO0_2\"\n";
  auto contents = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  };
  const std::string before[] = {contents(memo), contents(elf), contents(old), contents(board)};
  // A port taken by someone else: the debugger cannot be served.
  Simulator holder("run " + image("blinkdelay") + " --gdb");
  const int busy = holder.port();
  ASSERT_NE(busy, 0) << holder.output();
  struct Case {
    std::string args, says;
  } cases[] = {
      {"run " + image("memoconsole") + " --for 1s --set eeprom=" + memo + " --vcd " + memo,
       "--vcd " + memo + ": is a file of the board's parts (" + memo + "); give the output another name"},
      {"run " + elf + " --board blinkdelay --for 1s --vcd " + elf, "--vcd " + elf + ": is an image of the run"},
      {"run --board " + board + " " + elf + " --for 1s --vcd " + dir + "./board.toml", ": is the board file"},
      {"run " + image("paneldemo") + " --for 1s --vcd " + old + " --lcd-png " + dir + "../hostile_outputs/old.vcd",
       "is the file of --vcd too; give each output its own file"},
      {"run " + elf + " --board blinkdelay --vcd " + old + " --gdb " + std::to_string(busy), "cannot listen on 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    const Result r = lpcsim(c.args);
    EXPECT_EQ(r.status, 64) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    const std::string after[] = {contents(memo), contents(elf), contents(old), contents(board)};
    for (size_t i = 0; i < std::size(before); ++i) EXPECT_EQ(after[i], before[i]) << c.args << ": file " << i << " changed";
  }
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file left behind: " << e.path();
}

TEST(Hostile, AnOutputThatFailsWhileWritingIsAnErrorWithItsPath) {
  const std::string blink = std::string(LPCSIM_PATH) + " run " + image("blinkdelay") + " --for 100ms";
  struct Case {
    std::string command, says;
  } cases[] = {
      {blink + " --vcd /dev/full 2>&1", "lpcsim: --vcd /dev/full: cannot write: No space left on device"},
      {blink + " 2>&1 >/dev/full", "lpcsim: cannot write the standard output: No space left on device"},
      {std::string(LPCSIM_PATH) + " --help 2>&1 >/dev/full", "lpcsim: cannot write the standard output: No space left on device"},
  };
  for (const Case& c : cases) {
    const Result r = shell(c.command);
    EXPECT_EQ(r.status, 74) << c.command << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.command << "\n" << r.out;
  }
}

TEST(Hostile, ARunEndingDuringTheBootSaysSoAndATransferCutShortIsTold) {
  const Result boot = lpcsim("run " + image("blinkdelay") + " --for 5us");
  EXPECT_EQ(boot.status, 2) << boot.out;
  EXPECT_NE(boot.out.find("the run ended at 5us, while the boot ROM was still starting"), std::string::npos) << boot.out;
  EXPECT_EQ(boot.out.find("did not start"), std::string::npos) << "no false blame: " << boot.out;

  // A 200-byte read at 9 bits a byte needs about 18 ms at 100 kHz: started 1 ms before the end.
  const Result cut = lpcsim("run " + image("sonarnode") + " --for 100ms --quiet --i2c '99ms read 29 200'");
  EXPECT_EQ(cut.status, 0) << cut.out;
  EXPECT_NE(cut.out.find("lpcsim: the run ended before the transfers given with --i2c were done"), std::string::npos)
      << cut.out;
  EXPECT_EQ(cut.out.find("you: done"), std::string::npos) << cut.out;

  // Keys 400 ms apart from 500 ms: the third would go at 1.3 s, after the run.
  const Result keys = lpcsim("run " + image("serialdemo") + " --for 1s --quiet --keys abc --key-gap 400ms");
  EXPECT_EQ(keys.status, 0) << keys.out;
  EXPECT_NE(keys.out.find("lpcsim: the run ended before the keys given with --keys were sent (the last at 1.3"),
            std::string::npos)
      << keys.out;
  const Result allKeys = lpcsim("run " + image("serialdemo") + " --for 2s --quiet --keys abc --key-gap 400ms");
  EXPECT_EQ(allKeys.out.find("before the keys"), std::string::npos) << allKeys.out;

  // A chip held in reset at the end after running its image did start: no blame, the hold told.
  const std::string held = ::testing::TempDir() + "hostile_reset_held.toml";
  std::ofstream(held) << "[[parts]]\nkind = \"led\"\npin = \"PIO0_2\"\n"
                         "[[parts]]\nkind = \"push-switch\"\nname = \"rst\"\ncontact = \"PIO0_5\"\nbounce = \"0s\"\n";
  const Result reset = lpcsim("run --board " + held + " " + image("blinkdelay") + " --for 2s --quiet --at 1s keep=rst");
  EXPECT_EQ(reset.status, 0) << reset.out;
  EXPECT_NE(reset.out.find("lpcsim: the run ended with the chip held in reset (its RESET pin low)"), std::string::npos)
      << reset.out;
  EXPECT_EQ(reset.out.find("did not start"), std::string::npos) << reset.out;
  EXPECT_EQ(reset.out.find("still starting"), std::string::npos) << reset.out;
  // Held from the start, it never ran: said so, not as a run too short.
  const Result never = lpcsim("run --board " + held + " " + image("blinkdelay") + " --for 2s --quiet --at 0s keep=rst");
  EXPECT_EQ(never.status, 2) << never.out;
  EXPECT_NE(never.out.find("did not start: the chip's RESET pin was held low"), std::string::npos) << never.out;

  // A board's own event after the run's end does not happen, and the run says so.
  const std::string late = ::testing::TempDir() + "hostile_late_event.toml";
  std::ofstream(late) << "[[parts]]\nkind = \"led\"\npin = \"PIO0_2\"\n[[events]]\nat = \"2s\"\nunplug = \"lpc810\"\n";
  const Result event = lpcsim("run --board " + late + " " + image("blinkdelay") + " --for 1s --quiet");
  EXPECT_EQ(event.status, 0) << event.out;
  EXPECT_NE(event.out.find(late + ":6: the event at 2s does not happen: the run ends at 1s (--for)"), std::string::npos)
      << event.out;
}

}  // namespace

namespace {

// Keys through a pipe, all there at once: they wait for the image (--keys-at), every one is
// answered, and then the run ends by itself, as a session at the keyboard ending with Ctrl-D.
TEST(Hostile, InteractiveInputFromAPipeIsQueuedAnsweredAndEndsTheRun) {
  const std::string run = std::string(LPCSIM_PATH) + " run " + image("serialdemo") + " --quiet --interactive";
  const Result piped = shell("printf 'piped in\\r' | timeout -s KILL 60 " + run + " 2>&1");
  EXPECT_EQ(piped.status, 0) << piped.out;
  EXPECT_NE(piped.out.find("on board 'serialdemo' until the input ends and is answered"), std::string::npos) << piped.out;
  const size_t prompt = piped.out.find("Key in and echo.");
  ASSERT_NE(prompt, std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("piped in", prompt), std::string::npos) << "every key echoed after the prompt: " << piped.out;
  EXPECT_EQ(piped.out.find("did not start"), std::string::npos) << piped.out;
  // The keys took about 9 ms from 500 ms; the run ended soon after the console went quiet.
  const size_t ran = piped.out.find("lpcsim: ran ");
  ASSERT_NE(ran, std::string::npos) << piped.out;
  size_t used = 0;
  const double value = std::stod(piped.out.substr(ran + 12), &used);
  const double seconds = piped.out.compare(ran + 12 + used, 2, "ms") == 0 ? value / 1000 : value;
  EXPECT_GT(seconds, 0.8) << piped.out;
  EXPECT_LT(seconds, 1.5) << piped.out;

  // No input at all: the image still comes up, and nothing is blamed on it.
  const Result empty = shell("timeout -s KILL 60 " + run + " </dev/null 2>&1");
  EXPECT_EQ(empty.status, 0) << empty.out;
  EXPECT_NE(empty.out.find("Key in and echo."), std::string::npos) << empty.out;

  // No standard input at all (closed): as at the end of the input.
  const Result closed = shell("timeout -s KILL 60 " + run + " <&- 2>&1");
  EXPECT_EQ(closed.status, 0) << closed.out;
  EXPECT_NE(closed.out.find("Key in and echo."), std::string::npos) << closed.out;

  // A pipe that never ends nor pauses: keys are taken as the line carries them, and --for ends
  // the run (in memory of 2 GB at most: kept, the keys would fill it within seconds).
  const Result endless = shell("ulimit -v 2000000; yes | timeout -s KILL 60 " + run + " --for 1500ms 2>&1");
  EXPECT_EQ(endless.status, 0) << endless.out.substr(0, 2000);
  EXPECT_NE(endless.out.find("lpcsim: ran 1.5s"), std::string::npos) << endless.out.substr(0, 2000);
  EXPECT_NE(endless.out.find("y\ny\ny\n"), std::string::npos) << "the keys answered: " << endless.out.substr(0, 2000);

  // No key at all: nothing waits for a --keys-at an hour away (in step with the wall clock that
  // would be an hour); the run ends once the console is quiet.
  const Result noKeys = shell("timeout -s KILL 60 " + run + " --keys-at 3600s </dev/null 2>&1");
  EXPECT_EQ(noKeys.status, 0) << noKeys.out;
  EXPECT_NE(noKeys.out.find("Key in and echo."), std::string::npos) << noKeys.out;
  EXPECT_EQ(noKeys.out.find("lpcsim: ran 1h"), std::string::npos) << noKeys.out;

  // With --for the input's end ends only the typing.
  const Result timed = shell("printf x | timeout -s KILL 60 " + run + " --for 1500ms --keys-at 200ms 2>&1");
  EXPECT_EQ(timed.status, 0) << timed.out;
  EXPECT_NE(timed.out.find("on board 'serialdemo' for 1.5s"), std::string::npos) << timed.out;
  EXPECT_NE(timed.out.find("lpcsim: ran 1.5s"), std::string::npos) << timed.out;
}

// Every line of a run comes in time order, the summaries of busy stretches (stamped with their
// start, known only at their end) among the rest.
TEST(Hostile, OutputComesInTimeOrder) {
  const Result r = lpcsim("run " + image("cookclock") + " --for 12s");
  ASSERT_EQ(r.status, 0) << r.out;
  double last = -1;
  int lines = 0, summaries = 0;
  size_t at = 0;
  while ((at = r.out.find('\n', at)) != std::string::npos) {
    const size_t start = ++at;
    if (r.out.compare(start, 7, "lpcsim:") == 0 || start >= r.out.size()) continue;
    size_t used = 0;
    const double t = std::stod(r.out.substr(start), &used);
    const std::string unit = r.out.substr(start + used, 2);
    const double s = t * (unit == "us" ? 1e-6 : unit == "ms" ? 1e-3 : 1.0);
    EXPECT_GE(s, last) << r.out.substr(start, r.out.find('\n', start) - start) << "\n" << r.out;
    last = s;
    ++lines;
    if (r.out.find("toggling until", start) < r.out.find('\n', start)) ++summaries;
  }
  EXPECT_GT(lines, 10) << r.out;
  EXPECT_GE(summaries, 4) << "the display's lines busy past 10 s, summed up twice: " << r.out;
}

}  // namespace
