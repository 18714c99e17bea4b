// tonenode on its board, four switches to ground on PIO0_2 (selector bit 0) .. PIO0_5 (bit 3)
// whose contacts chatter, set by the board's "switches" setting, and a scope on the square wave
// on PIO0_0: every setting gives
// (setting + 1) kHz to the SCT tick, read 100 ms after PIO0_2 first changes; chatter within
// those 100 ms changes nothing more.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "chip/pinint.h"
#include "parts/pushswitch.h"
#include "parts/pwmmeter.h"

namespace lpcsim::testing {
namespace {

constexpr Ticks kClock = 8;  // ticks per system clock at 30 MHz
constexpr uint32_t kSystemClock = 30'000'000;

// The period and high time the SCT makes for a frequency, in board ticks. The counter runs from
// 0 up to its limit, match 0 = system clock / hz, inclusive: one tick more than the match.
Ticks periodOf(uint32_t hz) { return Ticks(kSystemClock / hz + 1) * kClock; }
// The output is set as the counter wraps and cleared at match 1 = half of match 0, so it is
// high for one tick more than match 1.
Ticks highOf(uint32_t hz) { return Ticks(kSystemClock / hz * 50 / 100 + 1) * kClock; }

class ToneNode : public ::testing::Test {
 protected:
  // `settings` as --set gives them to the board ("bounces=0").
  explicit ToneNode(const std::vector<std::string>& settings = {})
      : b(imagePath("tonenode"), "", settings),
        switches(b.part<PushSwitch>("switches")),
        // A scope of the test's own on the output, keeping every period.
        meter(b.board->add<PwmMeter>("scope", b.board->net("PIO0_0"), b.board->scheduler(),
                                     PwmMeter::Params{.keep = 20000})) {}

  // The board's setting: the switches closed, PIO0_5 first, from `when`.
  void set(unsigned setting, Ticks when) {
    std::string bits;
    for (int i = 3; i >= 0; --i) bits += (setting >> i) & 1 ? '1' : '0';
    b.session->at(when, "switches=" + bits);
  }
  // Runs to `until` and expects the wave of `hz` over the periods after `from`.
  void expectTone(uint32_t hz, Ticks from, Ticks until) {
    b.runUntil(until);
    const auto periods = meter.periodsSince(from);
    ASSERT_GE(periods.size(), 3u);
    for (const PwmMeter::Period& p : periods) {
      ASSERT_EQ(p.length, periodOf(hz)) << hz << " Hz: period at " << formatTime(p.rise);
      ASSERT_EQ(p.high, highOf(hz)) << hz << " Hz: high time at " << formatTime(p.rise);
    }
  }
  // Rising edges whose period differs from both of its neighbours' lengths `a` and `b`: where
  // the SCT was restarted.
  std::vector<Ticks> restarts(Ticks a, Ticks b2) {
    std::vector<Ticks> out;
    for (const PwmMeter::Period& p : meter.periods())
      if (p.length != a && p.length != b2) out.push_back(p.rise);
    return out;
  }

