#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "base/time.h"

namespace lpcsim {
namespace {

TEST(Time, ClocksOfTheImagesAreWholeTicks) {
  // A remainder would make a clock's cycles drift against the tick count. At 240,000,000 ticks a
  // second, 60 MHz has 4 ticks a cycle and 10 kHz has 24,000.
  for (uint32_t hz : {60'000'000u, 30'000'000u, 24'000'000u, 12'000'000u, 10'000u, 750'000u})
    EXPECT_EQ(kTicksPerSecond % hz, 0u) << hz;
  EXPECT_EQ(ticksPerCycle(30'000'000), 8u);
  EXPECT_EQ(30'000'000ull * ticksPerCycle(30'000'000), seconds(1));
}

TEST(Time, ParsesTimesWithUnits) {
  struct Case {
    const char* text;
    Ticks ticks;
  } cases[] = {{"500ms", millis(500)}, {"3s", seconds(3)},  {"181s", seconds(181)}, {"2.5s", millis(2500)},
               {"40us", micros(40)},   {"2min", seconds(120)}, {"24000t", 24000}, {"0.001s", millis(1)}};
  for (const Case& c : cases) EXPECT_EQ(parseTime(c.text), c.ticks) << c.text;
  // In turn: nothing, no unit, no number, an unknown unit, the unit first, two decimal points.
  for (const char* bad : {"", "3", "s", "1x", "ms5", "1.5.2s"}) EXPECT_FALSE(parseTime(bad)) << bad;
}

// The limit is 10,000,000,000 s, or 2.4e18 ticks, which fits 64 bits. Fractions of a tick are
// dropped, not rounded: 0.123456789012min is 1,777,777,761.77 ticks and gives 1,777,777,761.
TEST(Time, ATimeBeyondTheClockIsRefusedNotWrapped) {
  // Up to the limit exactly; one tick or one digit more, in any unit, is too long, however many
  // digits (they would wrap the 64-bit count to a short run).
  EXPECT_EQ(parseTime("10000000000s"), kMaxTime);
  EXPECT_EQ(parseTime(std::to_string(kMaxTime) + "t"), kMaxTime);
  // 166,666,666.5 * 60 is 9,999,999,990 s, ten seconds under the limit.
  EXPECT_EQ(parseTime("166666666.5min"), seconds(9'999'999'990));
  for (const std::string& tooLong : std::vector<std::string>{"10000000000.000001s", "10000000001s", "20000000000s", "100000000000s", "99999999999999999999s",
                              "999999999999999999999999999999ms", "1000000000000000min", std::to_string(kMaxTime + 1) + "t",
                              "18446744073709551616t"}) {
    EXPECT_FALSE(parseTime(tooLong)) << tooLong;
    EXPECT_NE(whyNotTime(tooLong).find("longer than the simulator can run"), std::string::npos) << tooLong;
  }
  EXPECT_EQ(whyNotTime("3s"), "");
  EXPECT_NE(whyNotTime("3").find("not a time"), std::string::npos);
  // Fractions of the longest units keep their precision instead of overflowing.
  EXPECT_EQ(parseTime("0.123456789012min"), Ticks{1'777'777'761});
}

TEST(Time, FormatsAsAPersonReadsIt) {
  EXPECT_EQ(formatTime(0), "0s");
  EXPECT_EQ(formatTime(seconds(3)), "3s");
  EXPECT_EQ(formatTime(millis(500)), "500ms");
  EXPECT_EQ(formatTime(millis(1250)), "1.25s");
  EXPECT_EQ(formatTime(micros(40)), "40us");
  EXPECT_EQ(formatTime(8), "0.033333us");  // one cycle at 30 MHz
  // Only times that print exactly come back unchanged. The 8 ticks above would not: 0.033333us is
  // 7.99992 ticks.
  for (Ticks t : {seconds(181), millis(5500), micros(1)}) EXPECT_EQ(parseTime(formatTime(t)), t);
}

TEST(Scheduler, FiresInTimeOrderAndArmingOrderAtEqualTimes) {
  Scheduler s;
  std::vector<std::string> log;
  Event a("a", [&](Ticks t) { log.push_back("a@" + std::to_string(t)); });
  Event b("b", [&](Ticks t) { log.push_back("b@" + std::to_string(t)); });
  Event c("c", [&](Ticks t) { log.push_back("c@" + std::to_string(t)); });
  // c is armed first but due last, so time outranks arming order; a and b share tick 10, where
  // arming order decides.
  s.schedule(c, 30);
  s.schedule(a, 10);
  s.schedule(b, 10);
  EXPECT_EQ(s.nextTime(), 10u);
  EXPECT_EQ(s.runDue(20), 2u);
  EXPECT_EQ(s.runDue(30), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"a@10", "b@10", "c@30"}));
  EXPECT_EQ(s.nextTime(), kNever);
}

TEST(Scheduler, RearmingMovesAnEventAndCancelDropsIt) {
  Scheduler s;
  int fired = 0;
  Event e("e", [&](Ticks) { ++fired; });
  s.schedule(e, 100);
  // Arming again replaces the old time, so one cancel is enough to leave nothing due by 1000.
  s.schedule(e, 50);
  EXPECT_EQ(s.nextTime(), 50u);
  s.cancel(e);
  EXPECT_FALSE(e.armed());
  EXPECT_EQ(s.runDue(1000), 0u);
  EXPECT_EQ(fired, 0);
}

TEST(Scheduler, AnActionMayRearmItselfWithinTheSameRun) {
  Scheduler s;
  std::vector<Ticks> at;
  // Built without an action because the action has to refer to the event itself.
  Event tick("tick");
  tick.setAction([&](Ticks t) {
    at.push_back(t);
    // The firing at 30 arms 40, which lies beyond runDue(35) and so stays pending; the bound on t
    // keeps the event from re-arming for ever.
    if (t < 40) s.schedule(tick, t + 10);
  });
  s.schedule(tick, 10);
  s.runDue(35);
  EXPECT_EQ(at, (std::vector<Ticks>{10, 20, 30}));
  EXPECT_EQ(s.nextTime(), 40u);
}

TEST(Scheduler, ManyEventsComeOutSorted) {
  Scheduler s;
  // Held by pointer so that each event keeps its address while the vector grows. The scheduler is
  // declared first and so outlives them.
  std::vector<std::unique_ptr<Event>> events;
  std::vector<Ticks> fired;
  uint32_t x = 12345;
  for (int i = 0; i < 500; ++i) {
    events.push_back(std::make_unique<Event>("e", [&](Ticks t) { fired.push_back(t); }));
    // A fixed seed and unsigned wraparound give the same times on every run.
    x = x * 1103515245 + 12345;
    s.schedule(*events.back(), x % 10000);
  }
  // Indexes 0, 3, ... 498 are 167 events, which leaves 333 to fire.
  for (int i = 0; i < 500; i += 3) s.cancel(*events[i]);
  s.runDue(kNever - 1);
  EXPECT_EQ(fired.size(), 500u - 167u);
  EXPECT_TRUE(std::is_sorted(fired.begin(), fired.end()));
}

TEST(Scheduler, AnEventDestroyedByItsOwnActionLeavesTheOthersInOrder) {
  Scheduler s;
  std::vector<std::string> log;
  auto once = std::make_unique<Event>("once");
  Event a("a", [&](Ticks) { log.push_back("a"); });
  Event b("b", [&](Ticks) { log.push_back("b"); });
  once->setAction([&](Ticks) {
    log.push_back("once");
    s.schedule(*once, 100);  // re-armed, then gone
    once.reset();
  });
  s.schedule(b, 20);
  s.schedule(*once, 10);
  s.schedule(a, 10);
  EXPECT_EQ(s.runDue(1000), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"once", "a", "b"}));
  EXPECT_EQ(s.nextTime(), kNever);
}

TEST(Scheduler, DestroyedEventIsNoLongerArmed) {
  Scheduler s;
  {
    // The inner scope destroys the event while it is still armed; its destructor has to take it
    // out of the schedule, or runDue would reach a dead object.
    Event e("short-lived", [](Ticks) { FAIL() << "fired after destruction"; });
    s.schedule(e, 5);
  }
  EXPECT_EQ(s.nextTime(), kNever);
  s.runDue(10);
}

// Timeouts pushed back at every edge, timers pulled in, events cancelled and re-armed from
// actions, their own or another's: every event that fires is the first of a plain list of the
// armed events sorted by (time, latest arming), at its time, and nextTime() is that list's first
// time after every operation.
TEST(Scheduler, RearmedEventsFireAsASortedListOfTheirLatestArmingSays) {
  constexpr int kEvents = 12;
  struct Armed {
    Ticks when;
    uint64_t order;
  };
  std::vector<std::optional<Armed>> model(kEvents);
  uint64_t order = 0;
  uint32_t x = 2024;
  auto rnd = [&](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  auto first = [&]() {
    int best = -1;
    for (int i = 0; i < kEvents; ++i) {
      const auto& m = model[size_t(i)];
      if (!m) continue;
      if (best < 0) { best = i; continue; }
      const Armed& b = *model[size_t(best)];
      if (m->when < b.when || (m->when == b.when && m->order < b.order)) best = i;
    }
    return best;
  };
  Scheduler s;
  std::vector<std::unique_ptr<Event>> events;
  auto arm = [&](int i, Ticks when) {
    s.schedule(*events[size_t(i)], when);
    model[size_t(i)] = Armed{when, ++order};
  };
  uint64_t firings = 0;
  for (int i = 0; i < kEvents; ++i)
    events.push_back(std::make_unique<Event>("e" + std::to_string(i), [&, i](Ticks t) {
      ++firings;
      ASSERT_EQ(first(), i);
      ASSERT_EQ(t, model[size_t(i)]->when);
      model[size_t(i)].reset();
      ASSERT_FALSE(events[size_t(i)]->armed()) << "an event is no longer armed while it fires";
      switch (rnd(5)) {
        case 0: arm(i, t + 1 + rnd(40)); break;                 // a periodic timer
        case 1: arm(int(rnd(kEvents)), t + rnd(60)); break;     // moves another one
        case 2: {                                               // re-arms, then cancels one
          arm(i, t + rnd(3));
          const int k = int(rnd(kEvents));
          s.cancel(*events[size_t(k)]);
          model[size_t(k)].reset();
          break;
        }
        default: break;
      }
      ASSERT_EQ(s.nextTime(), first() < 0 ? kNever : model[size_t(first())]->when) << "asked from an action";
    }));
  Ticks now = 0;
  for (int round = 0; round < 5000; ++round) {
    const int i = int(rnd(kEvents));
    const auto& m = model[size_t(i)];
    switch (rnd(5)) {
      case 0: arm(i, now + rnd(50)); break;
      case 1: arm(i, m ? m->when + 1 + rnd(30) : now + 1); break;  // pushed back
      case 2: arm(i, m ? std::max(now, m->when - std::min<Ticks>(m->when, rnd(10))) : now); break;  // pulled in
      case 3:
        s.cancel(*events[size_t(i)]);
        model[size_t(i)].reset();
        break;
      default:
        now += rnd(20);
        s.runDue(now);
        break;
    }
    const int next = first();
    ASSERT_EQ(s.nextTime(), next < 0 ? kNever : model[size_t(next)]->when) << "round " << round;
    for (int k = 0; k < kEvents; ++k) ASSERT_EQ(events[size_t(k)]->armed(), model[size_t(k)].has_value()) << "round " << round;
  }
  EXPECT_GT(firings, 1000u) << "the run fired too little to say anything";
}

}  // namespace
}  // namespace lpcsim
