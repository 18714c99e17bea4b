// The ADXL345 part, driven by the scriptable master as a driver would: the identification byte,
// standby until Measure, samples at the output data rate, DATA_FORMAT's resolutions, ranges,
// clipping and justification, the offset registers, the register pointer across transactions,
// bursts that come from one sample, the data-ready and overrun flags, and an absent part.
#include "parts/adxl345.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "parts/i2cmaster.h"

namespace lpcsim {
namespace {

class Accelerometer : public ::testing::Test {
 protected:
  Ticks now() const { return sched.lastFired(); }
  void wait(Ticks d) {
    Event e("wait");
    sched.schedule(e, now() + d);
    sched.runDue(now() + d);
  }
  I2cOutcome run(const I2cTransfer& t) {
    master.run(t, now());
    EXPECT_TRUE(sched.runUntil([&] { return !master.busy(); }, now() + millis(10)));
    return master.outcome();
  }
  void write(std::vector<uint8_t> bytes) { ASSERT_TRUE(run(I2cTransfer::writeTo(Adxl345::kAddress, bytes)).ok()); }
  // As the driver reads: the register number with its own STOP, then a read.
  std::vector<uint8_t> read(uint8_t reg, size_t n) {
    write({reg});
    I2cOutcome o = run(I2cTransfer::readFrom(Adxl345::kAddress, n));
    EXPECT_TRUE(o.ok());
    return o.data;
  }
  std::vector<int16_t> axes() {
    std::vector<uint8_t> d = read(Adxl345::DATAX0, 6);
    return {int16_t(d[0] | d[1] << 8), int16_t(d[2] | d[3] << 8), int16_t(d[4] | d[5] << 8)};
  }
  // DATA_FORMAT, then measuring, then one sample period at 100 Hz and a little.
  void measure(uint8_t format) {
    write({Adxl345::DATA_FORMAT, format});
    write({Adxl345::POWER_CTL, Adxl345::kMeasure});
    wait(millis(11));
  }

