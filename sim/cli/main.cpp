// lpcsim: runs LPC810 firmware images on simulated boards and shows what happens at the pins
// and on the parts, as a person on the bench would see it. Options and printing only: the board
// and its run are a Session.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "base/time.h"
#include "board/boardfile.h"
#include "board/boards.h"
#include "board/i2cscript.h"
#include "board/registry.h"
#include "board/session.h"
#include "chip/lpc810.h"
#include "parts/aqm0802a.h"
#include "parts/i2cmaster.h"
#include "parts/terminal.h"
#include "proto/i2cbus.h"
#include "tools/gdbserver.h"
#include "tools/picture.h"
#include "tools/uartpty.h"
#include "tools/pinlog.h"
#include "tools/vcd.h"

using namespace lpcsim;

namespace {

// These values are also spelled out in kFooter, which the user reads as the contract for scripts,
// so a change here needs the same change there.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;
constexpr int kExitNoStart = 2;
constexpr int kExitFault = 3;
constexpr int kExitLockup = 4;
constexpr int kExitSoftware = 70;
constexpr int kExitOutput = 74;

const char* kAbout =
    "Runs LPC810 firmware images, unmodified, on simulated chips wired to the parts of their\n"
    "board, and prints what happens: each change of a pin with its time (fast toggling summed up\n"
    "in one line per busy stretch) and what the parts show.";

const char* kFooter =
    "Boards are TOML files: boards/<image>.toml for each image of this project (picked by the\n"
    "image's name; without one the image runs on a bare chip, and lpcsim says so), or a file of\n"
    "your own with --board FILE.toml, naming its chips and their images, parts, nets, buses and\n"
    "settings. 'lpcsim boards' lists the boards and their settings, 'lpcsim boards --kinds' the\n"
    "part kinds a board file may use.\n"
    "\n"
    "Times are simulated time from power-on, with a unit: 500ms, 3s, 181s, 2min, 40us. The\n"
    "simulated chip starts in its boot ROM, which checks the vector checksum and starts the image.\n"
    "\n"
    "exit status: 0 the run ended after TIME; 2 an image did not start (no valid vector\n"
    "checksum); 3 a core took a HardFault (a fault report is printed); 4 a core locked up;\n"
    "64 bad usage or input: an option, value, setting or time out of range, a bad board file,\n"
    "an image that cannot be read or does not fit the chip, an output file that cannot be made;\n"
    "70 an error inside lpcsim; 74 an output could not be written while running (its path and\n"
    "the reason are printed). Every error is one line on standard error.\n";

// A message as one line: control characters in what a user gave (a line feed in a value) are
// shown escaped instead of breaking it.
std::string oneLine(const std::string& text) {
  std::string out;
  // Taken as unsigned char so that bytes from 0x80 up compare as large values, not negative ones:
  // UTF-8 text passes through unchanged and is not mistaken for control characters.
  for (unsigned char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      // An escape such as \x1B takes four characters and the terminating null, which fits the
      // eight bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One line of output held back until print() in runBoard() can place it in time order; `when` is
// the sort key and the printed stamp.
struct Line {
  Ticks when;
  std::string text;
};

// Right-aligns the time in 12 columns so the texts line up; a longer time is left whole and pushes
// its text to the right.
std::string stamp(Ticks t) {
  std::string s = formatTime(t);
  if (s.size() < 12) s.insert(0, 12 - s.size(), ' ');
  return s;
}

// C-style escapes in --keys: \r \n \t \\ \xHH.
bool unescape(const std::string& in, std::string& out, std::string& err) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    // Steps onto the letter after the backslash. The comma expression in these returns stores the
    // reason in err and yields false.
    if (++i >= in.size()) return err = "a lone backslash at the end", false;
    switch (in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // At this point i is on the x, so both digits exist when i + 2 is still inside the string.
        // For \x41 alone, i is 1 and the size 4: 3 < 4 holds and the digits are "41". Checking
        // them first keeps std::stoi from throwing or accepting a sign.
        std::string hex = i + 2 < in.size() ? in.substr(i + 1, 2) : "";
        if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1])))
          return err = "\\x needs two hex digits", false;
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        // Moves to the last digit; the loop's own increment then leaves the escape.
        i += 2;
        break;
      }
      default: return err = std::string("unknown escape \\") + in[i], false;
    }
  }
  return true;
}

