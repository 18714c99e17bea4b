// The multi-rate timer at its registers: exact repeat periods, one-shot and bus-stall counts,
// rewrites of a running channel, flags and the idle-channel register.
#include "chip_fixture.h"

namespace lpcsim::test {
namespace {

// Bit 31 of an INTVAL write: with it the new interval takes effect at once, without it a running
// count is finished first.
constexpr uint32_t LOAD = 1u << 31;
// CTRL holds the interrupt enable in bit 0 and the mode from bit 1 up. REPEAT is zero, so REPEAT |
// INTEN is 1, while ONESHOT | INTEN is 3 and BUSSTALL | INTEN is 5.
constexpr uint32_t INTEN = 1, REPEAT = 0 << 1, ONESHOT = 1 << 1, BUSSTALL = 2 << 1;
constexpr unsigned kMrtIrq = 10;

class Mrt : public ChipTest {
 protected:
  Mrt() {
    clockOn(gate::MRT);
    // Toggle the reset as the timer service does.
    clearBits(reg::PRESETCTRL, 1u << rst::MRT);
    setBits(reg::PRESETCTRL, 1u << rst::MRT);
  }
  // Times at which channel `ch` set its flag, served and cleared by a handler as it comes.
  void serve() {
    // Writing the flags back as read clears exactly those seen, which lets the line drop until the
    // next expiry. Channels that expire together are recorded from one call with the same time.
    // Tests that examine flags or the interrupt line themselves leave serve() out, since it would
    // clear the flags under them.
    service_ = std::make_unique<IrqService>(chip, sched, kMrtIrq, [this](Ticks t) {
      uint32_t f = rd(reg::IRQ_FLAG);
      wr(reg::IRQ_FLAG, f);
      for (unsigned ch = 0; ch < 4; ++ch)
        if ((f >> ch) & 1u) expiries[ch].push_back(t);
    });
  }
  // Multiplies before dividing to keep whole ticks: a cycle is 20 ticks at 12 MHz and 8 at 30 MHz.
  // It relies on chip_hz, which does not follow the chip's clock; a test that changes the clock
  // must set it or count in ticks.
  Ticks cycles(uint64_t n) const { return n * kTicksPerSecond / chip_hz; }