  Scheduler sched;
  Net sdaNet{"SDA"}, sclNet{"SCL"};
  I2cBus bus{"i2c", sdaNet, sclNet, sched};
  I2cMaster master{"master", bus};
  Adxl345 acl{"acl", bus};
};

TEST_F(Accelerometer, ReadsItsIdentificationByteAndTheBurstRegistersInOrder) {
  EXPECT_EQ(read(Adxl345::DEVID, 1), std::vector<uint8_t>{0xE5});
  // The pointer goes on from DEVID into the reserved registers, which read 0.
  EXPECT_EQ(read(Adxl345::DEVID, 3), (std::vector<uint8_t>{0xE5, 0x00, 0x00}));
  // BW_RATE resets to 100 Hz; the pointer moves on to POWER_CTL.
  EXPECT_EQ(read(Adxl345::BW_RATE, 2), (std::vector<uint8_t>{0x0A, 0x00}));
  // A register number followed by a read in a repeated START reads the same.
  I2cOutcome o = run(I2cTransfer::writeRead(Adxl345::kAddress, {Adxl345::DEVID}, 1));
  EXPECT_EQ(o.data, std::vector<uint8_t>{0xE5});
}

TEST_F(Accelerometer, StaysInStandbyWithZeroDataUntilMeasureThenSamplesAtTheDataRate) {
  acl.setAcceleration({0.5, -0.25, 1}, now());
  write({Adxl345::DATA_FORMAT, 0x0B});
  wait(millis(50));
  EXPECT_EQ(axes(), (std::vector<int16_t>{0, 0, 0})) << "no conversions in standby";
  EXPECT_EQ(read(Adxl345::INT_SOURCE, 1)[0] & Adxl345::kDataReady, 0);

  write({Adxl345::POWER_CTL, Adxl345::kMeasure});
  const Ticks measureAt = now();
  wait(millis(5));
  EXPECT_EQ(axes(), (std::vector<int16_t>{0, 0, 0})) << "the first sample is a whole 10 ms period on";
  wait(measureAt + millis(10) - now() + micros(10));
  EXPECT_EQ(axes(), (std::vector<int16_t>{128, -64, 256}));

  // A new acceleration shows from the next sample on; at 3200 Hz (BW_RATE 0x0F) that is soon.
  acl.setAcceleration({-1, 0, 0}, now());
  EXPECT_EQ(axes()[0], 128) << "still the sample taken before the change";
  write({Adxl345::BW_RATE, 0x0F});
  wait(micros(320));
  EXPECT_EQ(axes(), (std::vector<int16_t>{-256, 0, 0}));
  EXPECT_EQ(acl.samplePeriod(), kTicksPerSecond / 3200);

  // Back to standby: the data registers keep the last sample.
  write({Adxl345::POWER_CTL, 0x00});
  acl.setAcceleration({0, 0, 1}, now());
  wait(millis(20));
  EXPECT_EQ(axes(), (std::vector<int16_t>{-256, 0, 0}));
}

TEST_F(Accelerometer, DataFormatSetsResolutionRangeClippingAndJustification) {
  struct Case {
    const char* what;
    uint8_t format;
    double g;
    uint16_t word;
  };
  const Case cases[] = {
      {"full resolution +-16 g: 256 a g", 0x0B, 0.5, 128},
      {"full resolution +-16 g, negative", 0x0B, -1.0, uint16_t(-256)},
      {"full resolution +-16 g, 13 bits: 15.99 g still fits", 0x0B, 15.99, 4093},
      {"full resolution +-16 g clips at 4095", 0x0B, 17.0, 4095},
      {"full resolution +-2 g, 10 bits: clips at 511", 0x08, 3.0, 511},
      {"full resolution +-2 g clips at -512", 0x08, -3.0, uint16_t(-512)},
      {"full resolution +-4 g, 11 bits", 0x09, 3.0, 768},
      {"10 bits +-2 g: 256 a g", 0x00, 1.0, 256},
      {"10 bits +-4 g: 128 a g", 0x01, 1.0, 128},
      {"10 bits +-8 g: 64 a g", 0x02, -1.0, uint16_t(-64)},
      {"10 bits +-16 g: 32 a g", 0x03, 1.0, 32},
      {"10 bits +-16 g clips at 511 (16 g)", 0x03, 20.0, 511},
      {"left-justified 10 bits +-2 g", 0x04, 1.0, 256 << 6},
      {"left-justified full resolution +-16 g (13 bits)", 0x0F, 0.5, 128 << 3},
      {"left-justified negative", 0x04, -1.0, uint16_t(-256 * 64)},
  };
  write({Adxl345::BW_RATE, 0x0F});
  write({Adxl345::POWER_CTL, Adxl345::kMeasure});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write({Adxl345::DATA_FORMAT, c.format});
    acl.setAcceleration({c.g, 0, 0}, now());
    wait(micros(320));
    std::vector<uint8_t> d = read(Adxl345::DATAX0, 2);
    EXPECT_EQ(d[0], c.word & 0xFF);
    EXPECT_EQ(d[1], c.word >> 8);
  }
}

TEST_F(Accelerometer, AMultiByteWriteFillsTheOffsetRegistersWhichShiftTheOutput) {
  // OFSX, OFSY, OFSZ in one transaction: 15.6 mg a count, 4 counts at full resolution.
  write({Adxl345::OFSX, 0x05, 0xFB, 0x00});
  EXPECT_EQ(read(Adxl345::OFSX, 3), (std::vector<uint8_t>{0x05, 0xFB, 0x00}));
  acl.setAcceleration({0, 0, 1}, now());
  measure(0x0B);
  EXPECT_EQ(axes(), (std::vector<int16_t>{20, -20, 256}));
}

TEST_F(Accelerometer, ReadOnlyAndReservedRegistersIgnoreWrites) {
  write({Adxl345::DEVID, 0x12});
  write({0x05, 0x77});
  write({Adxl345::DATAX0, 0x55, 0x55});
  EXPECT_EQ(read(Adxl345::DEVID, 1)[0], 0xE5);
  EXPECT_EQ(read(0x05, 1)[0], 0x00);
  EXPECT_EQ(read(Adxl345::DATAX0, 2), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(read(0x3A, 2), (std::vector<uint8_t>{0, 0})) << "past FIFO_STATUS";
}

// The data registers hold still through a read transaction: a burst from DATAX0 is one sample
// even when the part samples in the middle of it, while reading X and Y in separate transactions
// straddles two samples.
TEST_F(Accelerometer, ABurstIsOneSampleWhileSeparateReadsMayStraddleTwo) {
  write({Adxl345::BW_RATE, 0x0F});  // a sample every 312.5 us, several within one 100 kHz burst
  acl.setAcceleration({1, 1, 1}, now());
  measure(0x0B);
  // The acceleration changes while the read runs.
  write({Adxl345::DATAX0});
  Event change("change", [this](Ticks t) { acl.setAcceleration({-1, -1, -1}, t); });
  sched.schedule(change, now() + micros(300));
  I2cOutcome o = run(I2cTransfer::readFrom(Adxl345::kAddress, 6));
  EXPECT_EQ(o.data, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x01, 0x00, 0x01}));
  EXPECT_EQ(axes(), (std::vector<int16_t>{-256, -256, -256})) << "the next burst has the new sample";