// "1500ms write 29 15 2A" or "2s read 29 2": a transfer a person makes on the bus.
bool parsePoke(const std::string& text, Ticks& when, I2cTransfer& t, std::string& err) {
  // The words of the request. Runs of spaces and spaces at either end make no empty words, so the
  // positions below are fixed: time, operation, address, then bytes or a count.
  std::vector<std::string> w;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) w.push_back(text.substr(i, j - i));
    i = j;
  }
  if (w.size() < 3) return err = "write it as 'TIME write ADDR BYTE...' or 'TIME read ADDR COUNT'", false;
  auto t0 = parseTime(w[0]);
  if (!t0) return err = whyNotTime(w[0]), false;
  when = *t0;
  // strtoul alone would accept leading blanks, a sign and trailing text; the check of the first
  // character and of *end rules these out. Eight characters at most keep the value within 32 bits
  // before it is compared with max. A 0x prefix is accepted, so 29 and 0x29 give the same address.
  auto hex = [&](const std::string& s, unsigned max, unsigned& v) {
    char* end = nullptr;
    unsigned long x = std::strtoul(s.c_str(), &end, 16);
    if (s.empty() || s.size() > 8 || !std::isxdigit(static_cast<unsigned char>(s[0])) || *end || x > max) return false;
    v = static_cast<unsigned>(x);
    return true;
  };
  unsigned addr;
  if (!hex(w[2], 0x7F, addr)) return err = "'" + w[2] + "' is not a 7-bit address in hex", false;
  // Three words are enough to get here, so "1s write 29" has no bytes and becomes a probe of the
  // address instead of a write.
  if (w[1] == "write") {
    std::vector<uint8_t> bytes;
    for (size_t k = 3; k < w.size(); ++k) {
      unsigned b;
      if (!hex(w[k], 0xFF, b)) return err = "'" + w[k] + "' is not a byte in hex", false;
      bytes.push_back(static_cast<uint8_t>(b));
    }
    t = bytes.empty() ? I2cTransfer::probe(static_cast<uint8_t>(addr)) : I2cTransfer::writeTo(static_cast<uint8_t>(addr), bytes);
  } else if (w[1] == "read") {
    unsigned n = 0;
    // The count is decimal, unlike the address and the bytes. Limiting it to three digits before
    // std::stoul runs means the conversion cannot overflow and throw; 0 and 256 to 999 are then
    // refused by the range check.
    const bool digits = w.size() == 4 && w[3].size() <= 3 &&
                        std::all_of(w[3].begin(), w[3].end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || (n = static_cast<unsigned>(std::stoul(w[3]))) == 0 || n > 255)
      return err = "read takes a count of 1 to 255", false;
    t = I2cTransfer::readFrom(static_cast<uint8_t>(addr), n);
  } else {
    return err = "'" + w[1] + "' is neither write nor read", false;
  }
  return true;
}

// The keyboard in raw mode for --interactive, restored on the way out.
class Keyboard {
 public:
  Keyboard() {
    // A pipe or file is left as it is, and tty_ stays false. On a keyboard, clearing ICANON
    // delivers keys without waiting for Enter, and VMIN and VTIME of 0 let read() return at once.
    // ISIG is untouched, so Ctrl-C still interrupts the program.
    if (isatty(0) && tcgetattr(0, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      tty_ = tcsetattr(0, TCSANOW, &raw) == 0;
    }
  }
  ~Keyboard() {
    if (tty_) tcsetattr(0, TCSANOW, &saved_);
  }
  // Bytes typed since the last call; false once the input has ended (end of file, or Ctrl-D
  // on a keyboard; from a pipe or file every byte is a key).
  // At most `most` bytes a call: what a pipe holds beyond them waits there (and holds its
  // writer up) rather than in memory.
  bool poll(std::string& got, size_t most) {
    // Both polls use a timeout of 0, so this never holds up the simulation loop that calls it.
    got.clear();
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLNVAL | POLLERR)) && !(p.revents & POLLIN))
      return false;  // no input at all (standard input closed): as at its end
    while (got.size() < most && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
      char buf[64];
      ssize_t n = ::read(0, buf, std::min(sizeof buf, most - got.size()));
      // After poll() has reported input or a hang-up, a read of 0 bytes means the end of the
      // input; a read error is treated in the same way.
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) {
        // Without ICANON the terminal driver no longer turns Ctrl-D into an end of file, so it
        // arrives as byte 4. Bytes read before it are already in got, so a caller has to use got
        // even when the result is false.
        if (buf[i] == 4 && tty_) return false;  // Ctrl-D
        got += buf[i];
      }
    }
    return true;
  }

 private:
  termios saved_{};
  // True once raw mode is really set. It decides whether the destructor restores saved_ and
  // whether byte 4 ends the input.
  bool tty_ = false;
};

