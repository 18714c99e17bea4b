// levelnode's comparator loop run in closed form while its core sleeps (board/fastloop): on
// levelnode's and levelpanel's boards the bus carries the same values, the SCT counts the same
// at the same instants and the network crosses its threshold as often as with every edge
// simulated (the board's scheduler with fast paths off), at inputs across the range and with
// the input changed during the run. The fast path does run, runs again after a change, and
// stands aside for anyone watching the loop's pins edge by edge; the pin log, which takes a
// stretch's changes at once, prints the same lines as with every edge simulated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "board/fastloop.h"
#include "board/i2cscript.h"
#include "images/image_board.h"
#include "parts/aqm0802a.h"
#include "parts/rcnetwork.h"
#include "proto/i2cbus.h"
#include "tools/pinlog.h"
#include "tools/shell.h"

namespace lpcsim::testing {
namespace {

constexpr uint32_t kSctCountL = 0x50004040, kSctCountH = 0x50004042;

struct Trace {
  std::vector<uint32_t> counts;      // COUNT_L and COUNT_H at each sampling instant
  std::vector<uint64_t> crossings;   // the network's crossings then
  std::vector<std::vector<uint8_t>> reads;  // what the bus master read
  FastLoop::Stats stats;
};

struct Case {
  std::string volts;
  std::vector<std::pair<Ticks, std::string>> changes;  // as --at gives them
};

// levelnode on its board for `length`, a master reading the value every 2.3 ms, the SCT's
// counts sampled every 0.731 ms (neither in step with the 1.28 ms window).
Trace runLevelnode(bool fast, const Case& c, Ticks length) {
  ImageBoard b(imagePath("levelnode"), "", {"volts=" + c.volts});
  b.board->scheduler().setFastPaths(fast);
  for (const auto& [when, what] : c.changes) b.session->at(when, what);
  for (Ticks t = millis(3) + 17; t < length; t += micros(2300)) b.session->transfer(t, I2cTransfer::readFrom(0x25, 2));
  RcNetwork& network = b.part<RcNetwork>("network");
  b.boot();
  Trace tr;
  for (Ticks t = millis(2); t < length; t += micros(731)) {
    b.runUntil(t);
    tr.counts.push_back(b.read(kSctCountL, 2));
    tr.counts.push_back(b.read(kSctCountH, 2));
    tr.crossings.push_back(network.crossings());
  }
  for (const I2cScript::Done& d : b.session->you()->done()) tr.reads.push_back(d.outcome.data);
  tr.stats = b.board->fastLoop(b.chip()).stats();
  EXPECT_TRUE(b.faults.empty());
  return tr;
}

TEST(FastLoop, LevelnodeReadsAndCountsAsEdgeByEdge) {
  const std::vector<Case> cases = {
      {"0V", {}},
      {"0.1V", {{millis(17), "volts=1.65V"}}},
      {"1V", {}},
      {"1.65V", {{millis(13), "volts=1V"}, {millis(27), "volts=2.9V"}}},
      {"3V", {{millis(21), "volts=0.37V"}}},
      {"3.3V", {{millis(11), "volts=2.71V"}}},
      {"0.37V", {}},
      {"2.71V", {{millis(9), "volts=1.6V"}, {millis(9) + micros(400), "volts=1.7V"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volts);
    const Ticks length = millis(40);
    const Trace exact = runLevelnode(false, c, length), fast = runLevelnode(true, c, length);
    EXPECT_EQ(exact.stats.halfCycles, 0u) << "edge by edge, nothing runs in closed form";
    ASSERT_EQ(fast.reads.size(), exact.reads.size());
    EXPECT_GT(fast.reads.size(), 10u);
    for (size_t i = 0; i < exact.reads.size(); ++i) EXPECT_EQ(fast.reads[i], exact.reads[i]) << "read " << i;
    ASSERT_EQ(fast.counts.size(), exact.counts.size());
    for (size_t i = 0; i < exact.counts.size(); ++i)
      ASSERT_EQ(fast.counts[i], exact.counts[i]) << (i % 2 ? "COUNT_H" : "COUNT_L") << " at sample " << i / 2;
    EXPECT_EQ(fast.crossings, exact.crossings);
  }
}

// Where the loop oscillates, most of its edges run in closed form; after an input change the
// edges run one by one until the loop has settled into a period again, then closed form again.
TEST(FastLoop, RunsAtAConstantInputAndAgainAfterAChange) {
  ImageBoard b(imagePath("levelnode"), "", {"volts=1.65V"});
  const FastLoop& loop = b.board->fastLoop(b.chip());
  RcNetwork& network = b.part<RcNetwork>("network");
  b.boot();
  auto edgeByEdge = [&] { return network.crossings() - loop.stats().halfCycles; };
  b.runUntil(millis(20));
  const FastLoop::Stats first = loop.stats();
  EXPECT_GT(first.landings, 5u);
  EXPECT_GT(first.halfCycles, 9 * edgeByEdge()) << "most edges in closed form";
  const uint64_t slowBefore = edgeByEdge();
  b.session->set("volts=1V");
  b.runUntil(millis(20) + micros(200));
  EXPECT_GT(edgeByEdge(), slowBefore) << "the change runs edge by edge";
  b.runUntil(millis(40));
  EXPECT_GT(loop.stats().halfCycles, first.halfCycles) << "and the loop runs in closed form again";
  EXPECT_TRUE(b.faults.empty());
}

// A run that looks after every step (runUntil with `done`) takes every step: it stops where
// `done` first holds, as edge by edge, and an input change right after it is met there.
TEST(FastLoop, ARunThatLooksAfterEveryStepStopsWhereEdgeByEdgeDoes) {
  auto run = [](bool fast) {
    ImageBoard b(imagePath("levelnode"), "", {"volts=1.65V"});
    b.board->scheduler().setFastPaths(fast);
    RcNetwork& network = b.part<RcNetwork>("network");
    b.boot();
    b.runUntil(millis(5));
    std::vector<uint64_t> seen;
    for (unsigned i = 0; i < 40; ++i) {
      b.session->set(i % 2 ? "volts=1.9V" : "volts=1.2V");
      const Ticks until = b.board->now() + 40 + 2089 * Ticks(i % 23);
      b.board->runUntil([&] { return b.board->now() >= until; }, until + millis(1));
      seen.insert(seen.end(), {b.board->now(), network.crossings(), b.read(kSctCountL, 2), b.read(kSctCountH, 2)});
      b.runFor(micros(900));  // and a stretch in closed form
      seen.insert(seen.end(), {network.crossings(), b.read(kSctCountL, 2)});
    }
    return std::pair{seen, b.board->fastLoop(b.chip()).stats().halfCycles};
  };
  const auto [fast, halves] = run(true);
  EXPECT_EQ(fast, run(false).first);
  EXPECT_GT(halves, 0u);
}

// A listener on the feedback pin (a VCD, the pin log) hears every edge: the loop runs edge by
// edge for it.
TEST(FastLoop, StandsAsideWhileSomeoneWatchesTheFeedbackPin) {
  ImageBoard b(imagePath("levelnode"), "", {"volts=1.65V"});
  uint64_t heard = 0;
  b.board->net("PIO0_2").onChange([&](Ticks, bool) { ++heard; });
  RcNetwork& network = b.part<RcNetwork>("network");
  b.boot();
  b.runUntil(millis(10));
  EXPECT_EQ(b.board->fastLoop(b.chip()).stats().halfCycles, 0u);
  EXPECT_GT(heard, 10000u);
  EXPECT_NEAR(double(heard), double(network.crossings()), 2.0);
}

// levelpanel reading the node once a second and showing it: the same bus traffic, to the tick,
// the same display, the node's SCT counting the same and both cores running the same
// instructions in the same cycles, with the input changed before the first reading, and while
// the panel reads the node and writes the LCD (the panel's core polling its bus master while
// the loop runs in closed form).
TEST(FastLoop, LevelpanelBusAndDisplayAsEdgeByEdge) {
  struct Run {
    std::vector<I2cRecord> bus;
    std::vector<uint64_t> samples;  // COUNT_L, each core's instructions and cycles
    std::string lcd;
    uint64_t halfCycles = 0;
  };
  struct Case {
    std::string volts;
    std::vector<std::pair<Ticks, std::string>> changes;
  };
  const std::vector<Case> cases = {
      {"2.2V", {{millis(600), "volts=0.8V"}}},
      {"1.3V", {{micros(1250700), "volts=3V"}, {micros(1251600), "volts=0.5V"}}},
  };
  auto run = [](const Case& c, bool fast) {
    ImageBoard b(imagePath("levelpanel"), "", {"volts=" + c.volts});
    b.board->scheduler().setFastPaths(fast);
    for (const auto& [when, what] : c.changes) b.session->at(when, what);
    Lpc810& node = *b.board->findChip("node");
    Lpc810& panel = *b.board->findChip("panel");
    Run r;
    auto sample = [&](Ticks t) {
      b.runUntil(t);
      uint32_t v = 0;
      node.cpu().peek(kSctCountL, 2, v);
      r.samples.insert(r.samples.end(), {v, node.cpu().instructions(), node.cpu().cycles(),
                                         panel.cpu().instructions(), panel.cpu().cycles()});
    };
    for (Ticks t = millis(100); t <= millis(1200); t += millis(100) + 3) sample(t);
    for (Ticks t = micros(1250000); t <= micros(1253000); t += micros(97)) sample(t);  // the first reading
    sample(millis(1300));
    r.bus = b.session->bus()->records();
    r.lcd = b.part<Aqm0802a>("lcd").text();
    r.halfCycles = b.board->fastLoop(node).stats().halfCycles;
    EXPECT_TRUE(b.faults.empty());
    return r;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volts);
    const Run exact = run(c, false), fast = run(c, true);
    EXPECT_GT(fast.halfCycles, 0u);
    EXPECT_EQ(exact.halfCycles, 0u);
    EXPECT_EQ(fast.lcd, exact.lcd);
    EXPECT_NE(fast.lcd.find("V"), std::string::npos);
    ASSERT_EQ(fast.samples.size(), exact.samples.size());
    for (size_t i = 0; i < exact.samples.size(); ++i)
      ASSERT_EQ(fast.samples[i], exact.samples[i]) << "sample " << i / 5 << ", value " << i % 5;
    ASSERT_EQ(fast.bus.size(), exact.bus.size());
    EXPECT_GT(fast.bus.size(), 20u);
    EXPECT_TRUE(fast.bus == exact.bus);
  }
}

// While the panel writes the LCD, reads the node and writes the value, its core spins on the bus master's status
// between the bus's events, and the node's loop, which nothing the panel does can see, runs in
// closed form from one bus event to the next.
TEST(FastLoop, RunsWhileAnotherChipPollsItsBus) {
  ImageBoard b(imagePath("levelpanel"), "", {"volts=2.2V"});
  Lpc810& node = *b.board->findChip("node");
  const FastLoop& loop = b.board->fastLoop(node);
  RcNetwork& network = b.part<RcNetwork>("network");
  b.runUntil(micros(1249300));
  const size_t before = b.session->bus()->records().size();
  const uint64_t halves = loop.stats().halfCycles, crossings = network.crossings();
  b.runUntil(micros(1252700));
  const std::vector<I2cRecord>& bus = b.session->bus()->records();
  size_t stops = 0;
  for (size_t i = before; i < bus.size(); ++i) stops += bus[i].kind == I2cRecord::Kind::Stop;
  EXPECT_EQ(stops, 11u) << "the unit's cursor and three characters, the reading, the value's cursor and five";
  EXPECT_GT(loop.stats().halfCycles - halves, (network.crossings() - crossings) / 2) << "most edges in closed form";
  EXPECT_TRUE(b.faults.empty());
}

// The pin log given a stretch at once prints what it prints given the stretch's changes one by
// one: with changes pending in the window before it, after a busy window, after quiet windows,
// with the shortest step and most of the time high only inside the stretch, and split where a
// busy stretch grows past the longest.
TEST(FastLoop, PinLogTakesAStretchAsItsChanges) {
  struct StretchCase {
    const char* what;
    std::vector<Ticks> before, inside, after;  // change times: one by one, as a stretch, one by one
  };
  auto series = [](Ticks from, unsigned n, Ticks step, Ticks odd) {
    std::vector<Ticks> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(from += (i % 2 ? odd : step));
    return v;
  };
  const std::vector<StretchCase> cases = {
      {"changes pending before", series(0, 3, micros(90), micros(90)), series(micros(300), 12, micros(7), micros(41)),
       series(micros(700), 2, micros(50), micros(50))},
      {"a busy window before", series(0, 20, micros(30), micros(30)), series(micros(1100), 16, micros(3), micros(29)),
       series(micros(1800), 3, micros(20), micros(20))},
      {"quiet windows before", series(0, 2, micros(100), micros(100)), series(micros(5200), 10, micros(60), micros(2)),
       {}},
      {"a busy stretch split", series(0, 40, micros(45), micros(45)),
       series(millis(3) + micros(10), 30, micros(11), micros(13)), series(millis(5), 30, micros(40), micros(40))},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&](bool stretch) {
      std::vector<std::pair<Ticks, std::string>> lines;
      Net net("n");
      const Net::DriverId d = net.attach("driver");
      net.drive(d, Drive::low(), 0);
      PinLog log([&](Ticks when, const std::string& text) { lines.push_back({when, text}); }, millis(1), 8,
                 millis(2));
      log.watch(net, "pin");
      bool level = false;
      auto change = [&](Ticks t) {
        level = !level;
        net.drive(d, level ? Drive::high() : Drive::low(), t);
      };
      for (Ticks t : c.before) change(t);
      if (stretch) {
        Net::Stretch s;
        s.changes = c.inside.size();
        s.first = c.inside.front();
        s.last = c.inside.back();
        s.level = level;  // an even count
        for (size_t i = 0; i + 1 < c.inside.size(); ++i) {
          s.shortest = std::min(s.shortest, c.inside[i + 1] - c.inside[i]);
          if ((i % 2 == 0) != level) s.high += c.inside[i + 1] - c.inside[i];
        }
        net.skipped(s);
      } else {
        for (Ticks t : c.inside) change(t);
      }
      for (Ticks t : c.after) change(t);
      log.flush(millis(9), true);
      return lines;
    };
    ASSERT_EQ(c.inside.size() % 2, 0u);
    const auto exact = run(false), taken = run(true);
    EXPECT_FALSE(exact.empty());
    EXPECT_EQ(taken, exact);
  }
}

// The pin log on every pin of every chip, with windows, bursts and the longest stretch short
// enough that a run crosses many windows and splits its busy stretches many times: the lines
// (times, counts, shortest steps, high percentages, levels) are those of edge-by-edge, and the
// loop runs in closed form under it.
TEST(FastLoop, PinLogLinesAsEdgeByEdge) {
  struct LogCase {
    std::string image, volts;
    std::vector<std::pair<Ticks, std::string>> changes;
    Ticks length;
    Ticks window, longest;
  };
  const std::vector<LogCase> cases = {
      {"levelnode", "1.65V", {}, millis(30), millis(1), millis(3)},
      {"levelnode", "0.37V", {{millis(12), "volts=2.9V"}}, millis(30), millis(2), micros(4500)},
      {"levelnode", "3V", {{millis(7), "volts=1V"}, {millis(19), "volts=2.2V"}}, millis(30), micros(700), millis(5)},
      {"levelpanel", "2.2V", {{millis(600), "volts=0.8V"}}, millis(1100), millis(100), millis(250)},
  };
  struct Log {
    std::vector<std::pair<Ticks, std::string>> lines;
    uint64_t halfCycles = 0;
  };
  auto run = [](const LogCase& c, bool fast) {
    ImageBoard b(imagePath(c.image), "", {"volts=" + c.volts});
    b.board->scheduler().setFastPaths(fast);
    for (const auto& [when, what] : c.changes) b.session->at(when, what);
    Log log;
    PinLog pins([&](Ticks when, const std::string& text) { log.lines.push_back({when, text}); }, c.window, 8, c.longest);
    for (size_t k = 0; k < b.board->chipCount(); ++k)
      for (unsigned p = 0; p < Lpc810::kPins; ++p)
        pins.watch(b.board->pinNet(b.board->chip(k), p), std::to_string(k) + ".PIO0_" + std::to_string(p));
    b.boot();
    for (Ticks t = millis(1); t < c.length; t += millis(1) + 7) {  // as the command line does
      b.runUntil(t);
      pins.flush(b.board->now());
    }
    b.runUntil(c.length);
    pins.flush(b.board->now(), true);
    Lpc810* node = b.board->findChip("node");
    log.halfCycles = b.board->fastLoop(node ? *node : b.chip()).stats().halfCycles;
    EXPECT_TRUE(b.faults.empty());
    return log;
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.image + " at " + c.volts);
    const Log exact = run(c, false), fast = run(c, true);
    EXPECT_GT(fast.halfCycles, 0u) << "the loop runs in closed form under the pin log";
    size_t busy = 0;
    for (const auto& l : exact.lines) busy += l.second.find("toggling until") != std::string::npos;
    EXPECT_GT(busy, 4u);
    ASSERT_EQ(fast.lines.size(), exact.lines.size());
    for (size_t i = 0; i < exact.lines.size(); ++i) {
      EXPECT_EQ(fast.lines[i].first, exact.lines[i].first) << "line " << i;
      EXPECT_EQ(fast.lines[i].second, exact.lines[i].second) << "line " << i;
    }
  }
}

// The command line's pin log for a few simulated seconds, with every edge simulated and without:
// the same output.
TEST(FastLoop, CommandLinePinLogAsEdgeByEdge) {
  const std::string lpcsim = LPCSIM_PATH;
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"levelnode"}, "--set volts=0.8V --for 2100ms"},
      {{"levelnode"}, "--set volts=2.6V --at 1200ms volts=1.3V --for 2500ms"},
      {{"levelpanel", "levelnode"}, "--board levelpanel --set volts=1.9V --at 1500ms volts=0.6V --for 2200ms"},
  };
  for (const auto& [names, options] : runs) {
    SCOPED_TRACE(names.front() + " " + options);
    std::string args;
    for (const std::string& n : names) args += imagePath(n) + " ";
    args += options + " ";
    const Result fast = shell(lpcsim + " run " + args + "2>&1");
    const Result exact = shell("LPCSIM_EDGE_BY_EDGE=1 " + lpcsim + " run " + args + "2>&1");
    ASSERT_EQ(exact.status, 0) << exact.out;
    EXPECT_EQ(fast.status, 0);
    EXPECT_NE(exact.out.find("toggling until"), std::string::npos) << exact.out;
    EXPECT_EQ(fast.out, exact.out);
  }
}

}  // namespace
}  // namespace lpcsim::testing