  uint32_t chip_hz = kIrcHz;
  std::array<std::vector<Ticks>, 4> expiries;
  std::unique_ptr<IrqService> service_;
};

TEST_F(Mrt, RepeatChannelExpiresEveryIntervalWithoutDrift) {
  serve();
  wr(reg::CTRL(0), REPEAT | INTEN);
  Ticks t0 = now();
  const uint32_t n = 12'345;
  wr(reg::INTVAL(0), n);
  // Each expiry is compared with t0 rather than with the one before, so an error of a single tick
  // per period would add up and show. One interval is 12,345 * 20 = 246,900 ticks.
  runUntil(t0 + cycles(uint64_t{n} * 1000) + 1);
  ASSERT_EQ(expiries[0].size(), 1000u);
  for (size_t i = 0; i < expiries[0].size(); ++i)
    ASSERT_EQ(expiries[0][i], t0 + cycles(uint64_t{n} * (i + 1))) << "expiry " << i + 1;
}

TEST_F(Mrt, RepeatPeriodsStayExactAt30MHz) {
  clockTo30MHz();
  chip_hz = 30'000'000;
  serve();
  wr(reg::CTRL(0), REPEAT | INTEN);
  Ticks t0 = now();
  // This comes to 15,000,000 cycles, well below the LOAD bit. The twentieth expiry falls exactly
  // on the 10 s at which the run ends, so the count of 20 also needs runUntil to include events at
  // its end time.
  wr(reg::INTVAL(0), 30'000'000 / 1000 * 500);  // 500 ms
  runUntil(t0 + seconds(10));
  ASSERT_EQ(expiries[0].size(), 20u);
  for (size_t i = 0; i < expiries[0].size(); ++i) EXPECT_EQ(expiries[0][i], t0 + millis(500) * (i + 1));
}

// An interval of 1000 takes exactly 1000 cycles because the count runs from 999 through 0: after
// 250 cycles it reads 749, after 999 it reads 0, and one cycle later the channel is idle with its
// flag set.
TEST_F(Mrt, TimerCountsDownFromIntervalMinusOneAndReadsAllOnesWhenIdle) {
  EXPECT_EQ(rd(reg::TIMER(1)), 0x7FFFFFFFu);
  wr(reg::CTRL(1), ONESHOT);
  Ticks t0 = now();
  wr(reg::INTVAL(1), 1000);
  EXPECT_EQ(rd(reg::TIMER(1)), 999u);
  runUntil(t0 + cycles(250));
  EXPECT_EQ(rd(reg::TIMER(1)), 749u);
  runUntil(t0 + cycles(999));
  EXPECT_EQ(rd(reg::TIMER(1)), 0u);
  runUntil(t0 + cycles(1000));
  EXPECT_EQ(rd(reg::TIMER(1)), 0x7FFFFFFFu);
  EXPECT_EQ(rd(reg::STAT(1)), 1u) << "flag set, no longer running";
  EXPECT_EQ(rd(reg::INTVAL(1)), 1000u) << "INTVAL reads back the interval";
}

TEST_F(Mrt, OneShotWrittenWhileCountingIsNotRestarted) {
  serve();
  wr(reg::CTRL(2), ONESHOT | INTEN);
  Ticks t0 = now();
  wr(reg::INTVAL(2), 1000);
  runUntil(t0 + cycles(300));
  wr(reg::INTVAL(2), 5000);
  // The run is long enough to expose a wrong restart, which would expire at 5300 if the second
  // write took effect at once, or at 6000 if it were queued behind the first count.
  runUntil(t0 + cycles(20'000));
  ASSERT_EQ(expiries[2].size(), 1u);
  EXPECT_EQ(expiries[2][0], t0 + cycles(1000));
}

TEST_F(Mrt, ForceLoadRestartsAChannelAtOnce) {
  serve();
  wr(reg::CTRL(2), ONESHOT | INTEN);
  Ticks t0 = now();
  wr(reg::INTVAL(2), 1000);
  runUntil(t0 + cycles(300));
  wr(reg::INTVAL(2), LOAD | 5000);
  runUntil(t0 + cycles(20'000));
  ASSERT_EQ(expiries[2].size(), 1u);
  // The 300 cycles already counted are dropped and the full 5000 start from the write, hence 5300
  // and no expiry at 1000.
  EXPECT_EQ(expiries[2][0], t0 + cycles(5300));
}

TEST_F(Mrt, RepeatRewrittenWhileRunningFinishesTheIntervalInProgress) {
  serve();
  wr(reg::CTRL(0), REPEAT | INTEN);
  Ticks t0 = now();
  wr(reg::INTVAL(0), 1000);
  // Cycle 2400 lies inside the third interval, which runs from 2000 to 3000. The new length of 300
  // therefore counts from 3000, not from the write.
  runUntil(t0 + cycles(2400));
  wr(reg::INTVAL(0), 300);  // no LOAD: the third interval keeps its length
  runUntil(t0 + cycles(3000 + 3 * 300));
  std::vector<Ticks> want = {t0 + cycles(1000), t0 + cycles(2000), t0 + cycles(3000),
                             t0 + cycles(3300), t0 + cycles(3600), t0 + cycles(3900)};
  EXPECT_EQ(expiries[0], want);
}

TEST_F(Mrt, WritingZeroStops) {
  serve();
  wr(reg::CTRL(0), REPEAT | INTEN);
  wr(reg::CTRL(1), REPEAT | INTEN);
  Ticks t0 = now();
  wr(reg::INTVAL(0), 1000);
  wr(reg::INTVAL(1), 1000);
  // Both channels have expired once and are halfway through their second interval, so the two ways
  // of stopping differ only in whether the expiry at 2000 still comes. Bit 1 of STAT tells whether
  // a channel is running.
  runUntil(t0 + cycles(1500));
  wr(reg::INTVAL(0), LOAD | 0);  // stops now, no interrupt
  wr(reg::INTVAL(1), 0);         // stops at the end of the interval, with its interrupt
  EXPECT_EQ(rd(reg::STAT(0)) & 2u, 0u);
  EXPECT_EQ(rd(reg::STAT(1)) & 2u, 2u) << "still running out its interval";
  runUntil(t0 + cycles(10'000));
  EXPECT_EQ(expiries[0], std::vector<Ticks>{t0 + cycles(1000)});
  EXPECT_EQ(expiries[1], (std::vector<Ticks>{t0 + cycles(1000), t0 + cycles(2000)}));
  EXPECT_EQ(rd(reg::STAT(1)) & 2u, 0u);
}

// One-shot bus-stall mode: the write holds the bus for INTVAL + 3 clocks (the MRT needs three
// to take and release the bus) and ends in the core going on, not in an interrupt: no flag, no
// request, even with INTEN set, and the channel is idle again for IDLE_CH.
TEST_F(Mrt, BusStallHoldsTheCoreForTheCountAndThreeClocksAndRaisesNoInterrupt) {
  for (unsigned n = 0; n < 3; ++n) wr(reg::INTVAL(n), 1'000'000);  // the other channels busy
  wr(reg::CTRL(3), BUSSTALL | INTEN);
  Ticks t0 = now();
  wr(reg::INTVAL(3), 6000);
  EXPECT_EQ(chip.cpu().stallEnd(), t0 + cycles(6003)) << "the write completes 3 clocks after the count runs out";
  runUntil(t0 + cycles(5999));
  EXPECT_EQ(rd(reg::STAT(3)), 2u) << "running";
  runUntil(t0 + cycles(6010));
  EXPECT_EQ(rd(reg::STAT(3)), 0u) << "idle, no INTFLAG";
  EXPECT_EQ(rd(reg::IRQ_FLAG), 0u);
  EXPECT_TRUE(irqRises(kMrtIrq).empty()) << "no interrupt from a bus-stall count";
  EXPECT_EQ(rd(reg::IDLE_CH), 3u << 4) << "channel 3 idle again: nothing flagged";
}

TEST_F(Mrt, FlagsClearByWritingOneAndTheLineFollowsTheEnables) {
  wr(reg::CTRL(0), REPEAT);  // no interrupt enable
  wr(reg::CTRL(1), ONESHOT | INTEN);
  Ticks t0 = now();
  wr(reg::INTVAL(0), 100);
  wr(reg::INTVAL(1), 100);
  runUntil(t0 + cycles(100));
  EXPECT_EQ(rd(reg::IRQ_FLAG), 0x3u) << "a flag is set whatever INTEN says";
  EXPECT_TRUE(chip.irqLine(kMrtIrq));
  wr(reg::STAT(1), 0);
  EXPECT_EQ(rd(reg::IRQ_FLAG), 0x3u) << "writing 0 clears nothing";
  wr(reg::STAT(1), 1);
  EXPECT_EQ(rd(reg::IRQ_FLAG), 0x1u);
  EXPECT_FALSE(chip.irqLine(kMrtIrq)) << "channel 0's flag does not interrupt";
  // Channel 0's flag has been pending since cycle 100, so enabling its interrupt raises the line
  // right away, without a new expiry.
  wr(reg::CTRL(0), REPEAT | INTEN);
  EXPECT_TRUE(chip.irqLine(kMrtIrq));
  wr(reg::IRQ_FLAG, 0x1);
  EXPECT_FALSE(chip.irqLine(kMrtIrq));
  runUntil(t0 + cycles(200));
  EXPECT_EQ(rd(reg::IRQ_FLAG), 0x1u) << "the repeat channel flagged again, the one-shot did not";
}

TEST_F(Mrt, IdleChannelIsTheLowestNeitherRunningNorFlagged) {
  // The register gives the channel number shifted left by four, so the expected values are written
  // the same way.
  EXPECT_EQ(rd(reg::IDLE_CH), 0u << 4);
  wr(reg::CTRL(0), REPEAT);
  wr(reg::CTRL(1), ONESHOT);
  Ticks t0 = now();
  wr(reg::INTVAL(0), 10'000);
  EXPECT_EQ(rd(reg::IDLE_CH), 1u << 4);
  wr(reg::INTVAL(1), 50);
  EXPECT_EQ(rd(reg::IDLE_CH), 2u << 4);
  runUntil(t0 + cycles(60));
  EXPECT_EQ(rd(reg::IDLE_CH), 2u << 4) << "channel 1 stopped but its flag is pending";
  wr(reg::STAT(1), 1);
  EXPECT_EQ(rd(reg::IDLE_CH), 1u << 4);
  // Channel 0 is still in its 10,000-cycle interval, so starting the other three leaves none free,
  // and the register then reads 4, one past the last channel.
  for (unsigned ch = 1; ch < 4; ++ch) wr(reg::INTVAL(ch), 10'000);
  EXPECT_EQ(rd(reg::IDLE_CH), 4u << 4) << "all four busy";
}

TEST_F(Mrt, ACountInProgressStaysExactAcrossAClockChange) {
  serve();
  wr(reg::CTRL(0), REPEAT | INTEN);
  Ticks t0 = now();
  wr(reg::INTVAL(0), 1000);
  runUntil(t0 + cycles(400));
  EXPECT_EQ(rd(reg::TIMER(0)), 599u);
  wr(reg::SYSAHBCLKDIV, 2);  // 12 MHz -> 6 MHz: each cycle now lasts 40 ticks
  Ticks t1 = now();
  EXPECT_EQ(rd(reg::TIMER(0)), 599u);
  // After 400 of 1000 cycles, 600 remain, and they now last 40 ticks each; the next full interval
  // follows at the new rate. The times are written in ticks because cycles() still reckons with 12
  // MHz.
  runUntil(t1 + 600 * 40 + 1000 * 40);
  EXPECT_EQ(expiries[0], (std::vector<Ticks>{t1 + 600 * 40, t1 + 1600 * 40}));
}

TEST_F(Mrt, ResetPulseStopsEveryChannel) {
  serve();
  wr(reg::CTRL(0), REPEAT | INTEN);
  wr(reg::INTVAL(0), 100);
  clearBits(reg::PRESETCTRL, 1u << rst::MRT);
  setBits(reg::PRESETCTRL, 1u << rst::MRT);
  // One millisecond is 12,000 cycles, room for 120 intervals of 100, so a channel that survived
  // the reset would have left expiries behind.
  runFor(millis(1));
  EXPECT_TRUE(expiries[0].empty());
  EXPECT_EQ(rd(reg::CTRL(0)), 0u);
}

}  // namespace
}  // namespace lpcsim::test