double wallSeconds() {
  // The monotonic clock does not jump when the system time is set, which would otherwise stall or
  // rush a run paced by it. The result is useful as a difference between two calls.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A validator for options that take a time.
CLI::Validator timeValidator() {
  // CLI11 takes an empty string from a validator as acceptance and any other text as the error.
  // runBoard() dereferences parseTime() on --for, --keys-at and --key-gap without a test, relying
  // on this check and on defaults that parse.
  return CLI::Validator(
      [](std::string& v) -> std::string {
        return whyNotTime(v);
      },
      "");
}

void listKinds() {
  for (const PartKind& k : PartRegistry::get().kinds()) {
    std::printf("%-16s %s\n", k.name.c_str(), k.what.c_str());
    // The lines under a kind print an empty string in its 16-column name field, which indents them
    // below the description.
    if (k.onBus) std::printf("%-16s   bus = BUS        the I2C bus it sits on\n", "");
    for (const TerminalSpec& t : k.terminals)
      std::printf("%-16s   %-16s %s%s\n", "", (t.name + " = PIN").c_str(), t.what.c_str(),
                  t.optional ? " (may be left out)" : "");
    for (const Param& p : k.params)
      std::printf("%-16s   %-16s %s (%s, default %s%s)\n", "", (p.name + " = ...").c_str(), p.what.c_str(),
                  p.range().c_str(), p.show(p.dflt).c_str(), p.isLive ? ", may change while running" : "");
    for (const auto& [a, what] : k.actions)
      std::printf("%-16s   %-16s %s\n", "", (a + "=NAME").c_str(), what.c_str());
  }
}

int listBoards(bool kinds) {
  if (kinds) {
    listKinds();
    return kExitOk;
  }
  int status = kExitOk;
  // A board file that fails to load is reported and the listing goes on with the next one; the
  // exit status still tells that something was wrong.
  for (const std::string& path : boardFiles()) {
    try {
      BoardFile b = BoardFile::load(path);
      std::printf("%-14s %s\n", b.name().c_str(), b.description().c_str());
      for (const BoardFile::Setting& s : b.settings())
        std::printf("%-14s   --set %s=%s  %s (%s%s)\n", "", s.name.c_str(), s.param.show(s.param.dflt).c_str(),
                    s.what.c_str(), s.param.range().c_str(), s.live ? "; also with --at" : "");
    } catch (const BoardError& e) {
      std::fprintf(stderr, "lpcsim: %s\n", oneLine(e.what()).c_str());
      status = kExitUsage;
    }
  }
  return status;
}

// What the command line gives, filled in by CLI11 and then read by runBoard(). Times stay text
// here, so that defaults and typed values take the same path through parseTime() and messages can
// quote them as given.
struct RunOptions {
  std::vector<std::string> images;
  std::string board, vcd, lcdPng, keys, duration = "1s", keysAt = "500ms", keyGap = "0s";
  bool raw = false, quiet = false, interactive = false;
  std::vector<std::string> settings, pokes;
  // A pair makes CLI11 take two words for each --at, the time and the assignment or action, so
  // neither needs quoting together with the other.
  std::vector<std::pair<std::string, std::string>> at;
  bool uartPty = false;
  bool gdb = false;         // --gdb given (its port in gdbPort, empty for a free one)
  std::string gdbPort, gdbChip;
};

// CLI11 keeps references to the members of o and writes them during parse(), so o has to outlive
// the App's parsing.
void addRunOptions(CLI::App& run, RunOptions& o) {
  run.add_option("images", o.images,
                 "the images to run (.elf): one, on the board named after it, or with --board one per chip "
                 "of the board, in the order the board file lists its chips")
      ->type_name("IMAGE.elf");
  run.add_option("--for", o.duration, "simulated time to run (default 1s)")->check(timeValidator())->type_name("TIME");
  run.add_option("--board", o.board,
                 "the board to run on: a name from 'lpcsim boards' or a board file FILE.toml (default: the "
                 "board named after the image)")
      ->type_name("NAME|FILE.toml");
  run.add_flag("--raw", o.raw,
               "program the flash exactly as the ELF has it; by default the vector checksum (word 7) is "
               "written as a programmer does, without which the boot ROM does not start the image");
  run.add_option("--vcd", o.vcd,
                 "write every pin (PIO0_0..PIO0_5, prefixed with the chip's name on boards with several chips) "
                 "to FILE as a value change dump")
      ->type_name("FILE");
  run.add_flag("--quiet", o.quiet, "print no pin changes and no bus traffic, only what the parts show and the summary");
  run.add_option("--lcd-png", o.lcdPng,
                 "write the LCD's picture (every dot of its 8x2 glyphs) to FILE, a PNG, each time its screen "
                 "changes (boards with an AQM0802A)")
      ->type_name("FILE");
  run.add_option("--set", o.settings,
                 "NAME=VALUE: a setting of the board, what its parts measure or see (--set distance=850mm; "
                 "'lpcsim boards' lists them), or any part's parameter as PART.PARAMETER=VALUE; repeatable")
      ->type_name("NAME=VALUE");
  run.add_option("--at", o.at,
                 "TIME NAME=VALUE: the same while the board runs, at TIME (--at 5s distance=500mm), or an action "
                 "on a part or chip (--at 3s press=switch, --at 2s unplug=node, --at 4s plug=node); repeatable")
      ->type_name("TIME NAME=VALUE");
  run.add_option("--i2c", o.pokes,
                 "'TIME write ADDR BYTE...' or 'TIME read ADDR COUNT': a transfer of your own on the board's I2C "
                 "bus at TIME (hex address and bytes, 7-bit address), e.g. --i2c '1500ms write 29 15' "
                 "--i2c '2s read 29 2' (repeatable; the answer is printed)")
      ->type_name("'TIME OP ADDR ...'");
  run.add_option("--keys", o.keys,
                 "keys the board's terminal sends, one after another at its own pace (9600 8N1); escapes: "
                 "\\r \\n \\t \\\\ \\xHH")
      ->type_name("TEXT");
  run.add_option("--keys-at", o.keysAt, "when the first key is sent (default 500ms, once the image is up)")
      ->check(timeValidator())->type_name("TIME");
  run.add_option("--key-gap", o.keyGap, "time from one key to the next (default: back to back)")
      ->check(timeValidator())->type_name("TIME");
  // As the value may be left out, an empty gdbPort cannot tell "--gdb" from no option at all;
  // main() therefore sets o.gdb from the option's count.
  run.add_option("--gdb", o.gdbPort,
                 "serve GDB's remote protocol on 127.0.0.1:PORT (a free port when none is given; the port is "
                 "printed), one port a chip (PORT, PORT+1, ...), and run the board only while no debugger holds "
                 "it: it starts halted at the reset until gdb-multiarch IMAGE.elf -ex 'target remote :PORT' "
                 "continues it; the run ends when the debuggers detach (or after --for)")
      ->expected(0, 1)->type_name("[PORT]");
  run.add_flag("--uart-pty", o.uartPty,
               "give the chip's serial port to the host as a pseudo-terminal (its path is printed): the board's "
               "terminal, or a USB-serial adapter on PIO0_0 (RXD) and PIO0_4 (TXD), the pins of the boot ROM's "
               "ISP; runs in step with the wall clock, so tools/flash IMAGE.hex /dev/pts/N programs the chip");
  run.add_option("--gdb-chip", o.gdbChip, "with --gdb: serve only the chip of that name (boards with several chips)")
      ->type_name("NAME");
  run.add_flag("--interactive", o.interactive,
               "run in step with the wall clock and send what is typed on the keyboard (or comes through a pipe) "
               "to the terminal; the console text appears as it comes; what is typed before --keys-at waits "
               "for it; at Ctrl-D (or the end of the input) the run goes on until the last key is answered and "
               "the console is quiet, or, with --for, until then");
}

// Returns the usage status so that a check can print and leave in one statement, `return
// fail(...)`. A failure that needs another status prints its message itself.
int fail(const std::string& what) {
  std::fprintf(stderr, "lpcsim: %s\n", oneLine(what).c_str());
  return kExitUsage;
}

// Goes from checks to a built session, then watchers, power-on, the run and the reports. Wrong
// options are refused before power-on, so they cost no simulated run. durationGiven tells a typed
// --for from the default of 1s, which the text in o.duration cannot.
int runBoard(const RunOptions& o, bool durationGiven) {
  std::string keys, err;
  // The run's end, when it has one: an interactive run without --for lasts until the input ends.
  const Ticks duration = *parseTime(o.duration);
  // Plain runs have an end even without --for, namely the default; the three open-ended modes have
  // one if --for was typed. So --gdb alone has no known end, while --gdb --for 2s ends at 2 s.
  const bool endKnown = durationGiven || !(o.interactive || o.uartPty || o.gdb);
  // The end itself counts as too late: with --for 3s an --at 3s is refused, since the run stops
  // there.
  auto pastTheEnd = [&](Ticks when) { return endKnown && when >= duration; };
  const std::string theEnd = "the run ends at " + formatTime(duration) + " (--for)";
  if (!unescape(o.keys, keys, err)) return fail("--keys: " + err);
  if (o.images.empty() && o.board.empty()) return fail("run needs an image (see lpcsim --help)");

  // The board: the one asked for, or the one named after the image.
  std::string file;
  if (!o.board.empty()) {
    file = boardFile(o.board);
    // The overload with an error_code reports a missing or unreadable path as false instead of
    // throwing, so the message below can fit what was typed: a file name or a board name.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
      return fail(std::filesystem::path(o.board).extension() == ".toml"
                      ? o.board + ": cannot open the board file"
                      : "no board '" + o.board + "' (see lpcsim boards)");
  } else {
    // These two checks come before o.images[0] is used to look up a board; the test above has made
    // sure that at least one image is given when --board is not.
    if (o.images.size() > 1) return fail("several images run on a board that names their chips: give it with --board");
    if (o.images[0].empty()) return fail("run: the image's path is empty");
    file = boardFileFor(o.images[0]);
    if (file.empty()) {
      std::fprintf(stderr, "lpcsim: no board for '%s' (no %s); running it on a bare chip\n",
                   oneLine(imageName(o.images[0])).c_str(), oneLine(boardFile(imageName(o.images[0]))).c_str());
      file = boardFile("bare");
    }
  }

  // Declared outside the try block because the rest of the function works on it. Objects declared
  // later that refer to its board, such as the VCD writer and the GDB server, are destroyed before
  // it.
  std::unique_ptr<Session> session;
  size_t mainChip = 0;
  try {
    BoardFile board = BoardFile::load(file);
    Session::Options opts;
    // For a single image optionsFor() supplies the whole image list, and the chip of its last
    // entry becomes the main one: it gets the serial adapter if one is needed, and its summary is
    // printed last. With several images or none, chip 0 stays the main chip.
    if (o.images.size() == 1) {
      opts = optionsFor(board, o.images[0]);
      mainChip = opts.images.size() - 1;
    } else {
      // More images than chips is an error. Fewer is let through, and the session receives the
      // shorter list.
      if (o.images.size() > board.chips().size())
        return fail("board '" + board.name() + "' has " + std::to_string(board.chips().size()) + " chip(s), and " +
                    std::to_string(o.images.size()) + " images are given");
      opts.images = o.images;
      if (!o.images.empty()) opts.firmwareDir = optionsFor(board, o.images[0]).firmwareDir;
    }
    opts.raw = o.raw;
    opts.settings = o.settings;
    session = std::make_unique<Session>(std::move(board), opts);
    for (const auto& [when, what] : o.at) {
      auto t = parseTime(when);
      if (!t) return fail("--at " + when + " " + what + ": " + whyNotTime(when));
      // Caught here and not by the outer handler, so that the message quotes the --at it came
      // from. The time is compared with the end afterwards, so a wrong name or value is reported
      // first.
      try {
        session->at(*t, what);
      } catch (const BoardError& e) {
        return fail("--at " + when + " " + what + ": " + e.what());
      }
      if (pastTheEnd(*t)) return fail("--at " + when + " " + what + ": " + theEnd + ", before it");
    }
    for (const std::string& text : o.pokes) {
      Ticks when = 0;
      I2cTransfer t;
      // Both outputs are filled when parsePoke() succeeds; as with --at, session errors are caught
      // close by to name the option, and the end of the run is checked last.
      if (!parsePoke(text, when, t, err)) return fail("--i2c '" + text + "': " + err);
      try {
        session->transfer(when, t);
      } catch (const BoardError& e) {
        return fail("--i2c '" + text + "': " + e.what());
      }
      if (pastTheEnd(when)) return fail("--i2c '" + text + "': " + theEnd + ", before it");
    }
  } catch (const BoardError& e) {
    return fail(e.what());
  }
  Board& board = session->board();
  // The BoardFile loaded above was moved into the session, so its name and events are read back
  // from there.
  const std::string boardName = session->file().name();
  // The board's own events past the end would silently not happen.
  for (const BoardFile::EventEntry& e : session->file().events())
    if (pastTheEnd(e.at))
      std::fprintf(stderr, "lpcsim: %s: the event at %s does not happen: %s\n", e.place.str().c_str(),
                   formatTime(e.at).c_str(), theEnd.c_str());

  std::string pngError;  // the first picture that could not be written
  if (!o.lcdPng.empty()) {
    // The loop does not stop at a match, so on a board with several LCDs the last one is drawn.
    // For terminals below, the first one found is kept.
    Aqm0802a* lcd = nullptr;
    for (const auto& p : board.parts())
      if (auto* l = dynamic_cast<Aqm0802a*>(p.get())) lcd = l;
    if (!lcd) return fail("board '" + boardName + "' has no LCD for --lcd-png");
    // The callback can fire again during the run and holds a reference to pngError. It keeps the
    // first reason, since later failures are likely to repeat it.
    writePicturesOf(*lcd, o.lcdPng, [&pngError](const std::string& why) {
      if (pngError.empty()) pngError = why;
    });
    // A failure known at this point is bad input and ends with 64. One that comes up during the
    // run is found in pngError at the end and gives 74.
    if (!pngError.empty()) return fail("--lcd-png " + pngError);
  }
  Terminal* terminal = nullptr;
  for (const auto& p : board.parts())
    if (auto* t = dynamic_cast<Terminal*>(p.get()); t && !terminal) terminal = t;
  if ((!keys.empty() || o.interactive) && !terminal) return fail("board '" + boardName + "' has no terminal to type on");
  if ((!keys.empty() || o.interactive) && pastTheEnd(*parseTime(o.keysAt)))
    return fail("--keys-at " + o.keysAt + ": " + theEnd + ", before it");
  // The chips a debugger may attach to, and their ports. A debugger runs the board at its own
  // pace, so the serial port and the keyboard (which keep to the wall clock) are not served.
  if (o.gdb && (o.uartPty || o.interactive))
    return fail(std::string(o.uartPty ? "--uart-pty" : "--interactive") +
                " and --gdb: the debugger runs the board at its own pace, not the wall clock's; give one of them");
  if (!o.gdbChip.empty() && !o.gdb) return fail("--gdb-chip " + o.gdbChip + ": names the chip --gdb serves; give --gdb too");
  std::vector<size_t> served;
  // Stays 0 when --gdb has no number, which asks the server for free ports; a typed 0 is refused
  // below.
  unsigned long port = 0;
  if (o.gdb) {
    for (size_t c = 0; c < session->chipCount(); ++c)
      if (o.gdbChip.empty() || session->chip(c).name() == o.gdbChip) served.push_back(c);
    if (served.empty()) return fail("--gdb-chip: board '" + boardName + "' has no chip '" + o.gdbChip + "'");
    if (!o.gdbPort.empty()) {
      char* end = nullptr;
      // strtoul would also accept a sign or blanks, so the first character must be a digit. The
      // last port of the group has to fit too: 65534 with three chips would reach 65534 + 3 - 1 =
      // 65536 and is refused.
      port = std::strtoul(o.gdbPort.c_str(), &end, 10);
      if (*end || !std::isdigit(static_cast<unsigned char>(o.gdbPort[0])) || port == 0 ||
          port + served.size() - 1 > 65535)
        return fail("--gdb: '" + o.gdbPort + "' is not a port");
    }
  }

  // Code read protection: an image that would lock a real chip is run, with a warning.
  for (size_t c = 0; c < session->chipCount(); ++c) {
    const std::vector<uint8_t>& f = session->flash(c);
    // The protection word occupies bytes 0x2FC to 0x2FF, so a flash image shorter than 0x300 bytes
    // does not contain it.
    if (f.size() < 0x300) continue;
    // Little-endian, as the core reads it: bytes 78 56 34 12 give 0x12345678. Each byte is widened
    // to uint32_t before its shift, so the top one is not shifted into the sign bit of an int.
    uint32_t crp = uint32_t{f[0x2FC]} | uint32_t{f[0x2FD]} << 8 | uint32_t{f[0x2FE]} << 16 | uint32_t{f[0x2FF]} << 24;
    const char* what = crp == 0x12345678   ? "CRP1: no SWD debugging, no ISP reading, ISP writes only in part"
                       : crp == 0x87654321 ? "CRP2: no SWD debugging, the ISP only erases the whole flash"
                       : crp == 0x43218765 ? "CRP3: no SWD debugging and no ISP entry pin, ever: the chip can never be "
                                             "reprogrammed unless the image itself calls the ISP"
                       : crp == 0x4E697370 ? "NO_ISP: the ISP entry pin (PIO0_1) is no longer looked at"
                                           : nullptr;
    if (!what) continue;
    std::fprintf(stderr,
                 "lpcsim: WARNING: %s sets the code read protection word at 0x2FC to 0x%08X.\n"
                 "lpcsim: WARNING: flashed onto a real LPC810 this LOCKS THE CHIP: %s.\n",
                 session->imagePath(c).c_str(), crp, what);
  }

  // Shared by the pin log and the session's observers, which append through sink, and by print(),
  // which removes what it has shown. Lines can arrive out of time order.
  std::vector<Line> lines;
  auto sink = [&lines](Ticks when, const std::string& text) { lines.push_back({when, text}); };
  PinLog pins(sink);
  std::unique_ptr<VcdWriter> vcd;
  if (!o.vcd.empty()) {
    try {
      vcd = std::make_unique<VcdWriter>(o.vcd);
    } catch (const std::exception& e) {
      return fail("--vcd " + std::string(e.what()));
    }
  }
  // Labels and messages carry the chip's name just when there is more than one chip to tell apart.
  const bool several = session->chipCount() > 1;
  for (size_t c = 0; c < session->chipCount(); ++c) {
    Lpc810& ch = session->chip(c);
    for (unsigned p = 0; p < Lpc810::kPins; ++p) {
      std::string label = (several ? ch.name() + "." : "") + "PIO0_" + std::to_string(p);
      Net& n = board.pinNet(ch, p);
      // --quiet affects the printed log alone; the VCD file still gets the pins.
      if (!o.quiet) pins.watch(n, label);
      if (vcd) vcd->watch(n, label);
    }
  }
  session->observe(sink, !o.quiet);
  if (terminal && o.interactive) terminal->setObserver(nullptr);  // characters are shown as they come

  // Replaced by kNever / 2 in the open-ended modes below, unless --for was typed; the main loop
  // and the GDB server both stop at it.
  Ticks until = duration;
  std::printf("lpcsim: %s on board '%s' %s\n",
              o.images.empty() ? session->imagePath(0).c_str() : o.images[0].c_str(), boardName.c_str(),
              endKnown ? ("for " + formatTime(duration)).c_str() : o.interactive ? "until the input ends and is answered" : "until stopped");
  std::unique_ptr<UartPty> pty;
  if (o.uartPty) {
    // A board without a terminal gets a part of its own for the host side, wired to pins 4 and 0
    // of the main chip. The variable terminal stays null in that case, so the console and key
    // handling further down leaves the adapter alone.
    Terminal* adapter = terminal;
    if (!adapter) {
      Lpc810& ch = session->chip(mainChip);
      adapter = &board.add<Terminal>("usb-serial", board.scheduler(), board.pinNet(ch, 4), board.pinNet(ch, 0));
    }
    try {
      pty = std::make_unique<UartPty>(*adapter);
    } catch (const std::exception& e) {
      return fail(std::string("--uart-pty: ") + e.what());
    }
    std::printf("lpcsim: the serial port of chip '%s' is %s\n", session->chip(mainChip).name().c_str(), pty->path().c_str());
    // Standard output is buffered when it goes to a pipe, and a program waiting for the path would
    // not see it until much later without this flush.
    std::fflush(stdout);    if (!durationGiven) until = kNever / 2;  // until interrupted
  }
  // Everything that watches pins or parts is attached by now, so changes at power-on are not
  // missed. The GDB server is made on the powered board.
  session->powerOn();
  if (vcd) vcd->start(board.now());
  std::unique_ptr<GdbServer> gdb;
  if (o.gdb) {
    try {
      gdb = std::make_unique<GdbServer>(*session, served, static_cast<uint16_t>(port));
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    // Asked back from the server because free ports are known after it has opened them. Entry i
    // belongs to the chip served[i].
    std::vector<uint16_t> ports = gdb->ports();
    for (size_t i = 0; i < served.size(); ++i)
      std::printf("lpcsim: gdb server for chip '%s' on 127.0.0.1:%u: gdb-multiarch %s -ex 'target remote :%u'\n",
                  session->chip(served[i]).name().c_str(), ports[i], session->imagePath(served[i]).c_str(), ports[i]);
    std::fflush(stdout);
    if (!durationGiven) until = kNever / 2;  // until the debuggers are done
  }

  // Lines in time order: those the pin log may still precede (a busy stretch's summary comes
  // at its end, stamped with its start) wait for it.
  auto print = [&lines, &pins](bool all) {
    // The stable sort keeps lines with the same time in the order they were reported.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.when < b.when; });
    // Lines stamped before this time can no longer be preceded by a later report. With lines at 2,
    // 4 and 7 ms and a settled time of 5 ms, the first two are printed and removed, and the third
    // waits for a later call; all = true lets everything out.
    const Ticks settled = all ? kNever : pins.settledBefore();
    size_t n = 0;
    for (; n < lines.size() && lines[n].when < settled; ++n)
      std::printf("%s  %s\n", stamp(lines[n].when).c_str(), lines[n].text.c_str());
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n));
    if (n) std::fflush(stdout);
  };

  const Ticks keysAt = *parseTime(o.keysAt), keyGap = *parseTime(o.keyGap);
  // Handed over in full before the run starts; the terminal sends them on its own schedule.
  if (terminal && !keys.empty()) terminal->send(keys, keysAt, keyGap);
  std::unique_ptr<Keyboard> keyboard;
  if (o.interactive) {
    keyboard = std::make_unique<Keyboard>();
    if (!durationGiven) until = kNever / 2;  // until the keyboard says it is done
  }
  // Counts from the first character ever received, not from the start of the terminal's buffer, so
  // it stays valid when old characters are dropped from the front.
  uint64_t shown = 0;  // characters of the terminal shown (its count of all received)
  // Starts as a line feed so that a run that shows no console text gets no extra blank line at the
  // end.
  char lastShown = '\n';
  // Taken after the set-up and power-on, so the time spent on those does not count as wall time
  // the simulation has to catch up with.
  const double wallStart = wallSeconds();
  auto noImage = [&] {
    for (size_t c = 0; c < session->chipCount(); ++c)
      if (session->chip(c).bootState() == Lpc810::BootState::NoValidImage) return true;
    return false;
  };

  if (gdb) {
    // Blocks until the debuggers are done or `until` is reached, calling back so that pin changes
    // keep appearing. The main loop below tests !gdb and is skipped afterwards.
    gdb->serve(until, [&] {
      pins.flush(board.now());
      print(false);
    });
    board.clearStop();
  }
  // Once the input has ended, the run without --for goes on until the terminal has sent every
  // key and the console has been quiet for a while (or, answering on and on, for at most 5 s).
  const Ticks quiet = millis(300), longestAnswer = seconds(5);
  bool inputEnded = false;
  // With the last key sent at 2 s and the last answer at 2.1 s, the run ends at 2.4 s, after 300
  // ms of silence. A console that never falls silent is cut off at 2 + 5 = 7 s. Without a reply,
  // 2.3 s is enough. terminal is not touched before inputEnded is set, which takes --interactive
  // and so a terminal.
  auto answered = [&] {
    if (!inputEnded || durationGiven) return false;
    const Ticks sent = std::max(keysAt, terminal->sendDone());
    const Ticks now = board.now();
    if (now < sent + quiet) return false;
    const auto& rx = terminal->received();
    const Ticks lastRx = rx.empty() ? 0 : rx.back().when;
    return now - std::max(lastRx, sent) >= quiet || now >= sent + longestAnswer;
  };
  // The longest stretch simulated between two looks at the keyboard and the wall clock. With a
  // pseudo-terminal it is 2 ms, so bytes from the host wait less.
  const Ticks step = millis(10);
  while (!gdb && board.now() < until && !board.stopRequested()) {
    // Keys are taken from the input as the line carries them: at most a tenth of a second
    // ahead of it (a pipe that never stops would otherwise fill the memory).
    if (keyboard && terminal->sendDone() <= std::max(board.now(), keysAt) + millis(100)) {
      std::string typed;
      // What was typed is sent before `more` is looked at, because the call that reports the end
      // can still bring the last keys.
      bool more = keyboard->poll(typed, 64);
      // Keys typed before the image is up wait for --keys-at, as --keys do.
      if (!typed.empty()) terminal->send(typed, std::max(board.now(), keysAt), keyGap);
      if (!more) {
        // Destroying it gives the user's terminal its normal mode back at once, while the run may
        // go on, and the null pointer stops further polling.
        keyboard.reset();
        inputEnded = true;
      }
    }
    if (answered()) break;
    if (o.interactive || pty) {
      // Keep simulated time in step with the wall clock, so the console answers as it would.
      double ahead = double(board.now()) / double(kTicksPerSecond) - (wallSeconds() - wallStart);
      // Sleeps off the lead alone: at 2.00 s simulated and 1.99 s of wall time it waits 10 ms. A
      // simulation that has fallen behind is not held up and catches up if the host is fast
      // enough.
      if (ahead > 0) usleep(static_cast<useconds_t>(ahead * 1e6));
    }
    session->runUntil(std::min(until, board.now() + (pty ? millis(2) : step)));
    if (pty) pty->pump(board.now());
    if (o.interactive) {
      const auto& rx = terminal->received();
      // The terminal keeps its latest characters: any it forgot before they were shown are lost.
      shown = std::max(shown, terminal->forgottenCount());
      for (; shown < terminal->receivedCount(); ++shown) {
        // rx holds the characters not yet forgotten, so the absolute number is turned into an
        // index: with 1000 forgotten, character 1003 is rx[3].
        lastShown = Terminal::shown(rx[shown - terminal->forgottenCount()]);
        std::putchar(lastShown);
      }
      std::fflush(stdout);
    }
    // A chip whose image was refused stays in its boot ROM, so running on would show nothing new.
    // With --uart-pty that loop is what the host talks to in order to program the chip, so the run
    // continues.
    if (noImage() && !pty) break;
    pins.flush(board.now());
    print(false);
  }
  if (o.interactive && lastShown != '\n') std::putchar('\n');
  // The last flush closes stretches that are still open, and it has to come before print(true),
  // which empties the list for good.
  pins.flush(board.now(), true);
  if (terminal && !o.interactive && !terminal->currentLine().empty())
    lines.push_back({board.now(), terminal->name() + ": " + terminal->currentLine() + "  (no line end yet)"});
  print(true);
  int status = kExitOk;
  // Notes the status without returning, so that the remaining reports and the summary are still
  // printed. A chip that did not start or that faulted returns its own status further down, which
  // then takes precedence.
  auto outputFailed = [&status](const std::string& why) {
    std::fprintf(stderr, "lpcsim: %s\n", oneLine(why).c_str());
    status = kExitOutput;
  };
  if (vcd) {
    try {
      vcd->finish(board.now());
    } catch (const std::exception& e) {
      outputFailed("--vcd " + std::string(e.what()));
    }
  }
  if (!pngError.empty()) outputFailed("--lcd-png " + pngError);
  // The pointer is null when the session has no such script; an idle one has finished its
  // transfers.
  if (I2cScript* you = session->you(); you && !you->idle())
    std::fprintf(stderr, "lpcsim: the run ended before the transfers given with --i2c were done\n");
  if (terminal && !o.interactive && !keys.empty() && terminal->sendDone() > board.now())
    std::fprintf(stderr, "lpcsim: the run ended before the keys given with --keys were sent (the last at %s)\n",
                 formatTime(terminal->sendDone()).c_str());

  for (size_t c = 0; c < session->chipCount(); ++c) {
    Lpc810& ch = session->chip(c);
    // With a pseudo-terminal or a debugger, a chip may well be in its boot ROM or halted at the
    // reset when the run ends, so that is not reported as a failed start.
    if (ch.bootState() == Lpc810::BootState::Started || pty || gdb) continue;
    // Still in the ROM at the end means the time was too short, which calls for other advice than
    // a refused image. Both cases return at the first chip concerned.
    if (ch.bootState() == Lpc810::BootState::InRom && !board.stopRequested()) {
      std::fprintf(stderr,
                   "lpcsim: %sthe run ended at %s, while the boot ROM was still starting %s; give a longer --for\n",
                   several ? ("chip '" + ch.name() + "': ").c_str() : "", formatTime(board.now()).c_str(),
                   session->imagePath(c).c_str());
      return kExitNoStart;
    }
    // Worked out again from the flash contents, to tell a bad checksum from another cause in the
    // message.
    bool badSum = !vectorChecksumValid(session->flash(c));
    std::fprintf(stderr, "lpcsim: %s%s did not start: %s; the boot ROM waits in its ISP loop\n",
                 several ? ("chip '" + ch.name() + "': ").c_str() : "", session->imagePath(c).c_str(),
                 badSum ? "its vector checksum (word 7) is not valid, so words 0..7 of flash do not sum to 0"
                        : "the boot ROM did not hand over");
    return kExitNoStart;
  }
  if (session->faulted()) {
    // The faults of all chips are printed before returning, and one lockup among them is enough to
    // choose status 4 over 3.
    bool lockup = false;
    for (size_t c = 0; c < session->chipCount(); ++c)
      for (const Cpu::FaultReport& f : session->chip(c).cpu().faults()) {
        std::fprintf(stderr, "lpcsim: %s%s at %s: %s\n  pc 0x%08x  lr 0x%08x  xpsr 0x%08x\n",
                     several ? ("chip '" + session->chip(c).name() + "': ").c_str() : "",
                     f.lockup ? "LOCKUP" : "HardFault", formatTime(f.when).c_str(), f.reason.c_str(), f.pc, f.lr,
                     f.xpsr);
        lockup |= f.lockup;
      }
    return lockup ? kExitLockup : kExitFault;
  }
  // One summary a chip, the chip of the image the board was picked for last.
  std::vector<size_t> order;
  // Collects the other chips in board order; the main chip is appended after the loop.
  for (size_t c = 0; c < session->chipCount(); ++c)
    if (c != mainChip) order.push_back(c);
  order.push_back(mainChip);
  for (size_t c : order) {
    Cpu& cpu = session->chip(c).cpu();
    Ticks asleep = cpu.sleptTicks();
    // A run of zero length would divide by zero, so it is shown as 0 %.
    double sleepPct = board.now() ? 100.0 * double(asleep) / double(board.now()) : 0.0;
    // Stack depth is measured down from this address: a lowest stack pointer of 0x10000380 gives
    // 0x80, or 128 bytes. A value of 0 or one above the top prints 0 instead of wrapping round in
    // the unsigned subtraction.
    uint32_t top = 0x10000400;
    std::printf("lpcsim: %sran %s: %llu instructions, %llu core cycles, core asleep or stalled %.1f%% of the time, "
                "deepest stack %u bytes\n",
                several ? ("chip '" + session->chip(c).name() + "' ").c_str() : "", formatTime(board.now()).c_str(),
                static_cast<unsigned long long>(cpu.instructions()), static_cast<unsigned long long>(cpu.cycles()),
                sleepPct, cpu.lowestSp() && cpu.lowestSp() <= top ? top - cpu.lowestSp() : 0u);
  }
  return status;
}

}  // namespace

