/*
 * Models a pressure sensor as a register array reached through a pointer that the bus sets, with
 * two events for its timing. Writes go through store(), where the control registers start, stop or
 * reset the conversions. The rate event starts a conversion and arms itself again; the conversion
 * event fills the outputs and the status bits, which reads of the high output bytes then clear.
 */
#include "parts/lps25h.h"

#include <algorithm>
#include <cmath>

namespace lpcsim {

namespace {
constexpr uint8_t kRefPXl = 0x08, kWhoAmIReg = 0x0F, kResConf = 0x10;
constexpr uint8_t kCtrlReg1 = 0x20, kCtrlReg2 = 0x21;
constexpr uint8_t kInterruptCfg = 0x24, kIntSource = 0x25, kStatus = 0x27;
constexpr uint8_t kPressOutXl = 0x28, kPressOutH = 0x2A, kTempOutL = 0x2B, kTempOutH = 0x2C;
constexpr uint8_t kFifoCtrl = 0x2E, kThsPL = 0x30, kThsPH = 0x31;
constexpr uint8_t kRpdsL = 0x39, kRpdsH = 0x3A;
constexpr uint8_t kPd = 0x80, kOneShot = 0x01, kSwReset = 0x04, kBoot = 0x80;
constexpr uint8_t kTDa = 0x01, kPDa = 0x02, kTOr = 0x10, kPOr = 0x20;

bool writable(uint8_t a) {
  return (a >= kRefPXl && a <= kRefPXl + 2) || a == kResConf || (a >= kCtrlReg1 && a <= kInterruptCfg) ||
         a == kFifoCtrl || a == kThsPL || a == kThsPH || a == kRpdsL || a == kRpdsH;
}

// Output data rates of ODR 1 to 4, as periods.
constexpr Ticks kOdrPeriod[5] = {0, seconds(1), kTicksPerSecond / 7, kTicksPerSecond * 2 / 25, kTicksPerSecond / 25};
}  // namespace

Lps25h::Lps25h(std::string name, I2cBus& bus, const Params& p)
    : I2cDevice(std::move(name), bus, p.sa0 ? 0x5D : 0x5C),
      p_(p),
      conv_(this->name() + ".conversion", [this](Ticks t) { converted(t); }),
      odr_(this->name() + ".odr", [this](Ticks t) {
        startConversion(t);
        armContinuous(t);
      }) {
  reset();
}

void Lps25h::reset() {
  regs_.fill(0);
  regs_[kWhoAmIReg] = kWhoAmI;
  regs_[kResConf] = 0x05;
  regs_[kPressOutXl] = 0x00, regs_[kPressOutXl + 1] = 0x80, regs_[kPressOutH] = 0x2F;
}

Ticks Lps25h::conversionTime() const {
  static constexpr unsigned kTAvg[4] = {8, 16, 32, 64}, kPAvg[4] = {8, 32, 128, 512};
  const uint8_t rc = regs_[kResConf];
  // The reset value 0x05 selects 16 temperature and 32 pressure averages: 62 * 48 + 975 = 3951 us.
  return micros(62 * (kTAvg[rc >> 2 & 3] + kPAvg[rc & 3]) + 975);
}

bool Lps25h::addressed(bool read) {
  // Only a write begins with a pointer byte; a read goes on from the pointer left by the write
  // before it.
  first_ = !read;
  return true;
}

bool Lps25h::written(uint8_t byte) {
  if (first_) {
    first_ = false;
    // 0xA8, for example, selects register 0x28 with advance. Advancing wraps from 0x3F to 0.
    pointer_ = byte & 0x7F;
    increment_ = byte & 0x80;
    return true;
  }
  store(pointer_, byte);
  if (increment_) pointer_ = (pointer_ + 1) & 0x3F;
  return true;
}

uint8_t Lps25h::wanted() {
  const uint8_t a = pointer_ & 0x3F;
  uint8_t v = regs_[a];
  // The value was taken above, before reading it clears anything. The flags go with the high byte,
  // so a reader that takes the low bytes first keeps them until its last byte.
  if (a == kPressOutH) regs_[kStatus] &= uint8_t(~(kPDa | kPOr));
  if (a == kTempOutH) regs_[kStatus] &= uint8_t(~(kTDa | kTOr));
  if (a == kIntSource) regs_[kIntSource] = 0;
  if (increment_) pointer_ = (pointer_ + 1) & 0x3F;
  return v;
}

void Lps25h::store(uint8_t a, uint8_t v) {
  a &= 0x3F;
  if (!writable(a)) return;
  if (a == kCtrlReg2) {
    if (v & (kSwReset | kBoot)) {
      // The user registers back to their defaults; BOOT reloads trimming we do not model.
      sched().cancel(conv_);
      sched().cancel(odr_);
      reset();
      return;
    }
    regs_[a] = v;
    // A single conversion needs power, ODR 0 and no conversion under way; otherwise the bit is
    // stored but starts nothing.
    if ((v & kOneShot) && (regs_[kCtrlReg1] & kPd) && (regs_[kCtrlReg1] & 0x70) == 0 && !conv_.armed())
      startConversion(now());
    return;
  }
  regs_[a] = v;
  if (a == kCtrlReg1) {
    if (!(v & kPd)) {
      sched().cancel(odr_);
      sched().cancel(conv_);
    } else {
      armContinuous(now());
    }
  }
}

void Lps25h::armContinuous(Ticks when) {
  const unsigned odr = regs_[kCtrlReg1] >> 4 & 7;
  if (!(regs_[kCtrlReg1] & kPd) || odr == 0 || odr > 4) {
    sched().cancel(odr_);
    return;
  }
  // A period still running is left to end, so rewriting CTRL_REG1 does not put off the next
  // conversion; a new nonzero rate counts from there.
  if (!odr_.armed() || odr_.when() <= when) sched().schedule(odr_, when + kOdrPeriod[odr]);
}

void Lps25h::startConversion(Ticks when) {
  // A start during a conversion is dropped. The longest one, 62 * 576 + 975 = 36687 us, still fits
  // the 40 ms period of ODR 4.
  if (!conv_.armed()) sched().schedule(conv_, when + conversionTime());
}

void Lps25h::converted(Ticks when) {
  (void)when;
  ++conversions_;
  // 1013.25 hPa gives 4150272 = 0x3F5400, and 25 degrees gives -17.5 * 480 = -8400, stored as
  // 0xDF30. The clamps keep both within their registers.
  const long p = std::lround(std::clamp(p_.pressure, 0.0, 2047.0) * 4096.0);
  const long t = std::clamp(std::lround((p_.temperature - 42.5) * 480.0), -32768L, 32767L);
  const uint32_t pw = static_cast<uint32_t>(p);
  const uint16_t tw = static_cast<uint16_t>(static_cast<int16_t>(t));
  uint8_t& st = regs_[kStatus];
  // The overrun bits depend on the old ready bits, so they are worked out before those are set
  // again.
  if (st & kPDa) st |= kPOr;
  if (st & kTDa) st |= kTOr;
  st |= kPDa | kTDa;
  regs_[kPressOutXl] = uint8_t(pw), regs_[kPressOutXl + 1] = uint8_t(pw >> 8), regs_[kPressOutH] = uint8_t(pw >> 16);
  regs_[kTempOutL] = uint8_t(tw), regs_[kTempOutH] = uint8_t(tw >> 8);
  regs_[kCtrlReg2] &= uint8_t(~kOneShot);
}

Lps25h::Lps25h(std::string name, I2cBus& bus) : Lps25h(std::move(name), bus, Params{}) {}

}  // namespace lpcsim
