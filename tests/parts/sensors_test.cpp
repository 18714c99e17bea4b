// The AM2321 and LPS25H parts on a bus with the scriptable master, as their datasheets
// describe them: the AM2321's sleep, wake-up and conversion time, its reply with CRC-16/MODBUS,
// exceptions and injected faults; the LPS25H's identity, one-shot conversion and ready bits,
// auto-increment, output encodings and power-down.
#include <gtest/gtest.h>

#include <vector>

#include "proto/i2cbus.h"
#include "base/net.h"
#include "base/scheduler.h"
#include "parts/am2321.h"
#include "parts/i2cmaster.h"
#include "parts/lps25h.h"

namespace lpcsim {
namespace {

struct SensorBus : ::testing::Test {
  Scheduler sched;
  Net sda{"SDA"}, scl{"SCL"};
  I2cBus bus{"i2c", sda, scl, sched};
  I2cMaster master{"master", bus};

  const I2cOutcome& run(const I2cTransfer& t, Ticks gap = micros(100)) {
    master.run(t, sched.lastFired() + gap);
    EXPECT_TRUE(sched.runUntil([&] { return !master.busy(); }, sched.lastFired() + seconds(1)));
    return master.outcome();
  }
  // Lets time pass (an event at its end, so the master's next transfer starts from there).
  void idle(Ticks d) {
    sched.schedule(pause, sched.lastFired() + d);
    sched.runDue(pause.when());
  }
  Event pause{"pause", [](Ticks) {}};
};

using Am2321Part = SensorBus;

TEST_F(Am2321Part, AsleepItNacksItsAddressWhichWakesIt) {
  Am2321 sensor("am2321", bus, {50.0, 25.0});
  EXPECT_FALSE(run(I2cTransfer::probe(0x5C)).ok());
  EXPECT_EQ(sensor.wakeUps(), 1u);
  // Still waking 100 us later: NACKed again, and that does not restart the wake-up.
  EXPECT_FALSE(run(I2cTransfer::probe(0x5C)).ok());
  idle(millis(1));
  EXPECT_TRUE(run(I2cTransfer::writeTo(0x5C, {0x03, 0x00, 0x04})).ok());
  EXPECT_EQ(sensor.wakeUps(), 1u);
  // Left alone, it falls asleep about three seconds after waking.
  idle(seconds(3));
  EXPECT_FALSE(run(I2cTransfer::readFrom(0x5C, 8)).ok());
}

// Each case's values are the air during the command before: a reply carries the measurement
// the previous command made (the first one, the measurement at power-on).
TEST_F(Am2321Part, ReplyAfterTheConversionWithModbusCrcThenSleep) {
  struct Case {
    double rh, t;
    std::vector<uint8_t> data;  // humidity high, low, temperature high, low
  };
  const Case cases[] = {
      {50.0, 25.0, {0x01, 0xF4, 0x00, 0xFA}},
      {82.5, 27.7, {0x03, 0x39, 0x01, 0x15}},
      {20.0, -10.1, {0x00, 0xC8, 0x80, 0x65}},  // sign and magnitude
      {0.0, -1.5, {0x00, 0x00, 0x80, 0x0F}},
  };
  Am2321 sensor("am2321", bus, {cases[0].rh, cases[0].t});
  idle(seconds(2));
  unsigned replies = 0;
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.t);
    if (k + 1 < std::size(cases)) {
      sensor.setHumidity(cases[k + 1].rh);
      sensor.setTemperature(cases[k + 1].t);
    }
    if (replies == 0) {
      run(I2cTransfer::probe(0x5C));
      idle(millis(1));
    }
    ASSERT_TRUE(run(I2cTransfer::writeTo(0x5C, {0x03, 0x00, 0x04})).ok());
    idle(micros(1500));
    const I2cOutcome& out = run(I2cTransfer::readFrom(0x5C, 8));
    ASSERT_TRUE(out.ok());
    std::vector<uint8_t> head = {0x03, 0x04, c.data[0], c.data[1], c.data[2], c.data[3]};
    ASSERT_EQ(out.data.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(out.data.begin(), out.data.begin() + 6), head);
    uint16_t crc = Am2321::crc16(head.data(), 6);
    EXPECT_EQ(out.data[6], crc & 0xFF);
    EXPECT_EQ(out.data[7], crc >> 8);
    EXPECT_EQ(sensor.replies(), ++replies);
    // The exchange is over: asleep again (and this wakes it for the next case).
    idle(seconds(2));
    EXPECT_FALSE(run(I2cTransfer::probe(0x5C)).ok());
    idle(millis(1));
  }
  // The datasheet's example.
  const uint8_t example[] = {0x03, 0x04, 0x03, 0x39, 0x01, 0x15};
  EXPECT_EQ(Am2321::crc16(example, 6), 0xFEE1);
}

