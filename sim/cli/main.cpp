// lpcsim: runs LPC810 firmware images on simulated boards and shows what happens at the pins
// and on the parts, as a person on the bench would see it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "board/board.h"
#include "board/boards.h"
#include "board/elf.h"
#include "base/time.h"
#include "chip/lpc810.h"
#include "proto/i2cbus.h"
#include "parts/aqm0802a.h"
#include "parts/i2cmaster.h"
#include "parts/terminal.h"
#include "tools/picture.h"
#include "tools/pinlog.h"
#include "tools/vcd.h"

using namespace lpcsim;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;
constexpr int kExitNoStart = 2;
constexpr int kExitFault = 3;
constexpr int kExitLockup = 4;

const char* kHelp =
    "usage: lpcsim run IMAGE.elf [options]\n"
    "       lpcsim boards\n"
    "       lpcsim --help\n"
    "\n"
    "Runs an LPC810 firmware image, unmodified, on a simulated chip wired to the parts of its\n"
    "board, and prints what happens: each change of a pin with its time (fast toggling summed up\n"
    "in one line per busy stretch) and what the parts show.\n"
    "\n"
    "run options:\n"
    "  --for TIME      simulated time to run, with a unit: 500ms, 3s, 181s, 2min, 40us\n"
    "                  (default 1s)\n"
    "  --board NAME    the board to run on (default: the board named after the image, or\n"
    "                  'bare', a chip alone; see 'lpcsim boards')\n"
    "  --raw           program the flash exactly as the ELF has it; by default the vector\n"
    "                  checksum (word 7) is written as a programmer does, without which the\n"
    "                  boot ROM does not start the image\n"
    "  --vcd FILE      write every pin (PIO0_0..PIO0_5, prefixed with the chip's name on boards\n"
    "                  with several chips) to FILE as a value change dump\n"
    "  --quiet         print no pin changes and no bus traffic, only what the parts show\n"
    "                  and the summary\n"
    "  --lcd-png FILE  write the LCD's picture (every dot of its 8x2 glyphs) to FILE, a PNG,\n"
    "                  each time its screen changes (boards with an AQM0802A)\n"
    "  --i2c 'TIME write ADDR BYTE...' | 'TIME read ADDR COUNT'\n"
    "                  a transfer of your own on the board's I2C bus at TIME (hex address\n"
    "                  and bytes, 7-bit address), e.g. --i2c '1500ms write 29 15'\n"
    "                  --i2c '2s read 29 2' (repeatable; the answer is printed)\n"
    "  --set NAME=VALUE  a setting of the board: what its parts measure or see, e.g.\n"
    "                  --set distance=850mm (repeatable; 'lpcsim boards' lists them)\n"
    "\n"
    "console options (boards with a terminal on the image's UART pins):\n"
    "  --keys TEXT     keys the terminal sends, one after another at its own pace (9600 8N1);\n"
    "                  escapes: \\r \\n \\t \\\\ \\xHH\n"
    "  --keys-at TIME  when the first key is sent (default 500ms, once the image is up)\n"
    "  --key-gap TIME  time from one key to the next (default: back to back)\n"
    "  --interactive   run in step with the wall clock and send what is typed on the\n"
    "                  keyboard; the console text appears as it comes; Ctrl-D (or the end\n"
    "                  of the input) ends the run, or only the typing when --for is given\n"
    "\n"
    "Times are simulated time from power-on. The simulated chip starts in its boot ROM, which\n"
    "checks the vector checksum and starts the image.\n"
    "\n"
    "exit status: 0 the run ended after TIME; 2 the image did not start (no valid vector\n"
    "checksum); 3 the core took a HardFault (a fault report is printed); 4 the core locked up;\n"
    "64 bad usage or an unreadable image.\n";

struct Line {
  Ticks when;
  std::string text;
};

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
    if (++i >= in.size()) return err = "a lone backslash at the end", false;
    switch (in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        std::string hex = i + 2 < in.size() ? in.substr(i + 1, 2) : "";
        if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1])))
          return err = "\\x needs two hex digits", false;
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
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
  if (!t0) return err = "'" + w[0] + "' is not a time", false;
  when = *t0;
  auto hex = [&](const std::string& s, unsigned max, unsigned& v) {
    char* end = nullptr;
    unsigned long x = std::strtoul(s.c_str(), &end, 16);
    if (s.empty() || *end || x > max) return false;
    v = static_cast<unsigned>(x);
    return true;
  };
  unsigned addr;
  if (!hex(w[2], 0x7F, addr)) return err = "'" + w[2] + "' is not a 7-bit address in hex", false;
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
    if (w.size() != 4 || !std::isdigit(static_cast<unsigned char>(w[3][0])) || (n = static_cast<unsigned>(std::stoul(w[3]))) == 0 || n > 255)
      return err = "read takes a count of 1 to 255", false;
    t = I2cTransfer::readFrom(static_cast<uint8_t>(addr), n);
  } else {
    return err = "'" + w[1] + "' is neither write nor read", false;
  }
  return true;
}

