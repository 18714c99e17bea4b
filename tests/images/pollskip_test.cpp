// Polling loops run at the speed of sleep (core/pollskip.cpp): on every console image, on
// beamcatcher (whose capture loops wait on MRT channel 1's count) and on the IR bench of three
// chips, a run with the loops skipped shows what a run
// stepping every instruction shows: every pin change at its time, every line the parts and the
// bus tell, every byte on the terminal, and each core's instruction and cycle counts, registers,
// SRAM and time at instants along the way; and the skip does take most of the waiting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "images/image_board.h"
#include "parts/terminal.h"

namespace lpcsim::testing {
namespace {

struct Input {
  Ticks when;
  std::string keys;    // typed on the terminal, or
  std::string change;  // a change as --at gives it ("remote=IEHA:...")
};

struct Case {
  std::string image, board;
  std::vector<Input> inputs;
  Ticks length;
  double mostlyPolled;  // the share of the run the skip must take, at least
};

struct Record {
  std::vector<std::string> lines;  // pin changes and the session's lines, with their times
  std::vector<std::string> cores;  // each core's counts and registers at each sampling instant
  std::string terminal;
  Ticks polled = 0;
};

std::string coreState(Lpc810& chip) {
  Cpu& c = chip.cpu();
  std::ostringstream s;
  s << chip.name() << " t=" << c.now() << " insns=" << c.instructions() << " cycles=" << c.cycles() << " xpsr=" << std::hex
    << c.xpsr();
  for (unsigned n = 0; n < 16; ++n) s << " r" << std::dec << n << "=" << std::hex << c.reg(n);
  s << " sram=";
  for (uint32_t i = 0; i < Lpc810::kRamSize; ++i) s << static_cast<char>('a' + (chip.ram()[i] & 15)) << static_cast<char>('a' + (chip.ram()[i] >> 4));
  return s.str();
}

Record run(const Case& k, bool skip) {
  ImageBoard b(imagePath(k.image), k.board);
  Board& board = *b.board;
  for (size_t i = 0; i < board.chipCount(); ++i) board.chip(i).cpu().setPollSkip(skip);
  Record r;
  for (Net* n : board.nets())
    n->onChange([&r, n](Ticks when, bool level) { r.lines.push_back(std::to_string(when) + " " + n->name() + (level ? " high" : " low")); });
  b.session->observe([&r](Ticks when, const std::string& text) { r.lines.push_back(std::to_string(when) + " " + text); });
  Terminal* term = nullptr;
  for (const auto& p : board.parts())
    if (auto* t = dynamic_cast<Terminal*>(p.get())) term = t;
  for (const Input& in : k.inputs) {
    if (!in.change.empty()) b.session->at(in.when, in.change);
  }
  size_t next = 0;
  for (Ticks t = millis(7); t <= k.length; t += millis(7) + 313) {
    for (; next < k.inputs.size() && k.inputs[next].when <= t; ++next)
      if (!k.inputs[next].keys.empty() && term) term->send(k.inputs[next].keys, k.inputs[next].when);
    board.runUntil(t);
    for (size_t i = 0; i < board.chipCount(); ++i) r.cores.push_back(coreState(board.chip(i)));
  }
  if (term) r.terminal = term->text();
  for (size_t i = 0; i < board.chipCount(); ++i) r.polled += board.chip(i).cpu().polledTicks();
  EXPECT_TRUE(b.faults.empty()) << b.faults.front();
  return r;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"serialdemo", "", {{millis(60), "hello\r", ""}, {millis(250), "U", ""}, {millis(251), "x\r", ""}}, millis(600), 0.8},
      {"beamscope",
       "",
       {{millis(40), "A", ""}, {millis(120), "", "remote=IEHA:555AF1481B8F"}, {millis(700), "T", ""}, {millis(900), "x", ""}},
       millis(1400),
       0.5},
      {"memoconsole", "", {{millis(300), "m", ""}}, millis(1300), 0.0},
      {"tiltconsole", "", {{millis(300), "x", ""}}, millis(1300), 0.0},
      {"dampconsole", "", {{millis(300), "x", ""}}, millis(1300), 0.0},
      {"pressconsole", "", {{millis(300), "x", ""}}, millis(1300), 0.0},
      {"damptester", "", {{millis(300), "x", ""}}, millis(1300), 0.0},
      // Its sweep takes 2 s; then rc_receive polls the pin against MRT channel 1's count.
      {"beamcatcher",
       "",
       {{millis(200), "", "remote=IEHA:555AF1481B8F"},
        {millis(2300), "", "remote=IEHA:555AF1481B8F"},
        {millis(2900), "", "remote=IEHA:555AF1484A8B"},
        {millis(3300), "", "remote=NEC:00FF30CF*3"}},
       millis(3600),
       0.4},
      {"beamscope",
       "irbench",
       {{millis(60), "A", ""},
        {millis(300), "", "remote=IEHA:555AF1481B8F"},
        {millis(2300), "", "remote=IEHA:555AF148EB80"},
        {millis(2900), "A", ""},
        {millis(3100), "", "remote=IEHA:555AF1484A8B"}},
       millis(3600),
       0.4},
  };
  return c;
}

TEST(PollSkip, EveryConsoleBeamcatcherAndTheIrBenchShowWhatSteppingShows) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.image + (k.board.empty() ? "" : " on " + k.board));
    const Record stepped = run(k, false), skipped = run(k, true);
    EXPECT_EQ(stepped.polled, 0u) << "stepped, no loop is skipped";
    const Ticks total = k.length * (k.board.empty() ? 1 : 3);
    EXPECT_GE(static_cast<double>(skipped.polled), k.mostlyPolled * static_cast<double>(total)) << "skipped " << skipped.polled;
    EXPECT_EQ(skipped.terminal, stepped.terminal);
    ASSERT_EQ(skipped.cores.size(), stepped.cores.size());
    for (size_t i = 0; i < stepped.cores.size(); ++i) ASSERT_EQ(skipped.cores[i], stepped.cores[i]) << "sample " << i;
    ASSERT_EQ(skipped.lines.size(), stepped.lines.size());
    for (size_t i = 0; i < stepped.lines.size(); ++i) ASSERT_EQ(skipped.lines[i], stepped.lines[i]) << "line " << i;
    EXPECT_GT(stepped.lines.size(), 20u) << "the run shows something";
  }
}

TEST(PollSkip, TheEnvironmentTurnsItOff) {
  ASSERT_EQ(::setenv("LPCSIM_NO_POLL_SKIP", "1", 1), 0);
  {
    ImageBoard b(imagePath("serialdemo"));
    EXPECT_FALSE(b.cpu().pollSkip());
    b.runUntil(millis(200));
    EXPECT_EQ(b.cpu().polledTicks(), 0u);
  }
  ASSERT_EQ(::unsetenv("LPCSIM_NO_POLL_SKIP"), 0);
  ImageBoard b(imagePath("serialdemo"));
  EXPECT_TRUE(b.cpu().pollSkip());
  b.runUntil(millis(200));
  EXPECT_GT(b.cpu().polledTicks(), millis(150)) << "waiting for a key, the console's loop is skipped";
}

}  // namespace
}  // namespace lpcsim::testing
