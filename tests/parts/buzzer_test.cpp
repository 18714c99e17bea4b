// The buzzer records its clicks with their start and length, either way round.
#include <gtest/gtest.h>

#include "base/net.h"
#include "parts/buzzer.h"

namespace lpcsim {
namespace {

TEST(Buzzer, RecordsEachClickWithItsStartAndLength) {
  Net pin("PIO0_3");
  const Net::DriverId out = pin.attach("chip");
  pin.drive(out, Drive::low(), 0);
  Buzzer buz("buzzer", pin);
  EXPECT_FALSE(buz.sounding());
  pin.drive(out, Drive::high(), millis(100));
  EXPECT_TRUE(buz.sounding());
  ASSERT_EQ(buz.clicks().size(), 1u);
  EXPECT_EQ(buz.clicks()[0].length, 0u) << "still sounding";
  pin.drive(out, Drive::low(), millis(150));
  pin.drive(out, Drive::high(), millis(1100));
  pin.drive(out, Drive::low(), millis(1175));
  EXPECT_FALSE(buz.sounding());
  ASSERT_EQ(buz.clicks().size(), 2u);
  EXPECT_EQ(buz.clicks()[0].start, millis(100));
  EXPECT_EQ(buz.clicks()[0].length, millis(50));
  EXPECT_EQ(buz.clicks()[1].start, millis(1100));
  EXPECT_EQ(buz.clicks()[1].length, millis(75));
  EXPECT_EQ(buz.clicksBetween(millis(1000), millis(2000)), 1u);
  EXPECT_EQ(buz.clicksBetween(0, millis(100)), 0u);
}

TEST(Buzzer, WiredFromTheSupplyItSoundsWhileThePinIsLow) {
  Net pin("PIO0_3");
  const Net::DriverId out = pin.attach("chip");
  pin.drive(out, Drive::high(), 0);
  Buzzer buz("buzzer", pin, false);
  EXPECT_FALSE(buz.sounding());
  pin.drive(out, Drive::low(), millis(10));
  pin.drive(out, Drive::high(), millis(60));
  ASSERT_EQ(buz.clicks().size(), 1u);
  EXPECT_EQ(buz.clicks()[0].start, millis(10));
  EXPECT_EQ(buz.clicks()[0].length, millis(50));
}

TEST(Buzzer, ANetAlreadyDrivingItCountsAsAClickFromItsLastChange) {
  Net pin("PIO0_3");
  const Net::DriverId out = pin.attach("chip");
  pin.drive(out, Drive::high(), millis(5));
  Buzzer buz("buzzer", pin);
  EXPECT_TRUE(buz.sounding());
  pin.drive(out, Drive::low(), millis(20));
  ASSERT_EQ(buz.clicks().size(), 1u);
  EXPECT_EQ(buz.clicks()[0].start, millis(5));
  EXPECT_EQ(buz.clicks()[0].length, millis(15));
}

TEST(Buzzer, ItsBiasHoldsAPinThatIsOnlyPulledUpSilent) {
  // A pin still an input with the chip's 50 kOhm pull-up, as during reset.
  Net pin("PIO0_3");
  const Net::DriverId pull = pin.attach("chip");
  pin.drive(pull, Drive::pullUp(), 0);
  Buzzer buz("buzzer", pin);
  pin.drive(pull, Drive::off(), millis(1));
  pin.drive(pull, Drive::pullUp(), millis(2));
  EXPECT_FALSE(buz.sounding());
  EXPECT_TRUE(buz.clicks().empty());
  EXPECT_LT(pin.voltage(), 0.6);

  // Unbiased, the same pull-up sounds it.
  Net bare("PIO0_3");
  const Net::DriverId up = bare.attach("chip");
  Buzzer loose("buzzer", bare, true, 0);
  bare.drive(up, Drive::pullUp(), millis(1));
  EXPECT_TRUE(loose.sounding());
}

TEST(Buzzer, ALongRunKeepsTheLatestClicksAndCountsThemAll) {
  Net pin("PIO0_3");
  const Net::DriverId out = pin.attach("chip");
  pin.drive(out, Drive::low(), 0);
  Buzzer buz("buzzer", pin);
  // Click k starts at k ms and lasts k % 7 + 1 ticks.
  const size_t n = Buzzer::kKept + 300;
  for (size_t k = 1; k <= n; ++k) {
    pin.drive(out, Drive::high(), millis(k));
    pin.drive(out, Drive::low(), millis(k) + k % 7 + 1);
  }
  pin.drive(out, Drive::high(), millis(n + 1));
  EXPECT_EQ(buz.clickCount(), n + 1);
  const auto& kept = buz.clicks();
  ASSERT_GE(kept.size(), Buzzer::kKept / 2);
  ASSERT_LE(kept.size(), Buzzer::kKept);
  EXPECT_EQ(kept.back().start, millis(n + 1));
  EXPECT_EQ(kept.back().length, 0u) << "the click in progress is kept";
  for (size_t i = 0; i + 1 < kept.size(); ++i) {
    const size_t k = n + 1 - kept.size() + 1 + i;
    ASSERT_EQ(kept[i].start, millis(k)) << "kept click " << i;
    ASSERT_EQ(kept[i].length, Ticks(k % 7 + 1)) << "kept click " << i;
  }
}

}  // namespace
}  // namespace lpcsim
