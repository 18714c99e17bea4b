// Every console image on its board under a flood of hostile terminal input: random bytes of
// every value (line ends, backspaces and the console's own keys weighted in, so that commands
// are really taken), bursts back to back at exactly the line rate, keys typed with gaps, frames
// from an adapter set a few percent off 9600 baud and far off it, frames in another layout or
// with a low stop bit, breaks (RXD held low for many bit times), noise spikes on the idle line
// and bits flipped inside frames by interference, long lines that never end, and quiet gaps.
//
// Checked all along: no fault or lockup, the stack never reaches the image's data, and at every
// checkpoint (and at the end, after a quiet gap) the console answers as it did at the start:
// the echo console sends back a fresh probe exactly, the analyzer takes a capture and sends it
// back, and RAM outside what the console's work may change is as it was. A console that never
// reads its input goes on, to the character and its time and to the last byte of RAM, exactly
// as the same image on a twin board with a silent terminal.
//
// The tests run a fixed-seed sample; tools/campaign console runs the same code scaled up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/ir.h"
#include "parts/terminal.h"
#include "support/campaign.h"

namespace lpcsim::testing {
namespace {

constexpr uint32_t kRamBase = lpc810::kSramBase, kRamTop = lpc810::kSramTop;
constexpr uint32_t kBaud = 9600;
constexpr size_t kBytesPerScale = 32768;     // input bytes of one scale unit
constexpr size_t kCheckpointEvery = 4096;    // input bytes between checkpoints

enum class Kind {
  Echo,    // sends every key back unchanged
  Menu,    // the IR analyzer: a key, its echo, the action, the prompt
  Report,  // prints its measurements and never reads the line
};

struct ConsoleCase {
  const char* image;
  Kind kind;
  std::string keys;  // the keys the console acts on, weighted into the random input
  // Globals the console's own work may change (the UART driver's handle memory, the IR codec's
  // state); every other byte between the data's start and the end of .bss must stay.
  std::vector<std::string> mutable_;
};

std::string caseName(const ::testing::TestParamInfo<ConsoleCase>& p) { return p.param.image; }
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.image; }

const ConsoleCase kConsoles[] = {
    {"serialdemo", Kind::Echo, "", {"uartMem"}},
    {"beamscope", Kind::Menu, "AaTt", {"uartMem", "formBuf", "sleeping"}},
    {"tiltconsole", Kind::Report, "", {}},
    {"memoconsole", Kind::Report, "", {}},
    {"dampconsole", Kind::Report, "", {}},
    {"pressconsole", Kind::Report, "", {}},
    {"damptester", Kind::Report, "", {}},
};

const std::string kMenuPrompt = "\r\nSelect [A]nalyze, [T]ransmit ";

// What went onto the line, by kind.
struct Feed {
  uint64_t bytes = 0;     // frames of every kind
  uint64_t atRate = 0;    // frames at exactly the line rate and layout
  uint64_t slightly = 0;  // frames a few percent off the rate
  uint64_t far = 0;       // frames far off the rate or in another layout
  uint64_t lowStop = 0;   // frames with their stop bit low
  uint64_t breaks = 0, spikes = 0, noise = 0, longLines = 0, gaps = 0;
};

// A byte of the random input: any value, with line ends, backspace, delete and the console's
// keys far more often than chance would give them.
uint8_t randomKey(std::mt19937& rng, const std::string& keys) {
  const unsigned k = rng() % 8;
  if (k == 0) return uint8_t("\r\n\b\x7f"[rng() % 4]);
  if (k == 1 && !keys.empty()) return uint8_t(keys[rng() % keys.size()]);
  return uint8_t(rng());
}

// The console on its board, the terminal's stream and its checks.
class ConsoleRun {
 public:
  ConsoleRun(const ConsoleCase& c, uint32_t seed)
      : c_(c), b(imagePath(c.image)), term(b.part<Terminal>("terminal")), rng(seed) {
    b.boot();
    if (c.kind == Kind::Report) {
      twin = std::make_unique<ImageBoard>(imagePath(c.image));
      twin->boot();
    }
    if (c.kind == Kind::Menu) {
      remote = &b.part<IrRemote>("remote");
      // The operator at the bench: whenever the analyzer says it is ready, a remote is
      // pointed at it and pressed (now and then a frame it cannot take).
      term.setObserver([this](Ticks when, const std::string& what) {
        if (what.rfind("shows \"Select [A]nalyze, [T]ransmit ", 0) == 0) ++keysTaken;
        if (what == "shows \"Transmit done.\"") ++transmits;
        if (what.rfind("shows \"Format: ", 0) == 0) ++reports;
        if (what.rfind("shows \"Error:", 0) == 0) ++captureErrors;
        if (what != "shows \"Ready.\"") return;
        ++captures;
        if (operatorAway) return;
        pressRemote(std::max(when, b.board->now()) + micros(500 + rng() % 30000));
      });
    }
    dataStart = b.elf.address("__data_start");
    dataEnd = b.elf.address("__bss_end");
    for (const auto& name : c.mutable_)
      if (auto sym = b.elf.symbol(name)) allowed.push_back({sym->value, sym->value + std::max<uint32_t>(sym->size, 1)});
  }

