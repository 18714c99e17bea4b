/*
 * Models an accelerometer as an I2C slave without any timer of its own. Samples are worked out
 * lazily: bus reads, accepted register writes and acceleration changes first call update(), which
 * brings the data registers up to the given time using nextSample_. A transfer runs from
 * addressed() through written() or wanted() to stopped(), and the register pointer survives
 * between transfers, so a write can set it for a later read.
 */
#include "parts/adxl345.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lpcsim {

namespace {
// Registers the master may write (everything else is read-only or reserved).
bool writable(uint8_t reg) {
  return (reg >= Adxl345::THRESH_TAP && reg <= 0x2A) || (reg >= Adxl345::BW_RATE && reg <= Adxl345::INT_MAP) ||
         reg == Adxl345::DATA_FORMAT || reg == Adxl345::FIFO_CTL;
}
}  // namespace

Adxl345::Accel Adxl345::tilt(double xDeg, double yDeg) {
  const double x = std::sin(xDeg * std::numbers::pi / 180), y = std::sin(yDeg * std::numbers::pi / 180);
  // The clamp keeps the root real when both tilts are large: 60 and 60 degrees give 1 - 0.75 -
  // 0.75 = -0.5, so z becomes 0.
  return {x, y, std::sqrt(std::max(0.0, 1 - x * x - y * y))};
}

Adxl345::Adxl345(std::string name, I2cBus& bus, uint8_t address7) : I2cDevice(std::move(name), bus, address7) {
  powerOn(0);
}

void Adxl345::powerOn(Ticks when) {
  regs_.fill(0);
  regs_[DEVID] = kDevId;
  regs_[BW_RATE] = 0x0A;
  data_.fill(0);
  held_.fill(0);
  holding_ = false;
  dataReady_ = overrun_ = false;
  nextSample_ = kNever;
  pointer_ = 0;
  (void)when;
}

Ticks Adxl345::samplePeriod() const {
  // 3200 Hz at code 15, halving with each code below it: 3200 / 2^(15 - code) Hz.
  const unsigned code = regs_[BW_RATE] & 0x0F;
  // The power-on code 0x0A shifts by 5, a period 32 times the shortest, or 100 Hz.
  return Ticks(kTicksPerSecond / 3200) << (15 - code);
}

uint16_t Adxl345::sampleOf(const Accel& a, unsigned axis) const {
  const double g[3] = {a.x, a.y, a.z};
  const uint8_t format = regs_[DATA_FORMAT];
  const unsigned range = format & 3;
  const bool full = format & kFullRes;
  const unsigned bits = full ? 10 + range : 10;
  const double perG = full ? 256.0 : 256.0 / (1u << range);
  const double withOffset = g[axis] + int8_t(regs_[OFSX + axis]) * 0.0156;
  // Ten bits clamp to -512..511; full resolution at range 3 has 13 bits, -4096..4095.
  const long top = (1L << (bits - 1)) - 1;
  const long count = std::clamp(std::lround(withOffset * perG), -top - 1, top);
  const uint16_t word = uint16_t(count);
  return (format & kJustify) ? uint16_t(word << (16 - bits)) : word;
}

void Adxl345::update(Ticks when) {
  if (!measuring() || nextSample_ > when) return;
  const Ticks period = samplePeriod();
  // With nextSample_ 100, period 10 and when 125, two samples are missed and the next falls at
  // 130, keeping the phase.
  const Ticks missed = (when - nextSample_) / period;  // samples replaced before this one
  overrun_ = overrun_ || dataReady_ || missed > 0;
  for (unsigned axis = 0; axis < 3; ++axis) {
    const uint16_t w = sampleOf(accel_, axis);
    data_[2 * axis] = uint8_t(w);
    data_[2 * axis + 1] = uint8_t(w >> 8);
  }
  dataReady_ = true;
  nextSample_ += (missed + 1) * period;
}

void Adxl345::setAcceleration(Accel a, Ticks when) {
  update(when);  // samples due up to now saw the old acceleration
  accel_ = a;
}

uint8_t Adxl345::readReg(uint8_t reg) const {
  if (reg >= DATAX0 && reg <= DATAZ1) return (holding_ ? held_ : data_)[reg - DATAX0];
  if (reg == INT_SOURCE) return (dataReady_ ? kDataReady : 0) | (overrun_ ? kOverrun : 0);
  if (reg == FIFO_STATUS) return 0;
  if (reg == DEVID || writable(reg)) return regs_[reg];
  return 0;
}

uint8_t Adxl345::peek(uint8_t reg, Ticks when) {
  update(when);
  return readReg(reg);
}

void Adxl345::writeReg(uint8_t reg, uint8_t value, Ticks when) {
  if (!writable(reg)) return;
  // Samples already due must be converted with the old offsets, format and rate, so this precedes
  // the store.
  update(when);
  const bool was = measuring();
  const uint8_t oldRate = regs_[BW_RATE] & 0x0F;
  regs_[reg] = value;
  if (!measuring()) {
    nextSample_ = kNever;
  } else if (!was || (reg == BW_RATE && (value & 0x0F) != oldRate)) {
    nextSample_ = when + samplePeriod();  // the first sample a whole period on
  }
}

bool Adxl345::addressed(bool read) {
  expectPointer_ = !read;
  holding_ = read;
  if (read) {
    update(now());
    // Freezes all three axes for the whole read, so no burst mixes two samples.
    held_ = data_;
  }
  return true;
}

bool Adxl345::written(uint8_t byte) {
  if (expectPointer_) {
    pointer_ = byte;
    expectPointer_ = false;
  } else {
    writeReg(pointer_++, byte, now());
  }
  return true;
}

uint8_t Adxl345::wanted() {
  update(now());  // samples go on during a read; the held copy keeps the burst coherent
  const uint8_t reg = pointer_++;
  // Only data registers clear the flags; reading INT_SOURCE leaves them set.
  if (reg >= DATAX0 && reg <= DATAZ1) dataReady_ = overrun_ = false;
  return readReg(reg);
}

void Adxl345::stopped() { holding_ = false; }

}  // namespace lpcsim
