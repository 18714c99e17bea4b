// The chip layer's SCT PWM and comparator operations on a bare chip (test image sctpwmprobe):
// the period from the system clock, each channel's high time from its match, a channel whose
// match is the period held high by the conflict rule, and the comparator registers as the
// operations leave them.
#include <gtest/gtest.h>

#include <vector>

#include "images/image_board.h"

namespace lpcsim::testing {
namespace {

struct Change {
  Ticks when;
  bool high;
};

TEST(SctPwm, ChannelsOnTheirPinsAtOneKilohertz) {
  ImageBoard b(testImagePath("sctpwmprobe"), "bare");
  std::vector<Change> pin[5];
  for (unsigned p : {2u, 3u, 4u})
    b.board->net("PIO0_" + std::to_string(p)).onChange([&pin, p](Ticks w, bool l) { pin[p].push_back({w, l}); });
  b.boot();
  b.runUntil(millis(12));
  EXPECT_EQ(b.word("probeTicks"), 30000u);
  // One period is the limit 30000 plus the clock at 0: 30001 clocks of 8 ticks.
  const Ticks period = 30001 * 8;
  struct Expect {
    unsigned pin;
    Ticks high;
  };
  // Set by event 0 at the limit, cleared when the count reaches the channel's match: the match
  // plus the clock at the limit.
  for (const Expect& e : {Expect{2, 7501 * 8}, Expect{4, 15001 * 8}}) {
    std::vector<Ticks> rises, falls;
    for (const Change& c : pin[e.pin])
      if (c.when > millis(2)) (c.high ? rises : falls).push_back(c.when);
    ASSERT_GE(rises.size(), 8u) << "PIO0_" << e.pin;
    for (size_t i = 1; i < rises.size(); ++i) EXPECT_EQ(rises[i] - rises[i - 1], period) << "PIO0_" << e.pin;
    for (Ticks f : falls) {
      Ticks r = 0;
      for (Ticks x : rises)
        if (x < f) r = x;
      if (r) EXPECT_EQ(f - r, e.high) << "PIO0_" << e.pin;
    }
  }
  // Set and cleared by events at the same match: set wins, the output stays high.
  for (const Change& c : pin[3])
    if (c.when > millis(2)) ADD_FAILURE() << "PIO0_3 changed at " << formatTime(c.when);
  EXPECT_TRUE(b.board->net("PIO0_3").level());
}

TEST(SctPwm, ComparatorOperationsKeepTheOtherFields) {
  ImageBoard b(testImagePath("sctpwmprobe"), "bare");
  b.boot();
  b.runUntil(millis(2));
  // HYS 20 mV (3 << 25), VP ACMP_I1 (1 << 8), VM bandgap (6 << 11): each set without losing
  // the others.
  EXPECT_EQ(b.word("probeCtrl") & ~(1u << 21), (3u << 25) | (1u << 8) | (6u << 11));
  const uint32_t lad = b.elf.address("probeLad");
  // Step 0x25 unmasked: bit 5 lands on LADREF; the enable bit, off, is kept off.
  EXPECT_EQ(b.read(lad, 4), 0x4Au);
  EXPECT_EQ(b.read(lad + 4, 4), 0x4Bu) << "enabled, step and reference kept";
  EXPECT_EQ(b.read(lad + 8, 4), 0x47u) << "step 3 on VDDCMP, the enable kept";
}

}  // namespace
}  // namespace lpcsim::testing