  // Runs until the console's output has been quiet for `quiet` (and the remote is done), at most
  // `limit`; whether it got quiet.
  bool settle(Ticks quiet = millis(30), Ticks limit = seconds(100)) {
    const Ticks end = b.board->now() + limit;
    uint64_t seen = term.receivedCount();
    while (b.board->now() < end) {
      b.runFor(quiet);
      const bool remoteBusy = remote && remote->doneAt() > b.board->now();
      if (term.receivedCount() == seen && !remoteBusy) return true;
      seen = term.receivedCount();
    }
    return false;
  }

  // The characters received since number `from`, as the terminal's text shows them.
  std::string textSince(uint64_t from) const {
    std::string s;
    const auto& kept = term.received();
    for (uint64_t n = std::max(from, term.forgottenCount()); n < term.receivedCount(); ++n)
      s += Terminal::shown(kept[n - term.forgottenCount()]);
    return s;
  }

  std::string lastWords() const { return textSince(term.receivedCount() < 300 ? 0 : term.receivedCount() - 300); }

  bool endsWith(const std::string& tail) const {
    return term.receivedCount() >= tail.size() && textSince(term.receivedCount() - tail.size()) == tail;
  }

  // Runs until the console has printed its prompt again after character number `from`.
  bool promptSince(uint64_t from, Ticks limit = seconds(2)) {
    return b.board->runUntil(
        [&] { return term.receivedCount() >= from + kMenuPrompt.size() && endsWith(kMenuPrompt); },
        b.board->now() + limit);
  }

  std::vector<uint8_t> ram(ImageBoard& board) {
    std::vector<uint8_t> v;
    for (uint32_t a = kRamBase; a < kRamTop; a += 4) {
      uint32_t w = 0;
      board.cpu().peek(a, 4, w);
      for (int i = 0; i < 4; ++i) v.push_back(uint8_t(w >> (8 * i)));
    }
    return v;
  }
  bool mayChange(uint32_t a) const {
    return a < dataStart || a >= dataEnd ||
           std::any_of(allowed.begin(), allowed.end(), [&](auto& r) { return a >= r.first && a < r.second; });
  }

  // The console at the start: its banner and prompt, and the RAM to compare against.
  void start() {
    switch (c_.kind) {
      case Kind::Echo:
        ASSERT_TRUE(settle());
        ASSERT_NE(term.text().find("Key in and echo.\r\n"), std::string::npos) << term.text();
        break;
      case Kind::Menu:
        ASSERT_TRUE(settle());
        ASSERT_EQ(term.text(), "IR remocon analyzer\r\n" + kMenuPrompt);
        break;
      case Kind::Report:
        b.runFor(millis(100));
        twin->runUntil(b.board->now());
        break;
    }
    ramBefore = ram(b);
  }

  // --- the input ---

  void pressRemote(Ticks at) {
    switch (rng() % 8) {
      case 0: case 1: case 2: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", unsigned(rng()));
        remote->send(at, std::string("NEC:") + hex);
        break;
      }
      case 3: case 4: {
        std::string bytes;
        for (unsigned i = 0, n = 2 + rng() % 10; i < n; ++i) {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%02X", unsigned(rng() & 0xFF));
          bytes += hex;
        }
        std::string frames = "IEHA:" + bytes;
        if (rng() % 2) frames += "/" + bytes.substr(0, 4);  // and a second shot
        remote->send(at, frames);
        break;
      }
      case 5: {  // more bytes than the capture's buffers hold
        std::string bytes = "NEC:";
        for (int i = 0; i < 33 + int(rng() % 4); ++i) bytes += "A5";
        remote->send(at, bytes);
        break;
      }
      default: {  // marks and spaces of no format at all
        std::vector<IrRemote::Pulse> p;
        for (unsigned i = 0, n = 1 + rng() % 40; i < n; ++i)
          p.push_back({micros(200 + rng() % 12000), micros(200 + rng() % 12000)});
        remote->sendPulses(at, p);
        break;
      }
    }
  }