// Parses the command line, runs one of the two commands and turns whatever is thrown into a
// message and an exit status, so no exception derived from std::exception leaves a command
// unreported.
int main(int argc, char** argv) {
  CLI::App app(kAbout, "lpcsim");
  app.footer(kFooter);
  // Every error one line: what is wrong, with the option named.
  app.failure_message([](const CLI::App*, const CLI::Error& e) { return "lpcsim: " + oneLine(e.what()) + "\n"; });
  // --help shows every command with every option.
  app.set_help_flag();
  app.set_help_all_flag("-h,--help", "print this help: every command and its options");

  RunOptions ro;
  CLI::App* run = app.add_subcommand("run", "run images on a board and print what happens");
  // A CLI11 subcommand takes over its parent's help flags. The inherited -h has to be removed
  // before the next line can use the same name, as CLI11 throws on a duplicate option; the boards
  // command needs the same.
  run->set_help_all_flag();
  run->set_help_flag("-h,--help", "print the options of run");
  addRunOptions(*run, ro);
  bool kinds = false;
  CLI::App* boards = app.add_subcommand("boards", "list the boards and the settings each takes");
  boards->set_help_all_flag();
  boards->set_help_flag("-h,--help", "print the options of boards");
  boards->add_flag("--kinds", kinds, "list the part kinds a board file may use, with their terminals and parameters");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help as a ParseError too; exit() prints the help or the error and returns 0
    // for the former. CLI11's own error numbers are folded into 64.
    const int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  // Has to follow the parse, which is when the count is known.
  ro.gdb = run->count("--gdb") > 0;
  // Stays in force when no command is named, in which case the full help goes to standard error.
  int status = kExitUsage;
  try {
    if (*boards) status = listBoards(kinds);
    else if (*run) status = runBoard(ro, run->count("--for") > 0);
    else std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stderr);
  } catch (const BoardError& e) {
    status = fail(e.what());
  } catch (const std::runtime_error& e) {  // a part's file that could not be written while running
    // std::runtime_error derives from std::exception, so this handler has to stand before the
    // general one; otherwise an output failure would be reported as an internal error with status
    // 70.
    std::fprintf(stderr, "lpcsim: %s\n", oneLine(e.what()).c_str());
    status = kExitOutput;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lpcsim: internal error: %s\n", oneLine(e.what()).c_str());
    status = kExitSoftware;
  }
  // What was printed reached its reader, or the run says it did not.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // The stream's error flag may stem from an earlier write and errno may be 0 by now; EIO then
    // gives a sensible text instead of "Success".
    std::fprintf(stderr, "lpcsim: cannot write the standard output: %s\n", std::strerror(errno ? errno : EIO));
    // A status that already reports a failure, such as a fault in the firmware, is kept.
    if (status == kExitOk) status = kExitOutput;
  }
  return status;
}