I2cBus* findBus(Board& b) {
  for (const auto& p : b.parts())
    if (auto* bus = dynamic_cast<I2cBus*>(p.get())) return bus;
  return nullptr;
}

Terminal* findTerminal(Board& b) {
  for (const auto& p : b.parts())
    if (auto* t = dynamic_cast<Terminal*>(p.get())) return t;
  return nullptr;
}

// The keyboard in raw mode for --interactive, restored on the way out.
class Keyboard {
 public:
  Keyboard() {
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
  // Bytes typed since the last call; false once the input has ended (Ctrl-D or end of file).
  bool poll(std::string& got) {
    got.clear();
    pollfd p{0, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
      char buf[64];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 4) return false;  // Ctrl-D
        got += buf[i];
      }
    }
    return true;
  }

 private:
  termios saved_{};
  bool tty_ = false;
};

double wallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int listBoards() {
  for (const BoardInfo& b : boardList()) {
    std::printf("%-14s %s\n", b.name.c_str(), b.description.c_str());
    for (const BoardSetting& s : b.settings)
      std::printf("%-14s   --set %s=...  %s\n", "", s.name.c_str(), s.description.c_str());
  }
  return kExitOk;
}

int run(int argc, char** argv) {
  std::string image, boardName, vcdPath;
  Ticks duration = seconds(1);
  bool durationGiven = false;
  bool raw = false, quiet = false, interactive = false;
  std::string lcdPng;
  std::string keys;
  BoardSettings settings;
  struct Poke {
    Ticks when;
    I2cTransfer transfer;
  };
  std::vector<Poke> pokes;
  Ticks keysAt = millis(500), keyGap = 0;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* opt) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lpcsim: %s needs a value\n", opt);
        std::exit(kExitUsage);
      }
      return argv[++i];
    };
    if (a == "--for") {
      std::string v = value("--for");
      auto t = parseTime(v);
      if (!t) {
        std::fprintf(stderr, "lpcsim: '%s' is not a time; write it with a unit, e.g. 500ms or 3s\n", v.c_str());
        return kExitUsage;
      }
      duration = *t;
      durationGiven = true;
    } else if (a == "--board") {
      boardName = value("--board");
    } else if (a == "--vcd") {
      vcdPath = value("--vcd");
    } else if (a == "--lcd-png") {
      lcdPng = value("--lcd-png");
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--set") {
      std::string v = value("--set");
      auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "lpcsim: --set takes NAME=VALUE, not '%s'\n", v.c_str());
        return kExitUsage;
      }
      settings[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (a == "--i2c") {
      std::string v = value("--i2c"), err;
      Poke p;
      if (!parsePoke(v, p.when, p.transfer, err)) {
        std::fprintf(stderr, "lpcsim: --i2c '%s': %s\n", v.c_str(), err.c_str());
        return kExitUsage;
      }
      pokes.push_back(p);
    } else if (a == "--interactive") {
      interactive = true;
    } else if (a == "--keys") {
      std::string err;
      if (!unescape(value("--keys"), keys, err)) {
        std::fprintf(stderr, "lpcsim: --keys: %s\n", err.c_str());
        return kExitUsage;
      }
    } else if (a == "--keys-at" || a == "--key-gap") {
      std::string v = value(a.c_str());
      auto t = parseTime(v);
      if (!t) {
        std::fprintf(stderr, "lpcsim: '%s' is not a time; write it with a unit, e.g. 500ms or 3s\n", v.c_str());
        return kExitUsage;
      }
      (a == "--keys-at" ? keysAt : keyGap) = *t;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "lpcsim: unknown option %s (see lpcsim --help)\n", a.c_str());
      return kExitUsage;
    } else if (image.empty()) {
      image = a;
    } else {
      std::fprintf(stderr, "lpcsim: one image at a time (%s and %s)\n", image.c_str(), a.c_str());
      return kExitUsage;
    }
  }
  if (image.empty()) {
    std::fputs("lpcsim: run needs an image (see lpcsim --help)\n", stderr);
    return kExitUsage;
  }

  ElfImage elf;
  try {
    elf = ElfImage::load(image);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lpcsim: %s\n", e.what());
    return kExitUsage;
  }
  std::vector<uint8_t> flash = elf.flashImage(Lpc810::kFlashSize);
  if (flash.empty()) {
    std::fprintf(stderr, "lpcsim: %s has nothing to put in flash\n", image.c_str());
    return kExitUsage;
  }
  if (!raw) writeVectorChecksum(flash);

  if (boardName.empty()) boardName = defaultBoardFor(image);
  std::unique_ptr<Board> board;
  try {
    board = makeBoard(boardName, settings);
  } catch (const BoardSettingError& e) {
    std::fprintf(stderr, "lpcsim: %s\n", e.what());
    return kExitUsage;
  }
  if (!board) {
    std::fprintf(stderr, "lpcsim: no board '%s' (see lpcsim boards)\n", boardName.c_str());
    return kExitUsage;
  }
  Lpc810& chip = board->chip(0);
  chip.program(flash);

  std::vector<Line> lines;
  auto sink = [&lines](Ticks when, const std::string& text) { lines.push_back({when, text}); };
  PinLog pins(sink);
  std::unique_ptr<VcdWriter> vcd;
  if (!vcdPath.empty()) {
    try {
      vcd = std::make_unique<VcdWriter>(vcdPath);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "lpcsim: %s\n", e.what());
      return kExitUsage;
    }
  }
  for (size_t c = 0; c < board->chipCount(); ++c) {
    Lpc810& ch = board->chip(c);
    for (unsigned p = 0; p < Lpc810::kPins; ++p) {
      std::string label = (board->chipCount() > 1 ? ch.name() + "." : "") + "PIO0_" + std::to_string(p);
      Net& n = board->pinNet(ch, p);
      if (!quiet) pins.watch(n, label);
      if (vcd) vcd->watch(n, label);
    }
  }
  for (const auto& part : board->parts())
    part->setObserver([&lines, name = part->name()](Ticks when, const std::string& what) {
      lines.push_back({when, name + ": " + what});
    });
  // The bus: one line per transaction, from its START to its STOP.
  I2cBus* bus = findBus(*board);
  std::vector<I2cRecord> transaction;
  if (bus) {
    bus->setObserver(nullptr);
    bus->setRecording(false);
  }
  if (bus && !quiet) {
    bus->onRecord([&lines, &transaction, name = bus->name()](const I2cRecord& r) {
      if (r.kind == I2cRecord::Kind::Start) transaction.clear();
      transaction.push_back(r);
      if (r.kind == I2cRecord::Kind::Stop) {
        lines.push_back({transaction.front().when, name + ": " + i2cSummary(transaction)});
        transaction.clear();
      }
    });
  }
  if (!pokes.empty() && !bus) {
    std::fprintf(stderr, "lpcsim: board '%s' has no I2C bus for --i2c\n", boardName.c_str());
    return kExitUsage;
  }
  std::sort(pokes.begin(), pokes.end(), [](const Poke& a, const Poke& b) { return a.when < b.when; });
  I2cMaster* you = nullptr;
  size_t nextPoke = 0;
  if (!pokes.empty()) {
    you = &board->add<I2cMaster>("you", *bus);
    you->setRate(100'000);
    you->setObserver([&lines, &you](Ticks when, const std::string& what) {
      const I2cOutcome& o = you->outcome();
      std::string text = "you: " + what;
      if (!o.data.empty()) {
        text += ", read";
        char hex[4];
        for (uint8_t b : o.data) {
          std::snprintf(hex, sizeof hex, " %02X", b);
          text += hex;
        }
      }
      lines.push_back({when, text});
    });
  }
  if (!lcdPng.empty()) {
    Aqm0802a* lcd = nullptr;
    for (const auto& p : board->parts())
      if (auto* l = dynamic_cast<Aqm0802a*>(p.get())) lcd = l;
    if (!lcd) {
      std::fprintf(stderr, "lpcsim: board '%s' has no LCD for --lcd-png\n", boardName.c_str());
      return kExitUsage;
    }
    lcd->setPicturePath(lcdPng);
  }
  for (const auto& p : board->parts())
    if (auto* l = dynamic_cast<Aqm0802a*>(p.get()); l && !l->picturePath().empty())
      writePicturesOf(*l, l->picturePath());
  Terminal* terminal = findTerminal(*board);
  if ((!keys.empty() || interactive) && !terminal) {
    std::fprintf(stderr, "lpcsim: board '%s' has no terminal to type on\n", boardName.c_str());
    return kExitUsage;
  }
  if (terminal && interactive) terminal->setObserver(nullptr);  // characters are shown as they come

  bool faulted = false;
  chip.cpu().onFault([&](const Cpu::FaultReport&) {
    faulted = true;
    board->requestStop();
  });

  std::printf("lpcsim: %s on board '%s' for %s\n", image.c_str(), boardName.c_str(), formatTime(duration).c_str());
  board->powerOn();
  if (vcd) vcd->start(board->now());

  auto print = [&lines]() {
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.when < b.when; });
    for (const Line& l : lines) std::printf("%s  %s\n", stamp(l.when).c_str(), l.text.c_str());
    std::fflush(stdout);
    lines.clear();
  };

  if (terminal && !keys.empty()) terminal->send(keys, keysAt, keyGap);
  std::unique_ptr<Keyboard> keyboard;
  if (interactive) {
    keyboard = std::make_unique<Keyboard>();
    if (!durationGiven) duration = kNever / 2;  // until the keyboard says it is done
  }
  size_t shown = 0;
  const double wallStart = wallSeconds();

  const Ticks step = millis(10);
  while (board->now() < duration && !board->stopRequested()) {
    if (keyboard) {
      std::string typed;
      bool more = keyboard->poll(typed);
      if (!typed.empty()) terminal->send(typed, board->now());
      if (!more) {
        keyboard.reset();
        if (!durationGiven) break;
      }
    }
    if (interactive) {
      // Keep simulated time in step with the wall clock, so the console answers as it would.
      double ahead = double(board->now()) / double(kTicksPerSecond) - (wallSeconds() - wallStart);
      if (ahead > 0) usleep(static_cast<useconds_t>(ahead * 1e6));
    }
    Ticks until = std::min(duration, board->now() + step);
    // Your own transfers start at their time (one at a time; a later one waits for the bus).
    while (you && nextPoke < pokes.size() && pokes[nextPoke].when <= until) {
      if (!you->busy()) {
        board->runUntil(std::max(board->now(), pokes[nextPoke].when));
        you->run(pokes[nextPoke].transfer, board->now());
        ++nextPoke;
      } else {
        you->runUntilDone(*board, until);
        if (you->busy()) break;
      }
    }
    board->runUntil(until);
    if (interactive) {
      const auto& rx = terminal->received();
      for (; shown < rx.size(); ++shown) std::putchar(Terminal::shown(rx[shown]));
      std::fflush(stdout);
    }
    if (chip.bootState() == Lpc810::BootState::NoValidImage) break;
    pins.flush(board->now());
    print();
  }
  pins.flush(board->now(), true);
  if (terminal && !interactive && !terminal->currentLine().empty())
    lines.push_back({board->now(), terminal->name() + ": " + terminal->currentLine() + "  (no line end yet)"});
  print();
  if (vcd) vcd->finish(board->now());

  Cpu& cpu = chip.cpu();
  if (chip.bootState() != Lpc810::BootState::Started) {
    bool badSum = !vectorChecksumValid(flash);
    std::fprintf(stderr,
                 "lpcsim: the image did not start: %s; the boot ROM waits in its ISP loop\n",
                 badSum ? "its vector checksum (word 7) is not valid, so words 0..7 of flash do not sum to 0"
                        : "the boot ROM did not hand over");
    return kExitNoStart;
  }
  if (faulted) {
    bool lockup = false;
    for (const Cpu::FaultReport& f : cpu.faults()) {
      std::fprintf(stderr, "lpcsim: %s at %s: %s\n  pc 0x%08x  lr 0x%08x  xpsr 0x%08x\n",
                   f.lockup ? "LOCKUP" : "HardFault", formatTime(f.when).c_str(), f.reason.c_str(), f.pc, f.lr,
                   f.xpsr);
      lockup |= f.lockup;
    }
    return lockup ? kExitLockup : kExitFault;
  }
  Ticks asleep = cpu.sleptTicks();
  double sleepPct = board->now() ? 100.0 * double(asleep) / double(board->now()) : 0.0;
  uint32_t top = 0x10000400;
  std::printf("lpcsim: ran %s: %llu instructions, %llu core cycles, core asleep or stalled %.1f%% of the time, "
              "deepest stack %u bytes\n",
              formatTime(board->now()).c_str(), static_cast<unsigned long long>(cpu.instructions()),
              static_cast<unsigned long long>(cpu.cycles()), sleepPct,
              cpu.lowestSp() && cpu.lowestSp() <= top ? top - cpu.lowestSp() : 0u);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    std::fputs(kHelp, argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : kExitOk;
  }
  std::string cmd = argv[1];
  if (cmd == "run") return run(argc - 2, argv + 2);
  if (cmd == "boards") return listBoards();
  std::fprintf(stderr, "lpcsim: unknown command '%s' (see lpcsim --help)\n", cmd.c_str());
  return kExitUsage;
}