  // Queues the next stretch of input behind what is queued and runs until it has gone out.
  void episode() {
    const Ticks at = b.board->now();
    const Ticks bit = kTicksPerSecond / kBaud;
    const unsigned k = rng() % 100;
    if (k < 40) {  // a burst back to back at the line rate
      std::string s;
      for (unsigned i = 0, n = 1 + rng() % 120; i < n; ++i) s += char(randomKey(rng, c_.keys));
      const Ticks from = std::max(at, term.sendDone());
      term.send(s, at);
      feed.bytes += s.size();
      feed.atRate += s.size();
      if (rng() % 4 == 0) {  // interference over the burst: bits flipped, frames broken
        for (unsigned i = 0, n = 1 + rng() % 5; i < n; ++i) {
          term.noise(from + rng() % (term.sendDone() - from), micros(1 + rng() % 250), rng() % 2);
          ++feed.noise;
        }
      }
    } else if (k < 50) {  // keys typed by hand
      std::string s;
      for (unsigned i = 0, n = 1 + rng() % 30; i < n; ++i) s += char(randomKey(rng, c_.keys));
      term.send(s, at, micros(1100 + rng() % 40000));
      feed.bytes += s.size();
      feed.atRate += s.size();
    } else if (k < 60) {  // an adapter a few percent off the rate
      Terminal::RawFrame f;
      const double off = (0.5 + (rng() % 450) / 100.0) / 100.0;
      f.format.baud = uint32_t(kBaud * (rng() % 2 ? 1.0 + off : 1.0 - off));
      for (unsigned i = 0, n = 1 + rng() % 200; i < n; ++i) {
        f.value = randomKey(rng, c_.keys);
        term.sendFrame(f, at);
        ++feed.bytes;
        ++feed.slightly;
      }
    } else if (k < 67) {  // far off the rate, or another layout
      static const uint32_t kRates[] = {300, 1200, 2400, 4800, 7200, 14400, 19200, 38400, 57600, 115200};
      Terminal::RawFrame f;
      f.format.baud = rng() % 3 ? kRates[rng() % std::size(kRates)] : 1000 + rng() % 120000;
      if (rng() % 3 == 0) {
        f.format.dataBits = 5 + rng() % 5;
        f.format.parity = Terminal::Parity(rng() % 3);
        f.format.stopBits = 1 + rng() % 2;
      }
      for (unsigned i = 0, n = 1 + rng() % 60; i < n; ++i) {
        f.value = uint16_t(rng());
        term.sendFrame(f, at);
        ++feed.bytes;
        ++feed.far;
      }
    } else if (k < 72) {  // frames with the stop bit low
      Terminal::RawFrame f;
      f.stopLow = true;
      for (unsigned i = 0, n = 1 + rng() % 20; i < n; ++i) {
        f.value = randomKey(rng, c_.keys);
        term.sendFrame(f, at);
        ++feed.bytes;
        ++feed.lowStop;
      }
    } else if (k < 78) {  // a break: RXD low for a few to thousands of bit times
      const unsigned kind = rng() % 10;
      term.sendBreak(kind < 8 ? bit * (2 + rng() % 40) : kind == 8 ? bit * (40 + rng() % 2000) : millis(500 + rng() % 1500), at);
      ++feed.breaks;
    } else if (k < 84) {  // noise: spikes on RXD shorter than a bit
      Ticks t = at;
      for (unsigned i = 0, n = 1 + rng() % 8; i < n; ++i) {
        t += micros(rng() % 3000);
        term.sendBreak(micros(1 + rng() % 80), t);
        ++feed.spikes;
      }
    } else if (k < 86) {  // a long line without an end
      std::string s;
      for (unsigned i = 0, n = 200 + rng() % 2000; i < n; ++i) {
        char ch = char(' ' + rng() % 95);
        s += ch;
      }
      term.send(s, at);
      feed.bytes += s.size();
      feed.atRate += s.size();
      ++feed.longLines;
    } else {  // a gap
      b.runFor(millis(1 + rng() % 300));
      ++feed.gaps;
    }
    b.runUntil(std::max(b.board->now(), term.sendDone()));
    if (twin) twin->runUntil(b.board->now());
  }

  // --- the checks ---

  void checkHealthy(const char* where) {
    ASSERT_TRUE(b.faults.empty()) << where << ": " << b.faults.front();
    EXPECT_GT(b.cpu().lowestSp(), dataEnd) << where << ": the stack reached the image's data";
  }