  acl.setAcceleration({0.5, 0.5, 0.5}, now());
  wait(micros(320));
  std::vector<uint8_t> x = read(Adxl345::DATAX0, 2);
  acl.setAcceleration({0.25, 0.25, 0.25}, now());
  wait(micros(320));
  std::vector<uint8_t> y = read(Adxl345::DATAY0, 2);
  EXPECT_EQ(x, (std::vector<uint8_t>{128, 0}));
  EXPECT_EQ(y, (std::vector<uint8_t>{64, 0}));
}

TEST_F(Accelerometer, DataReadyAndOverrunClearWhenTheDataIsRead) {
  measure(0x0B);
  EXPECT_EQ(read(Adxl345::INT_SOURCE, 1)[0], Adxl345::kDataReady);
  axes();
  EXPECT_EQ(read(Adxl345::INT_SOURCE, 1)[0], 0);
  wait(millis(22));  // two samples, the first never read
  EXPECT_EQ(read(Adxl345::INT_SOURCE, 1)[0], Adxl345::kDataReady | Adxl345::kOverrun);
  axes();
  EXPECT_EQ(read(Adxl345::INT_SOURCE, 1)[0], 0);
}

TEST_F(Accelerometer, TiltSharesGravityAmongTheAxes) {
  struct Case {
    double xDeg, yDeg;
    std::vector<int16_t> counts;
  };
  const Case cases[] = {
      {0, 0, {0, 0, 256}},
      {30, 0, {128, 0, 222}},
      {0, -30, {0, -128, 222}},
      {90, 0, {256, 0, 0}},
      {-45, 45, {-181, 181, 0}},
  };
  measure(0x0B);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.xDeg) + "," + std::to_string(c.yDeg));
    acl.setAcceleration(Adxl345::tilt(c.xDeg, c.yDeg), now());
    wait(millis(11));
    EXPECT_EQ(axes(), c.counts);
  }
}

TEST_F(Accelerometer, AnAbsentPartAcknowledgesNothingAndTheOtherAddressIsItsOwn) {
  acl.setDeaf(true);
  I2cOutcome o = run(I2cTransfer::writeTo(Adxl345::kAddress, {Adxl345::DEVID}));
  ASSERT_EQ(o.addressAcks.size(), 1u);
  EXPECT_FALSE(o.addressAcks[0]);
  acl.setDeaf(false);
  acl.setAddress(Adxl345::kAltAddress);
  EXPECT_FALSE(run(I2cTransfer::writeTo(Adxl345::kAddress, {Adxl345::DEVID})).ok());
  EXPECT_TRUE(run(I2cTransfer::writeRead(Adxl345::kAltAddress, {Adxl345::DEVID}, 1)).ok());
}

}  // namespace
}  // namespace lpcsim
