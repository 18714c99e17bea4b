// The pulse meter reads a pulse train as a scope's measurements do: period, high time,
// frequency, duty, the phase against another meter, a constant level once the line stops.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/pwmmeter.h"
#include "parts/signalsource.h"

namespace lpcsim {
namespace {

// Tests that loop over cases build their own scheduler and nets instead of using these, so that
// each case starts at tick 0 with a meter that has seen no edges.
struct PwmMeterTest : ::testing::Test {
  Scheduler sched;
  Net a{"PIO0_2"};
  Net b{"PIO0_3"};
};

TEST_F(PwmMeterTest, MeasuresPeriodHighTimeFrequencyAndDutyOfEachPeriod) {
  struct Case {
    double hz, duty;
    Ticks period, high;
  };
  // Lengths are in ticks, 240,000 to the millisecond: 24 kHz gives 240,000,000 / 24,000 = 10,000,
  // of which 80 % is 8,000 high.
  const Case cases[] = {
      {1000.0, 0.5, 240'000, 120'000},
      {24000.0, 0.8, 10'000, 8'000},
      {20000.0, 0.35, 12'000, 4'200},
      {30000.0, 0.001, 8'000, 8},  // one 30 MHz clock high in a period
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hz << " Hz at " << c.duty);
    Scheduler s;
    Net n("pin");
    SignalSource src("gen", n, s, {c.hz, c.duty, micros(10)});
    PwmMeter meter("meter", n, s);
    s.runDue(millis(5));
    // The slowest case rises at 10 us and then each millisecond up to 4.01 ms: five rises,
    // bounding four whole periods.
    ASSERT_GE(meter.periods().size(), 3u);
    for (const PwmMeter::Period& p : meter.periods()) {
      EXPECT_EQ(p.length, c.period);
      EXPECT_EQ(p.high, c.high);
    }
    EXPECT_EQ(meter.periods().front().rise, micros(10)) << "the first period starts at the first rising edge";
    const Ticks now = millis(5);
    EXPECT_DOUBLE_EQ(meter.frequency(now), c.hz);
    EXPECT_NEAR(meter.duty(now), c.duty, 1e-12);
    EXPECT_EQ(meter.period(now), c.period);
    EXPECT_EQ(meter.highTime(now), c.high);
  }
}

TEST_F(PwmMeterTest, ALineThatStopsTogglingReadsAsItsConstantLevel) {
  Net::DriverId out = a.attach("pin");
  PwmMeter meter("meter", a, sched, {.keep = 8, .idle = millis(10)});
  EXPECT_EQ(meter.reading(0), "steady low");
  EXPECT_FALSE(meter.last().has_value()) << "no period before two rising edges";
  for (int i = 0; i < 6; ++i) {
    a.drive(out, Drive::high(), millis(1) * i);
    a.drive(out, Drive::low(), millis(1) * i + micros(250));
  }
  a.drive(out, Drive::high(), millis(6));
  EXPECT_EQ(meter.reading(millis(6)), "1000.0 Hz 25.0 %");
  EXPECT_EQ(meter.reading(millis(6) + millis(10)), "steady high") << "no rising edge for the idle time";
  EXPECT_EQ(meter.duty(millis(17)), 1.0);
  EXPECT_EQ(meter.frequency(millis(17)), 0.0);
  // The idle time runs from the latest edge in either direction. This fall brings the old
  // measurement back, though the last rise was at 6 ms, and the line counts as steady again at 20
  // + 10 = 30 ms.
  a.drive(out, Drive::low(), millis(20));
  EXPECT_EQ(meter.reading(millis(21)), "1000.0 Hz 25.0 %") << "the last period still shows within the idle time";
  EXPECT_EQ(meter.reading(millis(30)), "steady low");
  EXPECT_EQ(meter.duty(millis(30)), 0.0);
}

TEST_F(PwmMeterTest, KeepsOnlyTheLatestPeriods) {
  SignalSource src("gen", a, sched, {24000.0, 0.5});
  PwmMeter meter("meter", a, sched, {.keep = 16});
  sched.runDue(millis(10));
  EXPECT_EQ(meter.rises(), 241u);
  ASSERT_EQ(meter.periods().size(), 16u);
  EXPECT_EQ(meter.periods().back().rise, millis(10) - 10'000);
  EXPECT_EQ(meter.periodsSince(millis(10) - 35'000).size(), 3u);
  // The sixteen are the latest, oldest first, one period apart, however often the oldest
  // has given way: forwards, by index and backwards alike.
  Ticks rise = millis(10) - 16 * 10'000;
  size_t i = 0;
  for (const PwmMeter::Period& p : meter.periods()) {
    EXPECT_EQ(p.rise, rise) << "period " << i;
    EXPECT_EQ(meter.periods()[i].rise, rise) << "period " << i;
    rise += 10'000;
    ++i;
  }
  EXPECT_EQ(meter.periods().front().rise, millis(10) - 16 * 10'000);
  EXPECT_EQ(meter.periods().rbegin()->rise, meter.periods().back().rise);
  EXPECT_EQ(std::next(meter.periods().rbegin(), 15)->rise, meter.periods().front().rise);
}

TEST_F(PwmMeterTest, PhaseIsTheDelayOfItsRisingEdgeAfterTheReferencesAsAFractionOfThePeriod) {
  struct Case {
    double phaseOfB;  // how far b's wave has run at the start
    double expected;  // b's rise after a's, in periods
  };
  // A wave already 0.75 through its period at the start rises after the remaining 0.25, here 3,000
  // of 12,000 ticks, so the expected delay is 1 minus the phase, wrapped to 0 for phase 0.
  const Case cases[] = {{0.0, 0.0}, {0.75, 0.25}, {0.5, 0.5}, {0.25, 0.75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phaseOfB);
    Scheduler s;
    Net na("a"), nb("b");
    SignalSource ga("ga", na, s, {20000.0, 0.4, 0, 0.0});
    SignalSource gb("gb", nb, s, {20000.0, 0.4, 0, c.phaseOfB});
    PwmMeter ma("ma", na, s), mb("mb", nb, s);
    EXPECT_FALSE(mb.phaseAgainst(ma).has_value());
    s.runDue(millis(1));
    ASSERT_TRUE(mb.phaseAgainst(ma).has_value());
    EXPECT_NEAR(*mb.phaseAgainst(ma), c.expected, 1e-9);
    EXPECT_NEAR(*ma.phaseAgainst(ma), 0.0, 1e-12);
  }
}

TEST_F(PwmMeterTest, TellsItsReadingWhenItChangesAtMostOncePerUpdate) {
  Net::DriverId out = a.attach("pin");
  PwmMeter meter("meter", a, sched, {.keep = 4, .idle = millis(5), .update = millis(2)});
  std::vector<std::pair<Ticks, std::string>> seen;
  meter.setObserver([&](Ticks t, const std::string& what) { seen.emplace_back(t, what); });
  // 10 kHz at 50 % for 3 ms, then at 20 % for 3 ms, then the line stays low.
  Ticks t = 0;
  for (int i = 0; i < 60; ++i, t += micros(100)) {
    const Ticks high = i < 30 ? micros(50) : micros(20);
    sched.runDue(t);
    a.drive(out, Drive::high(), t);
    a.drive(out, Drive::low(), t + high);
  }
  sched.runDue(t + millis(20));
  // The first period completes at the second rise, 100 us. The first 20 % period runs from 3 ms to
  // 3.1 ms, more than 2 ms after the last report, so it is told at once. The last fall is at 5.92
  // ms, and 5 ms without an edge makes the line steady at 10.92 ms.
  const std::vector<std::pair<Ticks, std::string>> expected = {
      {micros(100), "10000.0 Hz 50.0 %"},
      {micros(3100), "10000.0 Hz 20.0 %"},  // the first reading 2 ms on that differs
      {micros(5900) + millis(5) + micros(20), "steady low"},
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace lpcsim
