// tiltnode on its board: an ADXL345 on its bus (SDA PIO0_0, SCL PIO0_1), a meter on each of the
// four PWM outputs and a motor behind an H-bridge on each pair (motor 0: PIO0_5 forward, PIO0_4
// reverse; motor 1: PIO0_2 forward, PIO0_3 reverse): the tilt-to-duty steps with the dead zone
// and both signs, 20 kHz on every output, one direction at a time, the motors' speed and
// direction.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/adxl345.h"
#include "parts/motor.h"
#include "parts/pwmmeter.h"
#include "proto/i2cbus.h"

namespace lpcsim::testing {
namespace {

constexpr Ticks kClock = 8;           // ticks per system clock at 30 MHz
constexpr uint32_t kPeriodMatch = 1500;  // 30 MHz / 20 kHz
constexpr Ticks kPeriod = (kPeriodMatch + 1) * kClock;
// The output is set as the counter wraps and cleared at its match: match + 1 ticks high; at
// 100 % the clear falls on the set and the output stays high.
constexpr Ticks highOf(uint32_t percent) { return (kPeriodMatch * percent / 100 + 1) * kClock; }

class TiltNode : public ::testing::Test {
 protected:
  TiltNode()
      : b(imagePath("tiltnode")),
        bus(b.part<I2cBus>("i2c")),
        acl(b.part<Adxl345>("accelerometer")),
        motor0(b.part<Motor>("motor0")),
        motor1(b.part<Motor>("motor1")) {
    for (const char* name : {"x+", "x-", "y+", "y-"}) meters.push_back(&b.part<PwmMeter>(name));
    b.boot();
    // Until main routes the pins, their pull-ups hold both inputs of each bridge high, which
    // such a bridge takes as a brake; the overlap counts from the routed outputs on.
    b.runUntil(millis(1));
    motor0.resetOverlap(millis(1));
    motor1.resetOverlap(millis(1));
  }
  // The accelerometer at (x, y) counts (256 a g at full resolution) from `when`.
  void tilt(int x, int y, Ticks when) { acl.setAcceleration({x / 256.0, y / 256.0, 1.0}, when); }
  // What an output shows at `when`: its high time over the last periods, 0 for steady high.
  Ticks high(size_t output, Ticks when) {
    if (meters[output]->reading(when) == "steady high") return 0;
    const auto ps = meters[output]->periodsSince(when - 5 * kPeriod);
    EXPECT_GE(ps.size(), 3u);
    for (const PwmMeter::Period& p : ps) {
      EXPECT_EQ(p.length, kPeriod) << "20 kHz";
      EXPECT_EQ(p.high, ps.back().high) << "one duty";
    }
    return ps.empty() ? kNever : ps.back().high;
  }

  ImageBoard b;
  I2cBus& bus;
  Adxl345& acl;
  Motor& motor0;
  Motor& motor1;
  std::vector<PwmMeter*> meters;  // PIO0_5, PIO0_4, PIO0_2, PIO0_3
};

TEST_F(TiltNode, EachAxisSetsItsMotorsOutputsByTheTiltTable) {
  struct Case {
    int counts;
    uint32_t forward, reverse;  // duty in percent on the positive and the negative output
  };
  const Case cases[] = {
      {0, 0, 0},      {3, 0, 0},      {-3, 0, 0},     {4, 35, 0},     {-4, 0, 35},    {31, 35, 0},
      {32, 45, 0},    {63, 45, 0},    {64, 55, 0},    {100, 65, 0},   {-100, 0, 65},  {159, 75, 0},
      {191, 85, 0},   {223, 95, 0},   {224, 100, 0},  {-224, 0, 100}, {-4096, 0, 100},
  };
  Ticks t = millis(50);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.counts << " counts");
    // X drives motor 0, Y motor 1 with the opposite sign.
    tilt(c.counts, -c.counts, t);
    t += millis(450);  // past the next sample and the next 200 ms reading
    b.runUntil(t);
    const auto expect = [&](size_t output, uint32_t percent) {
      EXPECT_EQ(high(output, t), percent == 100 ? 0 : highOf(percent)) << "output " << output << " at " << percent;
    };
    expect(0, c.forward);
    expect(1, c.reverse);
    expect(2, c.reverse);
    expect(3, c.forward);
  }
  // One direction at a time: the output at 0 % is still high for the first tick of each period,
  // so the bridge sees both inputs high for that one tick (a brake of 33 ns), never longer.
  EXPECT_EQ(motor0.longestBothOn(), kClock);
  EXPECT_EQ(motor1.longestBothOn(), kClock);
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "tiltnode");
}

TEST_F(TiltNode, AllOutputsStartAtZeroAndTheSensorIsReadEvery200ms) {
  b.runUntil(millis(5));
  for (size_t out = 0; out < 4; ++out) EXPECT_EQ(high(out, millis(5)), highOf(0)) << "output " << out;
  b.runUntil(millis(1005));
  // Each reading: the register number written, then the six bytes from DATAX0 read.
  size_t bursts = 0;
  Ticks first = kNever, last = 0;
  for (const I2cRecord& r : bus.records())
    if (r.kind == I2cRecord::Kind::Address && r.address() == 0x1D && r.read()) {
      ++bursts;
      if (first == kNever) first = r.when;
      last = r.when;
    }
  EXPECT_EQ(bursts, 5u);
  const double gap = double(last - first) / 4.0;
  EXPECT_GT(gap, double(millis(200)));
  EXPECT_LT(gap, double(millis(202))) << "200 ms plus the transfer";
}

TEST_F(TiltNode, TheMotorsTurnAtTheDutysShareOfTheirSpeedInTheDirectionOfTheTilt) {
  tilt(100, -200, millis(10));
  b.runUntil(millis(800));
  EXPECT_EQ(motor0.direction(millis(800)), "forward");
  EXPECT_NEAR(motor0.rpm(millis(800)), 0.65 * 6000, 0.01 * 6000);
  EXPECT_EQ(motor1.direction(millis(800)), "reverse");
  EXPECT_NEAR(motor1.rpm(millis(800)), -0.95 * 6000, 0.01 * 6000);
  // The tilt reversed: each motor's driven output is zeroed and the other one takes over.
  tilt(-100, 2, millis(800));
  b.runUntil(millis(1600));
  EXPECT_EQ(motor0.direction(millis(1600)), "reverse");
  EXPECT_NEAR(motor0.rpm(millis(1600)), -0.65 * 6000, 0.01 * 6000);
  EXPECT_EQ(motor1.direction(millis(1600)), "stopped") << "within the dead zone";
  EXPECT_LE(motor0.longestBothOn(), kClock);
  EXPECT_LE(motor1.longestBothOn(), kClock);
}

}  // namespace
}  // namespace lpcsim::testing
