// lpcsim: runs LPC810 firmware images on simulated boards and shows what happens at the pins
// and on the parts, as a person on the bench would see it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/boards.h"
#include "board/elf.h"
#include "board/time.h"
#include "chip/lpc810.h"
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
    "  --quiet         print no pin changes, only the parts and the summary\n"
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

int listBoards() {
  for (const BoardInfo& b : boardList()) std::printf("%-14s %s\n", b.name.c_str(), b.description.c_str());
  return kExitOk;
}

int run(int argc, char** argv) {
  std::string image, boardName, vcdPath;
  Ticks duration = seconds(1);
  bool raw = false, quiet = false;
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
    } else if (a == "--board") {
      boardName = value("--board");
    } else if (a == "--vcd") {
      vcdPath = value("--vcd");
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--quiet") {
      quiet = true;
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
  std::unique_ptr<Board> board = makeBoard(boardName);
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

  bool started = false;
  const Ticks step = millis(10);
  while (board->now() < duration && !board->stopRequested()) {
    board->runUntil(std::min(duration, board->now() + step));
    if (!started && chip.bootState() == Lpc810::BootState::Started) {
      started = true;
      chip.cpu().resetStackWatermark();
    }
    if (chip.bootState() == Lpc810::BootState::NoValidImage) break;
    pins.flush(board->now());
    print();
  }
  pins.flush(board->now(), true);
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
