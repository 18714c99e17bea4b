// levelnode's comparator loop run in closed form while its core sleeps (chip/fastloop): on
// levelnode's and levelpanel's boards the bus carries the same values, the SCT counts the same
// at the same instants and the network crosses its threshold as often as with every edge
// simulated (the board's scheduler with fast paths off), at inputs across the range and with
// the input changed during the run. The fast path does run, runs again after a change, and
// stands aside for anyone watching the loop's pins.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board/i2cscript.h"
#include "chip/sct.h"
#include "images/image_board.h"
#include "parts/aqm0802a.h"
#include "parts/deltasigma.h"
#include "proto/i2cbus.h"

namespace lpcsim::testing {
namespace {

constexpr uint32_t kSctCountL = 0x50004040, kSctCountH = 0x50004042;

Sct& sctOf(Lpc810& chip) { return dynamic_cast<Sct&>(*chip.peripheral("SCT")); }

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
  DeltaSigma& network = b.part<DeltaSigma>("network");
  b.boot();
  Trace tr;
  for (Ticks t = millis(2); t < length; t += micros(731)) {
    b.runUntil(t);
    tr.counts.push_back(b.read(kSctCountL, 2));
    tr.counts.push_back(b.read(kSctCountH, 2));
    tr.crossings.push_back(network.crossings());
  }
  for (const I2cScript::Done& d : b.session->you()->done()) tr.reads.push_back(d.outcome.data);
  tr.stats = sctOf(b.chip()).fastLoop();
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
  const Sct& sct = sctOf(b.chip());
  DeltaSigma& network = b.part<DeltaSigma>("network");
  b.boot();
  auto edgeByEdge = [&] { return network.crossings() - sct.fastLoop().halfCycles; };
  b.runUntil(millis(20));
  const FastLoop::Stats first = sct.fastLoop();
  EXPECT_GT(first.landings, 5u);
  EXPECT_GT(first.halfCycles, 9 * edgeByEdge()) << "most edges in closed form";
  const uint64_t slowBefore = edgeByEdge();
  b.session->set("volts=1V");
  b.runUntil(millis(20) + micros(200));
  EXPECT_GT(edgeByEdge(), slowBefore) << "the change runs edge by edge";
  b.runUntil(millis(40));
  EXPECT_GT(sct.fastLoop().halfCycles, first.halfCycles) << "and the loop runs in closed form again";
  EXPECT_TRUE(b.faults.empty());
}

// A run that looks after every step (runUntil with `done`) takes every step: it stops where
// `done` first holds, as edge by edge, and an input change right after it is met there.
TEST(FastLoop, ARunThatLooksAfterEveryStepStopsWhereEdgeByEdgeDoes) {
  auto run = [](bool fast) {
    ImageBoard b(imagePath("levelnode"), "", {"volts=1.65V"});
    b.board->scheduler().setFastPaths(fast);
    DeltaSigma& network = b.part<DeltaSigma>("network");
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
    return std::pair{seen, sctOf(b.chip()).fastLoop().halfCycles};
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
  DeltaSigma& network = b.part<DeltaSigma>("network");
  b.boot();
  b.runUntil(millis(10));
  EXPECT_EQ(sctOf(b.chip()).fastLoop().halfCycles, 0u);
  EXPECT_GT(heard, 10000u);
  EXPECT_NEAR(double(heard), double(network.crossings()), 2.0);
}

// levelpanel reading the node once a second and showing it: the same bus traffic, to the tick,
// the same display, and the node's SCT counting the same, with the input changed before the
// first reading.
TEST(FastLoop, LevelpanelBusAndDisplayAsEdgeByEdge) {
  struct Run {
    std::vector<I2cRecord> bus;
    std::vector<uint32_t> counts;
    std::string lcd;
    uint64_t halfCycles = 0;
  };
  auto run = [](bool fast) {
    ImageBoard b(imagePath("levelpanel"), "", {"volts=2.2V"});
    b.board->scheduler().setFastPaths(fast);
    b.session->at(millis(600), "volts=0.8V");
    Lpc810& node = *b.board->findChip("node");
    Run r;
    for (Ticks t = millis(100); t <= millis(1300); t += millis(100) + 3) {
      b.runUntil(t);
      uint32_t v = 0;
      node.cpu().peek(kSctCountL, 2, v);
      r.counts.push_back(v);
    }
    r.bus = b.session->bus()->records();
    r.lcd = b.part<Aqm0802a>("lcd").text();
    r.halfCycles = sctOf(node).fastLoop().halfCycles;
    return r;
  };
  const Run exact = run(false), fast = run(true);
  EXPECT_GT(fast.halfCycles, 0u);
  EXPECT_EQ(exact.halfCycles, 0u);
  EXPECT_EQ(fast.lcd, exact.lcd);
  EXPECT_NE(fast.lcd.find("V"), std::string::npos);
  EXPECT_EQ(fast.counts, exact.counts);
  ASSERT_EQ(fast.bus.size(), exact.bus.size());
  EXPECT_GT(fast.bus.size(), 20u);
  EXPECT_TRUE(fast.bus == exact.bus);
}

}  // namespace
}  // namespace lpcsim::testing
