// huenode and huedemo on their boards, a chain of four LEDs on PIO0_2 (WS2811, bytes R G B, on
// an open-drain line with its pull-up; WS2812, bytes G R B, push-pull): every frame's colours as
// the chain decodes them, the rotation by one LED per frame, the frame period, and the bit
// timing on the pin within the LEDs' datasheet windows, with the flash wait state included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/ws281xchain.h"

namespace lpcsim::testing {
namespace {

using Chain = Ws281xChain;

// A datasheet window in ns.
struct Window {
  double min, max;
};
struct Timing {
  Window t0h, t1h, t0l, t1l;
};
// WS2811 at 800 kHz: half its 400 kHz times (T0H 500, T1H 1200, T0L 2000, T1L 1300 ns), each
// +-150 ns.
constexpr Timing kWs2811 = {{100, 400}, {450, 750}, {850, 1150}, {500, 800}};
// WS2812: T0H 350, T1H 700, T0L 800, T1L 600 ns, each +-150 ns.
constexpr Timing kWs2812 = {{200, 500}, {550, 850}, {650, 950}, {450, 750}};

struct Hue {
  const char* image;
  std::vector<uint8_t> table;  // 21 bytes
  Ticks wait;                  // between frames
  Timing timing;
  // Measured on the pin: high times of a 0 and a 1, the bit period within a byte and with the
  // next byte's fetch.
  double t0h, t1h, bit, lastBit;
};

std::ostream& operator<<(std::ostream& os, const Hue& h) { return os << h.image; }

const Hue kHues[] = {
    {"huenode",
     {15, 8, 8, 8, 15, 8, 15, 15, 0, 8, 8, 15, 15, 8, 8, 8, 15, 8, 15, 15, 0},
     millis(3000),
     kWs2811,
     233.3, 633.3, 1166.7, 1233.3},
    {"huedemo",
     {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255},
     millis(500),
     kWs2812,
     333.3, 700.0, 1200.0, 1233.3},
};

class HueChain : public ::testing::TestWithParam<Hue> {
 protected:
  HueChain()
      : b(imagePath(GetParam().image)),
        chain(b.part<Chain>("leds")) {
    b.boot();
  }
  ImageBoard b;
  Chain& chain;
};

TEST_P(HueChain, EveryFrameIsTheNextWindowOfTheTableSoTheColoursMoveOnByOneLed) {
  const Hue& h = GetParam();
  b.runUntil(5 * h.wait + millis(100));
  ASSERT_EQ(chain.frames().size(), 6u);
  for (size_t k = 0; k < chain.frames().size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "frame " << k);
    const Chain::Frame& f = chain.frames()[k];
    const std::vector<uint8_t> window(h.table.begin() + long(k % 4) * 3, h.table.begin() + long(k % 4) * 3 + 12);
    EXPECT_EQ(f.bits, 96u);
    EXPECT_EQ(f.bytes, window);
    EXPECT_EQ(f.outsideTiming, 0u);
    EXPECT_EQ(f.unseen, 0u);
    // Each LED shows now what the next one along the chain showed a frame before.
    if (k > 0)
      for (size_t led = 1; led < 4; ++led) EXPECT_EQ(f.colours[led - 1], chain.frames()[k - 1].colours[led]);
  }
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, h.image);
}

TEST_P(HueChain, EachLedShowsItsColourInTheChainsByteOrder) {
  const Hue& h = GetParam();
  b.runUntil(3 * h.wait + millis(100));
  ASSERT_EQ(chain.frames().size(), 4u);
  // Frame 3 starts at table entry 3.
  const std::vector<Chain::Colour> huenode3 = {{8, 8, 15}, {15, 8, 8}, {8, 15, 8}, {15, 15, 0}};
  const std::vector<Chain::Colour> huedemo3 = {{255, 255, 255}, {0, 255, 0}, {255, 0, 0}, {0, 0, 255}};
  EXPECT_EQ(chain.frames()[3].colours, std::string(h.image) == "huenode" ? huenode3 : huedemo3);
  EXPECT_EQ(chain.colours(), chain.frames()[3].colours) << "the LEDs hold the frame";
}

TEST_P(HueChain, TheFirstFrameGoesOutAtOnceAndTheNextAfterTheWait) {
  const Hue& h = GetParam();
  b.runUntil(4 * h.wait + millis(100));
  ASSERT_EQ(chain.frames().size(), 5u);
  EXPECT_LT(chain.frames()[0].first, millis(2)) << "right after the set-up";
  // From one frame's first bit to the next: the frame (96 bits), the wait, and the loop's few
  // hundred cycles (the wait's length is a division by the run-time routine).
  const Chain::Frame& f0 = chain.frames()[0];
  const Ticks sending = f0.latched - micros(50) - f0.first;
  EXPECT_GT(sending, micros(110));
  EXPECT_LT(sending, micros(120));
  const Ticks period = chain.frames()[1].first - f0.first;
  EXPECT_GT(period, h.wait + sending);
  EXPECT_LT(period, h.wait + sending + micros(30));
  for (size_t k = 2; k < chain.frames().size(); ++k)
    EXPECT_EQ(chain.frames()[k].first - chain.frames()[k - 1].first, period) << "frame " << k;
  // The line is low between frames, so each frame latches 50 us after its last bit.
  EXPECT_FALSE(b.board->net("PIO0_2").level());
}

TEST_P(HueChain, HighTimesAndBitPeriodsOnThePinAreWithinTheDatasheetWindows) {
  const Hue& h = GetParam();
  b.runUntil(4 * h.wait + millis(100));
  ASSERT_EQ(chain.frames().size(), 5u);
  auto within = [](const Chain::Span& s, Window w, const char* what) {
    EXPECT_GE(Chain::toNs(s.min), w.min) << what;
    EXPECT_LE(Chain::toNs(s.max), w.max) << what;
  };
  for (const Chain::Frame& f : chain.frames()) {
    within(f.high0, h.timing.t0h, "0 high");
    within(f.high1, h.timing.t1h, "1 high");
    within(f.low0, h.timing.t0l, "0 low");
    within(f.low1, h.timing.t1l, "1 low");
    // What the routine makes: one high time per kind of bit, and a bit period that is one
    // length within a byte and a little longer at each byte's end.
    EXPECT_NEAR(Chain::toNs(f.high0.min), h.t0h, 0.5);
    EXPECT_EQ(f.high0.min, f.high0.max);
    EXPECT_NEAR(Chain::toNs(f.high1.min), h.t1h, 0.5);
    EXPECT_EQ(f.high1.min, f.high1.max);
    EXPECT_NEAR(Chain::toNs(f.period.min), h.bit, 0.5);
    EXPECT_NEAR(Chain::toNs(f.period.max), h.lastBit, 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, HueChain, ::testing::ValuesIn(kHues),
                         [](const ::testing::TestParamInfo<Hue>& info) { return std::string(info.param.image); });

}  // namespace
}  // namespace lpcsim::testing
