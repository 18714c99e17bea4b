// The ADXL345 three-axis accelerometer on I2C: address 0x1D with its ALT ADDRESS pin high
// (0x53 with it low).
//
// The master writes a register number and then, in the same transaction, data for that
// register and the ones after it; a read starts at the register last named and moves on by one
// after each byte, so a burst from DATAX0 gives X0, X1, Y0, Y1, Z0, Z1. The register pointer
// keeps its place across transactions, which is how a write of the number, STOP, and a separate
// read work.
//
// Registers: DEVID (0x00) reads 0xE5; 0x1D-0x2F and 0x31, 0x38 are read/write as the datasheet
// lists them (reset 0 except BW_RATE, 0x0A = 100 Hz); INT_SOURCE, the data registers and
// FIFO_STATUS are read-only; the reserved 0x01-0x1C and everything above 0x39 read 0 and ignore
// writes.
//
// The part powers up in standby: no conversions until POWER_CTL's Measure bit (bit 3) is set,
// and until then the data registers read 0. Measuring, it takes a sample at the output data rate
// of BW_RATE, the first one a whole sample period after Measure was set, from the acceleration
// applied at that moment plus the offset registers (15.6 mg a count). DATA_FORMAT shapes the
// result as the datasheet gives it: FULL_RES (bit 3) keeps 3.9 mg a count (256 per g) with
// 10 to 13 bits for +-2 to +-16 g; without it the result has 10 bits at 256, 128, 64 or 32
// counts per g; beyond the range the value clips; Justify (bit 2) moves the result to the top of
// the 16 bits. The data registers hold still during a read transaction, so a burst always comes
// from one sample, while separate reads may straddle two.
//
// INT_SOURCE shows DATA_READY (bit 7, a sample not read yet) and Overrun (bit 0, a sample
// replaced before it was read); reading a data register clears both. Taps, activity and free
// fall are not detected, the FIFO stays in bypass (FIFO_STATUS 0), the self-test force and the
// sleep modes are not modelled and no interrupt pin is driven.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "parts/i2cdevice.h"

namespace lpcsim {

class Adxl345 : public I2cDevice {
 public:
  static constexpr uint8_t kAddress = 0x1D, kAltAddress = 0x53;
  static constexpr uint8_t kDevId = 0xE5;
  // Register numbers.
  enum Reg : uint8_t {
    DEVID = 0x00, THRESH_TAP = 0x1D, OFSX = 0x1E, OFSY = 0x1F, OFSZ = 0x20, BW_RATE = 0x2C,
    POWER_CTL = 0x2D, INT_ENABLE = 0x2E, INT_MAP = 0x2F, INT_SOURCE = 0x30, DATA_FORMAT = 0x31,
    DATAX0 = 0x32, DATAY0 = 0x34, DATAZ0 = 0x36, DATAZ1 = 0x37, FIFO_CTL = 0x38, FIFO_STATUS = 0x39,
  };
  static constexpr uint8_t kMeasure = 0x08, kFullRes = 0x08, kJustify = 0x04;
  static constexpr uint8_t kDataReady = 0x80, kOverrun = 0x01;

  // Acceleration along the part's axes, in g (at rest, the axis pointing up reads +1 g).
  struct Accel {
    double x = 0, y = 0, z = 1;
  };
  // At rest with the X axis raised `xDeg` and the Y axis raised `yDeg` above the horizontal:
  // gravity's share along each axis (sin of each angle, Z the rest, pointing up).
  static Accel tilt(double xDeg, double yDeg);

  // On `bus`, lying flat at rest, powered up in standby.
  explicit Adxl345(std::string name, I2cBus& bus, uint8_t address7 = kAddress);

  // The acceleration from `when` on (the samples taken before then keep the old one).
  void setAcceleration(Accel a, Ticks when);
  const Accel& acceleration() const { return accel_; }
  // Power applied again at `when`: registers at their reset values, standby.
  void powerOn(Ticks when);

  // The register as a read at `when` would give it, without a read's effects.
  uint8_t peek(uint8_t reg, Ticks when);
  bool measuring() const { return regs_[POWER_CTL] & kMeasure; }
  // Time between samples at the current BW_RATE.
  Ticks samplePeriod() const;
  // What a sample of `a` reads as for the current DATA_FORMAT and offsets (the 16-bit word of
  // one axis, `axis` 0..2).
  uint16_t sampleOf(const Accel& a, unsigned axis) const;

 protected:
  bool addressed(bool read) override;
  bool written(uint8_t byte) override;
  uint8_t wanted() override;
  void stopped() override;

 private:
  void update(Ticks when);
  uint8_t readReg(uint8_t reg) const;
  void writeReg(uint8_t reg, uint8_t value, Ticks when);

  std::array<uint8_t, 0x3A> regs_{};
  std::array<uint8_t, 6> data_{};   // the latest sample, X0..Z1
  std::array<uint8_t, 6> held_{};   // what the read transaction in progress sees
  bool holding_ = false;
  bool dataReady_ = false, overrun_ = false;
  Ticks nextSample_ = kNever;  // measuring: when the next sample is taken
  uint8_t pointer_ = 0;
  bool expectPointer_ = false;  // a write transaction's first byte names the register
  Accel accel_;
};

}  // namespace lpcsim
