// The signal source makes a square wave with exact edge times: frequency, duty, start, phase,
// frequencies that do not divide the board clock, and changes while it runs.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/signalsource.h"

namespace lpcsim {
namespace {

struct Edge {
  Ticks when;
  bool high;
  bool operator==(const Edge&) const = default;
};

struct SignalSourceTest : ::testing::Test {
  Scheduler sched;
  Net pin{"PIO0_4"};
  std::vector<Edge> edges;
  SignalSourceTest() {
    pin.onChange([this](Ticks when, bool level) { edges.push_back({when, level}); });
  }
};

TEST_F(SignalSourceTest, OneKilohertzFromItsStartTime) {
  SignalSource src("sig", pin, sched, SignalSource::Params{1000.0, 0.5, millis(1)});
  sched.runDue(millis(1) - 1);
  EXPECT_TRUE(edges.empty());
  EXPECT_FALSE(pin.level());
  sched.runDue(millis(1) + seconds(1) - 1);
  ASSERT_GE(edges.size(), 4u);
  EXPECT_EQ(edges[0], (Edge{millis(1), true}));
  EXPECT_EQ(edges[1], (Edge{millis(1) + micros(500), false}));
  EXPECT_EQ(edges[2], (Edge{millis(2), true}));
  EXPECT_EQ(src.rises(), 1000u);
  EXPECT_EQ(src.lastRise(), millis(1000));
  EXPECT_EQ(edges.size(), 2000u);
  EXPECT_TRUE(pin.voltage() < 0.1);
}

TEST_F(SignalSourceTest, DutyAndPhaseSetTheFirstLevelAndEdges) {
  struct Case {
    double duty, phase;
    bool firstHigh;
    Ticks firstEdge;  // after the start at 0, the first edge that changes the level
    Ticks secondEdge;
  };
  const Ticks T = millis(1);
  const Case cases[] = {
      {0.25, 0.0, true, T / 4, T},           // high for a quarter, rise again after one period
      {0.5, 0.5, false, T / 2, T},           // half a period on: low, rising half a period later
      {0.25, 0.1, true, T * 15 / 100, T * 9 / 10},
      {0.75, 0.9, false, T / 10, T / 10 + T * 3 / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "duty " << c.duty << " phase " << c.phase);
    Scheduler s;
    Net n("n");
    std::vector<Edge> seen;
    n.setInitialLevel(!c.firstHigh);  // so the first level shows as a change when it is high
    n.onChange([&](Ticks when, bool level) { seen.push_back({when, level}); });
    SignalSource src("sig", n, s, SignalSource::Params{1000.0, c.duty, 0, c.phase});
    s.runDue(T * 2);
    std::vector<Edge> changes;
    for (const Edge& e : seen)
      if (e.when > 0) changes.push_back(e);
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[0], (Edge{c.firstEdge, !c.firstHigh}));
    EXPECT_EQ(changes[1], (Edge{c.secondEdge, c.firstHigh}));
  }
}

TEST_F(SignalSourceTest, AFrequencyThatDoesNotDivideTheClockKeepsItsAverage) {
  // 7 kHz: 34285.71 ticks per period; edges are rounded, never accumulated.
  SignalSource src("sig", pin, sched, 7000.0);
  sched.runDue(seconds(3) - 1);
  EXPECT_EQ(src.rises(), 21000u);
  const double T = double(kTicksPerSecond) / 7000.0;
  EXPECT_EQ(src.lastRise(), Ticks(std::llround(20999 * T)));
  // Every period is 34285 or 34286 ticks.
  for (size_t i = 2; i < edges.size(); i += 2) {
    Ticks p = edges[i].when - edges[i - 2].when;
    ASSERT_TRUE(p == 34285 || p == 34286) << "period " << p << " at edge " << i;
  }
}

TEST_F(SignalSourceTest, AFrequencyChangeGoesOnFromWhereThePeriodWas) {
  SignalSource src("sig", pin, sched, 1000.0);
  sched.runDue(micros(2250));  // a quarter into the high half of the third period
  edges.clear();
  src.setFrequency(2000.0, micros(2250));
  sched.runDue(micros(3000));
  // The rest of the high half (a quarter period) at 2 kHz is 125 us, then 250 us low.
  ASSERT_GE(edges.size(), 3u);
  EXPECT_EQ(edges[0], (Edge{micros(2375), false}));
  EXPECT_EQ(edges[1], (Edge{micros(2625), true}));
  EXPECT_EQ(edges[2], (Edge{micros(2875), false}));
  EXPECT_EQ(src.frequency(), 2000.0);

  // Stopped: low at once, no more edges; started again: a rise at once.
  src.setFrequency(0.0, micros(3000));
  EXPECT_FALSE(pin.level());
  size_t before = edges.size();
  sched.runDue(micros(5000));
  EXPECT_EQ(edges.size(), before);
  src.setFrequency(1000.0, micros(5000));
  sched.runDue(micros(6000));
  ASSERT_EQ(edges.size(), before + 3);
  EXPECT_EQ(edges[before], (Edge{micros(5000), true}));
  EXPECT_EQ(edges[before + 1], (Edge{micros(5500), false}));
  EXPECT_EQ(edges[before + 2], (Edge{micros(6000), true}));
}

TEST_F(SignalSourceTest, AChangeBeforeTheStartIsTheFrequencyItStartsWith) {
  SignalSource src("sig", pin, sched, SignalSource::Params{1000.0, 0.5, millis(10)});
  src.setFrequency(500.0, 0);
  sched.runDue(millis(14) - 1);
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_EQ(edges[0], (Edge{millis(10), true}));
  EXPECT_EQ(edges[2], (Edge{millis(12), true}));
}

TEST_F(SignalSourceTest, RefusesParametersNoWaveHas) {
  EXPECT_THROW(SignalSource("a", pin, sched, SignalSource::Params{1000.0, 0.0}), std::invalid_argument);
  EXPECT_THROW(SignalSource("b", pin, sched, SignalSource::Params{1000.0, 1.0}), std::invalid_argument);
  EXPECT_THROW(SignalSource("c", pin, sched, SignalSource::Params{1000.0, 0.5, 0, 1.0}), std::invalid_argument);
  EXPECT_THROW(SignalSource("d", pin, sched, -1.0), std::invalid_argument);
}

}  // namespace
}  // namespace lpcsim
