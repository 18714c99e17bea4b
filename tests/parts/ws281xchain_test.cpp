// The LED chain reads its data line as the WS281x input stage does: a sample a fixed time after
// each rising edge, 24 bits per LED in line order, a latch after a long low.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/ws281xchain.h"

namespace lpcsim {
namespace {

using Chain = Ws281xChain;
constexpr Ticks ns(uint64_t n) { return Chain::ns(n); }

// A data line driven by a test's own output: pulses of given high times on a bit period.
struct Line {
  Scheduler sched;
  Net net{"PIO0_2"};
  Net::DriverId out = net.attach("pin");
  Ticks t = ns(1000);
  bool openDrain = false;

  Line() { net.drive(out, Drive::low(), 0); }
  void set(bool high, Ticks when) {
    sched.runDue(when);
    net.drive(out, high ? (openDrain ? Drive::off() : Drive::high()) : Drive::low(), when);
  }
  void pulse(Ticks high, Ticks period) {
    set(true, t);
    set(false, t + high);
    t += period;
  }
  // Bytes most significant bit first: 0 high 333 ns, 1 high 700 ns, every bit 1200 ns.
  void bytes(const std::vector<uint8_t>& v, Ticks h0 = ns(333), Ticks h1 = ns(700)) {
    for (uint8_t x : v)
      for (int i = 7; i >= 0; --i) pulse((x >> i) & 1 ? h1 : h0, ns(1200));
  }
  void low(Ticks d) {
    t += d;
    sched.runDue(t);
  }
};

TEST(Ws281xChain, FourLedsTakeTwelveBytesInLineOrderAndShowThemAtTheLatch) {
  Line line;
  Chain chain("leds", line.net, line.sched);
  std::vector<std::string> told;
  chain.setObserver([&](Ticks, const std::string& s) { told.push_back(s); });
  line.bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  line.low(ns(49'000));
  EXPECT_TRUE(chain.frames().empty()) << "a low shorter than the reset latches nothing";
  EXPECT_EQ(chain.colours()[0], Chain::Colour{}) << "dark until the latch";
  line.low(ns(2'000));
  ASSERT_EQ(chain.frames().size(), 1u);
  const Chain::Frame& f = chain.frames()[0];
  EXPECT_EQ(f.bits, 96u);
  EXPECT_EQ(f.bytes, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
  // G, R, B: the first byte is green.
  const std::vector<Chain::Colour> expected = {{0, 255, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}};
  EXPECT_EQ(f.colours, expected);
  EXPECT_EQ(chain.colours(), expected);
  EXPECT_EQ(f.first, ns(1000));
  EXPECT_EQ(f.latched, ns(1000) + 95 * ns(1200) + ns(700) + ns(50'000))
      << "the reset counts from the last falling edge";
  EXPECT_EQ(f.high0.min, ns(333));
  EXPECT_EQ(f.high1.max, ns(700));
  EXPECT_EQ(f.period.min, ns(1200));
  EXPECT_EQ(f.period.max, ns(1200));
  EXPECT_EQ(f.low0.min, ns(1200) - ns(333));
  EXPECT_EQ(f.low1.max, ns(1200) - ns(700));
  EXPECT_EQ(f.outsideTiming, 0u);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "1 00FF00 2 FF0000 3 0000FF 4 FFFFFF (96 bits, 0 high 333 ns, 1 high 700 ns, 0 low 867 ns, 1 low 500 ns, bit 1200 ns)");
}

TEST(Ws281xChain, AHighTimeBetweenTheWindowsIsReadByTheSamplePointAndCounted) {
  struct Case {
    uint64_t highNs;
    bool one;       // what the chain reads
    bool outside;   // between a clean 0 and a clean 1
    bool seen;
  };
  const Case cases[] = {
      {250, false, false, true}, {450, false, false, true}, {500, false, true, true},
      {530, true, true, true},   {580, true, false, true},  {1000, true, false, true},
      {150, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.highNs);
    Line line;
    Chain chain("leds", line.net, line.sched, {.leds = 1});
    // One bit under test in the middle of an LED's 24 clean 1 bits.
    for (int i = 0; i < 12; ++i) line.pulse(ns(700), ns(1250));
    line.pulse(ns(c.highNs), ns(1250));
    for (int i = 0; i < 12; ++i) line.pulse(ns(700), ns(1250));
    line.low(ns(60'000));
    ASSERT_EQ(chain.frames().size(), 1u);
    const Chain::Frame& f = chain.frames()[0];
    EXPECT_EQ(f.outsideTiming, c.outside ? 1u : 0u);
    if (!c.seen) {
      EXPECT_EQ(f.unseen, 1u);
      EXPECT_EQ(f.bits, 24u) << "the short pulse shifts nothing in";
      EXPECT_EQ(chain.colours()[0], (Chain::Colour{255, 255, 255}));
      continue;
    }
    EXPECT_EQ(f.bits, 25u);
    // Bit 12 is bit 3 of the second byte, which is green in G, R, B.
    const uint8_t second = c.one ? 0xFF : 0xF7;
    EXPECT_EQ(chain.colours()[0], (Chain::Colour{second, 0xFF, 0xFF}));
  }
}

// A low inside a frame, longer than a stretched bit but short of the reset: many WS2812 latch
// there and the rest of the frame starts a new one, others go on; such a frame is not clean.
TEST(Ws281xChain, AGapInsideAFrameThatSomeChainsLatchOnIsCountedOutsideTheTiming) {
  struct Case {
    uint64_t gapNs;  // from the last bit's falling edge to the next bit's rising edge
    size_t outside;
  };
  const Case cases[] = {{500, 0}, {4'500, 0}, {5'500, 1}, {20'000, 1}, {49'000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapNs);
    Line line;
    Chain chain("leds", line.net, line.sched, {.leds = 2, .order = "RGB"});
    std::vector<std::string> told;
    chain.setObserver([&](Ticks, const std::string& s) { told.push_back(s); });
    line.bytes({1, 2, 3});
    line.low(ns(c.gapNs) - (ns(1200) - ns(700)));  // the last bit of 3 is a 1, high 700 ns
    line.bytes({4, 5, 6});
    line.low(ns(60'000));
    ASSERT_EQ(chain.frames().size(), 1u) << "no latch short of the reset";
    const Chain::Frame& f = chain.frames()[0];
    EXPECT_EQ(f.bits, 48u);
    EXPECT_EQ(chain.colours(), (std::vector<Chain::Colour>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(f.outsideTiming, c.outside);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].find("outside the timing") != std::string::npos, c.outside > 0) << told[0];
  }
}

// The reset is a low: a line left high, however long, latches nothing until it falls and stays
// low for the reset time.
TEST(Ws281xChain, ALineHeldHighLatchesNothing) {
  Line line;
  Chain chain("leds", line.net, line.sched, {.leds = 1, .order = "RGB"});
  line.bytes({1, 2, 3});
  line.set(true, line.t);
  line.low(ns(200'000));
  EXPECT_TRUE(chain.frames().empty()) << "high for 200 us";
  EXPECT_EQ(chain.colours()[0], Chain::Colour{});
  line.set(false, line.t);
  line.low(ns(60'000));
  ASSERT_EQ(chain.frames().size(), 1u);
  EXPECT_EQ(chain.frames()[0].bits, 25u) << "the long high read as one more bit";
  EXPECT_EQ(chain.colours()[0], (Chain::Colour{1, 2, 3}));
}

TEST(Ws281xChain, AnLedThatDidNotGetAllItsBitsKeepsItsColourAndExtraBitsLeaveTheFarEnd) {
  Line line;
  Chain chain("leds", line.net, line.sched, {.leds = 2, .order = "RGB"});
  line.bytes({1, 2, 3, 4, 5, 6});
  line.low(ns(60'000));
  ASSERT_EQ(chain.frames().size(), 1u);
  EXPECT_EQ(chain.colours(), (std::vector<Chain::Colour>{{1, 2, 3}, {4, 5, 6}})) << "R, G, B order";
  line.bytes({7, 8, 9, 10});  // LED 2 gets 8 of its 24 bits
  line.low(ns(60'000));
  ASSERT_EQ(chain.frames().size(), 2u);
  EXPECT_EQ(chain.colours(), (std::vector<Chain::Colour>{{7, 8, 9}, {4, 5, 6}}));
  line.bytes({11, 12, 13, 14, 15, 16, 17, 18, 19});  // three LEDs' worth into two
  line.low(ns(60'000));
  EXPECT_EQ(chain.frames()[2].bits, 72u);
  EXPECT_EQ(chain.colours(), (std::vector<Chain::Colour>{{11, 12, 13}, {14, 15, 16}}));
}

TEST(Ws281xChain, AnOpenDrainLineRisesThroughThePullUpOnTheInput) {
  Line line;
  line.openDrain = true;
  Chain chain("leds", line.net, line.sched, {.leds = 1, .pullUpOhms = 4700});
  line.bytes({0x0F, 0x08, 0x08});
  line.low(ns(60'000));
  ASSERT_EQ(chain.frames().size(), 1u);
  EXPECT_EQ(chain.colours()[0], (Chain::Colour{0x08, 0x0F, 0x08}));
  Line floating;
  floating.openDrain = true;
  Chain dark("leds", floating.net, floating.sched, {.leds = 1});
  floating.bytes({0x0F, 0x08, 0x08});
  floating.low(ns(60'000));
  EXPECT_TRUE(dark.frames().empty()) << "without a pull-up an open-drain output never drives the line high";
}

TEST(Ws281xChain, AColourOrderNotMadeOfRedGreenAndBlueIsRefused) {
  Line line;
  EXPECT_THROW(Chain("leds", line.net, line.sched, {.order = "RGX"}), std::invalid_argument);
  EXPECT_THROW(Chain("leds", line.net, line.sched, {.order = "RG"}), std::invalid_argument);
}

TEST(Ws281xChain, ALongRunKeepsTheLatestFramesAndCountsThemAll) {
  // More frames than the chain keeps, each a different colour on the first LED.
  Line line;
  Chain chain("leds", line.net, line.sched);
  const size_t n = Chain::kKept + 100;
  for (size_t k = 0; k < n; ++k) {
    line.bytes({uint8_t(k), uint8_t(k >> 8), 0x5A});
    line.low(ns(60'000));
  }
  EXPECT_EQ(chain.frameCount(), n);
  const auto& kept = chain.frames();
  ASSERT_GE(kept.size(), Chain::kKept / 2);
  ASSERT_LE(kept.size(), Chain::kKept);
  for (size_t i = 0; i < kept.size(); ++i) {
    const size_t k = n - kept.size() + i;
    ASSERT_EQ(kept[i].bytes, (std::vector<uint8_t>{uint8_t(k), uint8_t(k >> 8), 0x5A})) << "kept frame " << i;
  }
  EXPECT_EQ(chain.colours()[0], kept.back().colours[0]);
}

}  // namespace
}  // namespace lpcsim