  // After a quiet gap the console answers as at the start.
  void checkpoint(const char* where) {
    checkHealthy(where);
    if (::testing::Test::HasFatalFailure()) return;
    switch (c_.kind) {
      case Kind::Echo: {
        b.runFor(millis(20));  // a quiet gap: what was still coming back is through
        ASSERT_TRUE(settle()) << where;
        std::string probe;
        for (unsigned i = 0, n = 1 + rng() % 64; i < n; ++i) probe += char(rng());
        probe += "\r\n";
        const uint64_t from = term.receivedCount();
        term.send(probe, b.board->now());
        b.runUntil(term.sendDone() + millis(5));
        ASSERT_EQ(textSince(from), probe) << where << ": the echo";
        ++probes;
        break;
      }
      case Kind::Menu: {
        operatorAway = true;
        // Quiet but not at its prompt, the console is still at work (sending a capture back
        // out); a key left in the receive register may be an A it takes once it is free: the
        // operator presses the remote once more.
        for (const Ticks deadline = b.board->now() + seconds(100); b.board->now() < deadline;) {
          ASSERT_TRUE(settle()) << where << ": the console never got quiet";
          if (endsWith(kMenuPrompt)) break;
          if (endsWith("Ready.\r\n")) remote->send(b.board->now() + millis(3), "NEC:00FF30CF");
        }
        ASSERT_TRUE(endsWith(kMenuPrompt)) << where << ": no prompt after the flood, the console's last words: "
                                           << ::testing::PrintToString(lastWords());
        // A line end is just another key: echoed, a new line, the prompt again.
        uint64_t from = term.receivedCount();
        term.send("\r", b.board->now());
        ASSERT_TRUE(settle()) << where;
        ASSERT_EQ(textSince(from), "\r\r\n" + kMenuPrompt) << where;
        // A capture from the remote and the capture sent back.
        from = term.receivedCount();
        term.send("A", b.board->now());
        ASSERT_TRUE(settle()) << where;
        ASSERT_EQ(textSince(from), "A\r\nReady.\r\n") << where;
        remote->send(b.board->now() + millis(3), "NEC:00FF30CF");
        // The capture waits a while for a second frame before it reports.
        ASSERT_TRUE(promptSince(from)) << where;
        const std::string report = textSince(from);
        EXPECT_EQ(report.rfind("A\r\nReady.\r\nFormat: NEC, single shot.\r\n", 0), 0u) << where << ": " << report;
        const std::string tail = "4 signals\r\n00, FF, 30, CF\r\n" + kMenuPrompt;
        ASSERT_TRUE(report.size() > tail.size() && report.compare(report.size() - tail.size(), tail.size(), tail) == 0)
            << where << ": " << report;
        from = term.receivedCount();
        term.send("t", b.board->now());
        ASSERT_TRUE(promptSince(from)) << where;
        ASSERT_EQ(textSince(from), "t\r\nTransmit done.\r\n" + kMenuPrompt) << where;
        ++probes;
        operatorAway = false;
        break;
      }
      case Kind::Report: {
        twin->runUntil(b.board->now());
        const Terminal& quiet = twin->part<Terminal>("terminal");
        ASSERT_EQ(term.receivedCount(), quiet.receivedCount()) << where << ": the console's output changed";
        const auto& got = term.received();
        const auto& want = quiet.received();
        ASSERT_EQ(got.size(), want.size()) << where;
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_TRUE(got[i].value == want[i].value && got[i].when == want[i].when &&
                      got[i].framingError == want[i].framingError)
              << where << ": character " << (term.forgottenCount() + i) << " differs";
        }
        ASSERT_EQ(ram(b), ram(*twin)) << where << ": the RAM differs from the quiet twin's";
        ASSERT_TRUE(twin->faults.empty());
        ++probes;
        break;
      }
    }
    if (c_.kind != Kind::Report) {
      const auto now = ram(b);
      for (uint32_t a = kRamBase; a < kRamTop; ++a)
        if (!mayChange(a)) {
          ASSERT_EQ(now[a - kRamBase], ramBefore[a - kRamBase]) << where << ": RAM changed at 0x" << std::hex << a;
        }
    }
  }

  const ConsoleCase& c_;
  ImageBoard b;
  Terminal& term;
  std::unique_ptr<ImageBoard> twin;
  IrRemote* remote = nullptr;
  std::mt19937 rng;
  Feed feed;
  uint32_t dataStart = 0, dataEnd = 0;
  std::vector<std::pair<uint32_t, uint32_t>> allowed;
  std::vector<uint8_t> ramBefore;
  bool operatorAway = false;
  unsigned probes = 0;
  uint64_t keysTaken = 0, captures = 0, reports = 0, captureErrors = 0, transmits = 0;
};

