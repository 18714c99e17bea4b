// The LED records what a person would see: when it lights, when it goes dark.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/net.h"
#include "parts/led.h"

namespace lpcsim {
namespace {

struct LedTest : ::testing::Test {
  Net pin{"PIO0_2"};
  Net::DriverId out = pin.attach("pin");
  void drive(bool high, Ticks when) { pin.drive(out, high ? Drive::high() : Drive::low(), when); }
};

TEST_F(LedTest, RecordsEveryChangeWithItsTime) {
  drive(false, 0);
  Led led("led", pin);
  EXPECT_FALSE(led.lit());
  EXPECT_EQ(led.firstChange(), kNever);
  for (int i = 1; i <= 6; ++i) drive(i % 2 == 1, millis(500) * i);
  EXPECT_FALSE(led.lit());
  ASSERT_EQ(led.changes().size(), 6u);
  EXPECT_EQ(led.firstChange(), millis(500));
  EXPECT_TRUE(led.changes()[0].lit);
  EXPECT_EQ(led.intervals(), std::vector<Ticks>(5, millis(500)));
  EXPECT_EQ(led.litTime(0, seconds(4)), millis(1500));
  EXPECT_EQ(led.litTime(millis(750), millis(1250)), millis(250));
}

// A board blinking for days keeps its memory: the LED forgets its oldest changes, half at a
// time, and still knows the first, how many there were, and the lit time from power-on.
TEST_F(LedTest, ALongRunKeepsTheLatestChangesAndTheTotals) {
  drive(false, 0);
  Led led("led", pin);
  const int n = 100'001;  // lit 10 us of every 30 us, ending lit
  for (int i = 0; i < n; ++i) drive(i % 2 == 0, micros(30) * Ticks(i / 2) + (i % 2 ? micros(10) : 0) + micros(5));
  EXPECT_EQ(led.changeCount(), uint64_t(n));
  EXPECT_LE(led.changes().size(), Led::kKept);
  EXPECT_GE(led.changes().size(), Led::kKept / 2);
  EXPECT_EQ(led.firstChange(), micros(5));
  const Led::Change& last = led.changes().back();
  EXPECT_TRUE(last.lit);
  EXPECT_EQ(last.when, micros(30) * 50'000 + micros(5));
  // From power-on: 50,000 whole periods lit 10 us each, plus the last 20 us.
  EXPECT_EQ(led.litTime(0, last.when + micros(20)), micros(10) * 50'000 + micros(20));
  // A window within the kept changes: 10 periods.
  EXPECT_EQ(led.litTime(last.when - micros(300), last.when), micros(100));
  for (Ticks gap : led.intervals()) EXPECT_TRUE(gap == micros(10) || gap == micros(20)) << gap;
}

TEST_F(LedTest, AnLedToTheSupplyIsLitWhileThePinIsLow) {
  drive(true, 0);
  Led led("led", pin, false);
  EXPECT_FALSE(led.lit());
  drive(false, micros(7));
  EXPECT_TRUE(led.lit());
  EXPECT_EQ(led.firstChange(), micros(7));
}

TEST_F(LedTest, AVoltageThatDoesNotCrossAThresholdIsNoChange) {
  drive(false, 0);
  Led led("led", pin);
  Net::DriverId weak = pin.attach("weak");
  pin.drive(weak, Drive::pullUp(), 100);  // a pull-up against the low output: still low
  pin.drive(out, Drive::off(), 200);      // now the pull-up alone: high
  ASSERT_EQ(led.changes().size(), 1u);
  EXPECT_EQ(led.changes()[0].when, 200u);
}

TEST_F(LedTest, TellsTheObserverWhatAPersonSees) {
  drive(false, 0);
  Led led("alarm", pin);
  std::vector<std::pair<Ticks, std::string>> seen;
  led.setObserver([&](Ticks t, const std::string& what) { seen.emplace_back(t, what); });
  drive(true, 10);
  drive(false, 30);
  EXPECT_EQ(seen, (std::vector<std::pair<Ticks, std::string>>{{10, "lit"}, {30, "dark"}}));
}

}  // namespace
}  // namespace lpcsim