  ImageBoard b;
  PushSwitch& switches;
  PwmMeter& meter;
};

class ToneNodeCleanContacts : public ToneNode {
 protected:
  ToneNodeCleanContacts() : ToneNode({"bounces=0"}) {}
};

TEST_F(ToneNodeCleanContacts, StartsAtOneKilohertzWhateverTheSwitchesSelect) {
  set(0b0111, 0);  // 8 kHz selected before the image starts
  b.boot();
  expectTone(1000, millis(2), millis(300));
  EXPECT_TRUE(b.faults.empty());
}

// Without chatter every change of PIO0_2 is one edge: closing the switch and opening it again
// must each be seen on its own.
TEST_F(ToneNodeCleanContacts, ClosingAndOpeningTheLowestSwitchAreEachReadOnce) {
  b.boot();
  set(0b0001, millis(10));  // PIO0_2 closes: falls
  expectTone(2000, millis(112), millis(200));
  set(0b0000, millis(200));  // and opens: rises
  expectTone(1000, millis(302), millis(400));
  set(0b0011, millis(400));
  expectTone(4000, millis(502), millis(600));
}

// Whether the pin interrupt's RISE and FALL latch edges while their enables are off is read
// two ways; the image clears them before enabling, so it works under either.
class ToneNodeUnderEitherEdgeLatch : public ToneNode, public ::testing::WithParamInterface<bool> {
 protected:
  ToneNodeUnderEitherEdgeLatch() : ToneNode({"bounces=0"}) {
    auto* pint = dynamic_cast<PinInt*>(b.chip().peripheral("PININT"));
    if (pint) pint->setLatchOnlyWhileEnabled(GetParam());
  }
};

TEST_P(ToneNodeUnderEitherEdgeLatch, StartsAtOneKilohertzAndFollowsTheSwitches) {
  ASSERT_NE(dynamic_cast<PinInt*>(b.chip().peripheral("PININT")), nullptr);
  set(0b0111, 0);  // selected before the image starts: not read until PIO0_2 changes
  b.boot();
  expectTone(1000, millis(2), millis(300));
  set(0b0110, millis(300));  // PIO0_2 opens: rises
  expectTone(7000, millis(402), millis(500));
  set(0b0011, millis(500));  // and closes: falls
  expectTone(4000, millis(602), millis(700));
  EXPECT_TRUE(b.faults.empty());
}
INSTANTIATE_TEST_SUITE_P(EdgeLatch, ToneNodeUnderEitherEdgeLatch, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "GatedByEnables" : "LatchedAlways"; });

TEST_F(ToneNode, EverySettingGivesItsFrequencyToTheTick) {
  b.boot();
  // Counting up flips selector bit 0, PIO0_2, at every step.
  for (unsigned s = 1; s <= 16; ++s) {
    const unsigned setting = s % 16;
    SCOPED_TRACE(::testing::Message() << "setting " << setting);
    const Ticks at = b.board->now();
    set(setting, at);
    expectTone((setting + 1) * 1000, at + millis(102), at + millis(120));
  }
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "tonenode");
}

TEST_F(ToneNode, TheSwitchesAreReadOnce100msAfterTheFirstEdgeOfTheLowestInput) {
  b.boot();
  b.runUntil(millis(50));
  set(0b0101, millis(50));  // 6 kHz; PIO0_2 chatters for 1.5 ms
  b.runUntil(millis(149));
  EXPECT_EQ(meter.last()->length, periodOf(1000)) << "still 1 kHz just before the 100 ms";
  expectTone(6000, millis(151), millis(200));
  const std::vector<Ticks> r = restarts(periodOf(1000), periodOf(6000));
  ASSERT_EQ(r.size(), 1u) << "one read, however the contact chattered";
  // The period in progress at the read ends where the restarted counter first reaches its limit.
  EXPECT_GT(r[0] + meter.periodsSince(r[0]).front().length, millis(150) + periodOf(6000));
  EXPECT_LT(r[0] + meter.periodsSince(r[0]).front().length, millis(150) + periodOf(6000) + micros(100));
}

TEST_F(ToneNode, AChangeOfTheOtherInputsWaitsForTheNextEdgeOnTheLowestOne) {
  b.boot();
  set(0b0001, millis(10));  // 2 kHz
  expectTone(2000, millis(112), millis(200));
  set(0b1001, millis(200));  // PIO0_5 alone: no interrupt
  expectTone(2000, millis(200), millis(500));
  set(0b1000, millis(500));  // PIO0_2 opens: 9 kHz, read with PIO0_5 still closed
  expectTone(9000, millis(602), millis(700));
}

class ToneNodeLongChatter : public ToneNode {
 protected:
  ToneNodeLongChatter() : ToneNode({"bounce=130ms", "bounces=6"}) {}
};

// A contact that chatters longer than the 100 ms: an edge after the read starts a second one.
TEST_F(ToneNodeLongChatter, ChatterBeyondTheDelayLeadsToASecondRead) {
  b.boot();
  set(0b0011, millis(10));  // 4 kHz
  expectTone(4000, millis(250), millis(300));
  EXPECT_EQ(restarts(periodOf(1000), periodOf(4000)).size(), 2u) << "read at 110 ms and again after the late edge";
}

// PIO0_5 is the chip's RESET input until main frees it: a switch closed on it at power-up holds
// the chip in reset, so nothing runs and the output never starts.
TEST_F(ToneNodeCleanContacts, ASwitchClosedOnTheResetPinAtPowerUpHoldsTheChipInReset) {
  set(0b1111, 0);
  b.runUntil(millis(200));
  EXPECT_TRUE(switches.closed(3)) << "PIO0_5 held low";
  EXPECT_TRUE(meter.periods().empty());
  set(0b0111, millis(200));  // released: the chip starts, at 1 kHz
  b.runUntil(millis(500));
  EXPECT_FALSE(meter.periods().empty());
  EXPECT_EQ(meter.last()->length, periodOf(1000));
}

}  // namespace
}  // namespace lpcsim::testing