class ConsoleFlood : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleFlood, RandomBytesBurstsWrongRatesAndBreaksLeaveTheConsoleAnswering) {
  const ConsoleCase& c = GetParam();
  ConsoleRun run(c, 20261225);
  run.start();
  if (HasFatalFailure()) return;
  const Ticks begun = run.b.board->now();
  const uint64_t echoedBefore = run.term.receivedCount();

  const uint64_t target = uint64_t(kBytesPerScale) * campaignScale();
  uint64_t nextCheck = kCheckpointEvery;
  while (run.feed.bytes < target) {
    run.episode();
    ASSERT_NO_FATAL_FAILURE(run.checkHealthy("during the flood"));
    if (run.feed.bytes >= nextCheck) {
      const std::string where = "after " + std::to_string(run.feed.bytes) + " bytes";
      ASSERT_NO_FATAL_FAILURE(run.checkpoint(where.c_str()));
      nextCheck += kCheckpointEvery;
    }
  }
  run.b.runFor(millis(200));
  ASSERT_NO_FATAL_FAILURE(run.checkpoint("at the end"));
  // The flood really reached the console and its work.
  if (c.kind == Kind::Menu) {
    EXPECT_GT(run.keysTaken, run.feed.bytes / 100);
    EXPECT_GT(run.reports, 0u);
    EXPECT_GT(run.captureErrors, 0u);
    EXPECT_GT(run.transmits, 0u);
  }
  if (c.kind == Kind::Report) {
    // The flood reached the chip's receiver, which flagged its errors, and nothing else.
    constexpr uint32_t kUsart0Stat = 0x40064008, kFramingError = 1u << 13, kBreakSeen = 1u << 11;
    EXPECT_NE(run.b.read(kUsart0Stat, 4) & (kFramingError | kBreakSeen), 0u);
    EXPECT_EQ(run.twin->read(kUsart0Stat, 4) & (kFramingError | kBreakSeen), 0u);
  }
  if (c.kind == Kind::Echo) {
    EXPECT_GT(run.term.receivedCount() - echoedBefore, run.feed.atRate / 2);
  }
  logStackDepth(run.b, c.image);

  const Feed& f = run.feed;
  std::string figure = std::string("console ") + c.image + ": " + std::to_string(f.bytes) + " bytes sent (" +
                       std::to_string(f.atRate) + " at the line rate, " + std::to_string(f.slightly) +
                       " a few percent off, " + std::to_string(f.far) + " far off or in another layout, " +
                       std::to_string(f.lowStop) + " with a low stop bit), " + std::to_string(f.breaks) + " breaks, " +
                       std::to_string(f.spikes) + " spikes on the idle line, " + std::to_string(f.noise) +
                       " hits of noise inside frames, " + std::to_string(f.longLines) +
                       " long lines, " + std::to_string(f.gaps) + " gaps, " +
                       std::to_string((run.b.board->now() - begun) / kTicksPerSecond) + " s simulated; ";
  switch (c.kind) {
    case Kind::Echo:
      figure += std::to_string(run.term.receivedCount() - echoedBefore) + " bytes echoed";
      break;
    case Kind::Menu:
      figure += std::to_string(run.keysTaken) + " keys taken, " + std::to_string(run.captures) + " captures (" +
                std::to_string(run.reports) + " reported, " + std::to_string(run.captureErrors) + " errors), " +
                std::to_string(run.transmits) + " sent back";
      break;
    case Kind::Report:
      figure += "reads no input: " + std::to_string(run.term.receivedCount()) + " characters out, as a quiet twin's";
      break;
  }
  figure += ", " + std::to_string(run.probes) + " checkpoints, stack " +
            std::to_string(kRamTop - run.b.cpu().lowestSp()) + " bytes deep (" +
            std::to_string(run.b.cpu().lowestSp() - run.dataEnd) + " free above the data), " +
            (HasFailure() ? "FAILED" : "0 faults, prompt back yes");
  campaignFigure(figure);
}

INSTANTIATE_TEST_SUITE_P(Consoles, ConsoleFlood, ::testing::ValuesIn(kConsoles), caseName);

}  // namespace
}  // namespace lpcsim::testing