TEST_F(Am2321Part, ATooEarlyReadGetsTheStaleReply) {
  Am2321 sensor("am2321", bus, {50.0, 25.0});
  auto measure = [&](Ticks wait) {
    run(I2cTransfer::probe(0x5C));
    idle(millis(1));
    run(I2cTransfer::writeTo(0x5C, {0x03, 0x00, 0x04}));
    idle(wait);
    return run(I2cTransfer::readFrom(0x5C, 8)).data;
  };
  // Before any reply was built, the output buffer holds nothing: the bus reads high.
  EXPECT_EQ(measure(micros(200)), std::vector<uint8_t>(8, 0xFF));
  idle(seconds(3));
  auto first = measure(micros(1500));
  EXPECT_EQ(first[3], 0xF4);
  sensor.setHumidity(60.0);
  idle(seconds(3));
  auto second = measure(micros(200));
  EXPECT_EQ(second, first) << "too early: the last reply again";
  idle(seconds(3));
  EXPECT_EQ(measure(micros(1500))[3], 0x58) << "600 tenths after a full conversion";
}

// Polled faster than every 2 s, it measures only when 2 s have passed since its last
// measurement, and each reply holds the measurement before the command: a change shows in the
// second reply after the first command 2 s or more after the last measurement.
TEST_F(Am2321Part, MeasuresAtMostEveryTwoSecondsAndAnswersWithThePreviousMeasurement) {
  Am2321 sensor("am2321", bus, {40.0, 21.0});
  auto humidityRead = [&] {
    run(I2cTransfer::probe(0x5C));
    idle(millis(1));
    run(I2cTransfer::writeTo(0x5C, {0x03, 0x00, 0x04}));
    idle(micros(1500));
    const std::vector<uint8_t> r = run(I2cTransfer::readFrom(0x5C, 8)).data;
    return r.size() == 8 ? (r[2] << 8 | r[3]) : -1;
  };
  struct Step {
    Ticks at;      // of the command, from power-on
    double set;    // the air's humidity from then on (0: unchanged)
    int replied;   // tenths of a percent in the reply
    Ticks measured;  // the sensor's last measurement after the command
  };
  const Step steps[] = {
      {millis(500), 70.0, 400, 0},          // within 2 s of power-on: no measurement
      {millis(1900), 0, 400, 0},
      {millis(2100), 0, 400, millis(2100)},  // measures 70 %, answers with power-on's 40 %
      {millis(3000), 80.0, 700, millis(2100)},
      {millis(4000), 0, 700, millis(2100)},
      {millis(4200), 0, 700, millis(4200)},  // measures 80 %
      {millis(4300), 0, 800, millis(4200)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(formatTime(s.at));
    idle(s.at - sched.lastFired());
    if (s.set > 0) sensor.setHumidity(s.set);
    EXPECT_EQ(humidityRead(), s.replied);
    EXPECT_NEAR(double(sensor.measuredAt()), double(s.measured), double(millis(2)));
  }
}

TEST_F(Am2321Part, ExceptionsFaultsAndASensorThatNeverWakes) {
  Am2321 sensor("am2321", bus);
  auto exchange = [&](std::vector<uint8_t> cmd, size_t n) {
    run(I2cTransfer::probe(0x5C));
    idle(millis(1));
    run(I2cTransfer::writeTo(0x5C, cmd));
    idle(millis(2));
    auto d = run(I2cTransfer::readFrom(0x5C, n)).data;
    idle(seconds(3));
    return d;
  };
  auto crcOk = [](const std::vector<uint8_t>& r, size_t n) {
    return Am2321::crc16(r.data(), n) == (r[n] | r[n + 1] << 8);
  };
  auto bad = exchange({0x10, 0x10, 0x01, 0x00}, 4);
  EXPECT_EQ(bad[0], 0x90);
  EXPECT_EQ(bad[1], 0x80);
  EXPECT_TRUE(crcOk(bad, 2));
  auto range = exchange({0x03, 0x1E, 0x04}, 4);
  EXPECT_EQ(range[1], 0x81);
  auto model = exchange({0x03, 0x08, 0x02}, 6);
  EXPECT_EQ(model[2] << 8 | model[3], 0x2321);

  sensor.setCrcFaults(1);
  auto broken = exchange({0x03, 0x00, 0x04}, 8);
  EXPECT_FALSE(crcOk(broken, 6));
  auto fine = exchange({0x03, 0x00, 0x04}, 8);
  EXPECT_TRUE(crcOk(fine, 6));
  EXPECT_EQ(broken[3] ^ fine[3], 0x01) << "one bit flipped in the humidity";

  sensor.setStuckAsleep(true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(run(I2cTransfer::probe(0x5C)).ok());
    idle(millis(2));
  }
}

using Lps25hPart = SensorBus;

// Reads `n` registers from `reg` (bit 7 for auto-increment), as two transfers.
std::vector<uint8_t> readRegs(SensorBus& t, uint8_t reg, size_t n) {
  t.run(I2cTransfer::writeTo(0x5D, {reg}));
  return t.run(I2cTransfer::readFrom(0x5D, n)).data;
}

TEST_F(Lps25hPart, IdentityDefaultsAndAutoIncrement) {
  Lps25h sensor("lps25h", bus);
  EXPECT_EQ(readRegs(*this, 0x0F, 1), std::vector<uint8_t>{0xBD});
  // Power-up output: 760 hPa, with and without the increment bit.
  EXPECT_EQ(readRegs(*this, 0xA8, 3), (std::vector<uint8_t>{0x00, 0x80, 0x2F}));
  EXPECT_EQ(readRegs(*this, 0x2A, 3), (std::vector<uint8_t>{0x2F, 0x2F, 0x2F}));
  // A burst write with the increment bit fills consecutive registers; WHO_AM_I ignores writes.
  run(I2cTransfer::writeTo(0x5D, {0x88, 0x11, 0x22, 0x33}));
  EXPECT_EQ(readRegs(*this, 0x88, 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  run(I2cTransfer::writeTo(0x5D, {0x0F, 0x00}));
  EXPECT_EQ(sensor.reg(0x0F), 0xBD);
  // SA0 low: the other address.
  Lps25h low("low", bus, {1000.0, 20.0, false});
  EXPECT_EQ(low.address(), 0x5C);
}

TEST_F(Lps25hPart, OneShotSetsTheReadyBitsAfterTheConversionTime) {
  struct Case {
    double hpa, celsius;
    std::vector<uint8_t> out;  // PRESS_OUT_XL, L, H, TEMP_OUT_L, H
  };
  const Case cases[] = {
      {1016.0, 42.5, {0x00, 0x80, 0x3F, 0x00, 0x00}},
      {1013.9, 26.633333, {0x66, 0x5E, 0x3F, 0x40, 0xE2}},
      {260.0, -20.0, {0x00, 0x40, 0x10, 0xD0, 0x8A}},
  };
  Lps25h sensor("lps25h", bus);
  // Powered down, a one-shot does nothing.
  run(I2cTransfer::writeTo(0x5D, {0x21, 0x01}));
  idle(millis(10));
  EXPECT_EQ(sensor.conversions(), 0u);
  run(I2cTransfer::writeTo(0x5D, {0x20, 0x80}));
  const Ticks conv = sensor.conversionTime();
  EXPECT_EQ(conv, micros(62 * (16 + 32) + 975));  // RES_CONF's default averaging
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hpa);
    sensor.setPressure(c.hpa);
    sensor.setTemperature(c.celsius);
    run(I2cTransfer::writeTo(0x5D, {0x21, 0x01}));
    const Ticks started = sched.lastFired();
    EXPECT_EQ(readRegs(*this, 0x27, 1)[0] & 0x03, 0);
    EXPECT_EQ(readRegs(*this, 0x21, 1)[0], 0x01) << "ONE_SHOT set while converting";
    idle(started + conv - sched.lastFired());
    EXPECT_EQ(readRegs(*this, 0x27, 1)[0] & 0x03, 0x03);
    EXPECT_EQ(readRegs(*this, 0x21, 1)[0], 0x00) << "ONE_SHOT clears itself";
    EXPECT_EQ(readRegs(*this, 0xA8, 5), c.out);
    EXPECT_EQ(readRegs(*this, 0x27, 1)[0] & 0x33, 0) << "reading the outputs clears the ready bits";
  }
  // An unread result overruns.
  run(I2cTransfer::writeTo(0x5D, {0x21, 0x01}));
  idle(millis(5));
  run(I2cTransfer::writeTo(0x5D, {0x21, 0x01}));
  idle(millis(5));
  EXPECT_EQ(readRegs(*this, 0x27, 1)[0], 0x33);
}

TEST_F(Lps25hPart, ContinuousModeAndSoftwareReset) {
  Lps25h sensor("lps25h", bus);
  run(I2cTransfer::writeTo(0x5D, {0xA0, 0x90}));  // PD, ODR 1 Hz
  idle(millis(3500));
  EXPECT_EQ(sensor.conversions(), 3u);
  run(I2cTransfer::writeTo(0x5D, {0x21, 0x04}));  // SWRESET
  EXPECT_EQ(sensor.reg(0x20), 0x00);
  EXPECT_EQ(sensor.reg(0x10), 0x05);
  idle(seconds(3));
  EXPECT_EQ(sensor.conversions(), 3u);
}

}  // namespace
}  // namespace lpcsim
