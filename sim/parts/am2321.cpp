#include "parts/am2321.h"

#include <algorithm>
#include <cmath>

namespace lpcsim {

Am2321::Am2321(std::string name, I2cBus& bus, const Params& p) : I2cDevice(std::move(name), bus, kAddress), p_(p) {
  measure(sched().lastFired());  // at power-on
}

void Am2321::measure(Ticks when) {
  measured_ = p_;
  measuredAt_ = when;
}

uint16_t Am2321::crc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

void Am2321::setStuckAsleep(bool stuck) {
  stuck_ = stuck;
  if (stuck) awakeUntil_ = 0, awakeFrom_ = kNever;
}

bool Am2321::awake() const { return now() >= awakeFrom_ && now() < awakeUntil_; }

std::array<uint8_t, 32> Am2321::registers() const {
  std::array<uint8_t, 32> r{};
  long rh = std::lround(std::clamp(measured_.humidity, 0.0, 100.0) * 10);
  long t = std::lround(std::clamp(measured_.temperature, -40.0, 80.0) * 10);
  uint16_t tw = static_cast<uint16_t>(t < 0 ? 0x8000 | -t : t);
  r[0] = uint8_t(rh >> 8), r[1] = uint8_t(rh);
  r[2] = uint8_t(tw >> 8), r[3] = uint8_t(tw);
  r[8] = 0x23, r[9] = 0x21;  // model 2321
  r[10] = 0x01;              // version
  r[11] = 0x5C, r[12] = 0x21, r[13] = 0x03, r[14] = 0x17;
  return r;
}

bool Am2321::addressed(bool read) {
  if (stuck_) return false;
  if (!awake()) {
    // Asleep (or still waking): not acknowledged, but the address starts the wake-up.
    if (now() >= awakeUntil_) {
      awakeFrom_ = now() + kWake;
      awakeUntil_ = awakeFrom_ + kAwake;
      ++wakeUps_;
    }
    return false;
  }
  reading_ = read;
  sentReply_ = false;
  command_.clear();
  if (read) {
    if (now() >= replyReady_ && !nextReply_.empty()) {
      reply_ = nextReply_;
      nextReply_.clear();
    }
    out_ = 0;
  }
  return true;
}

bool Am2321::written(uint8_t byte) {
  if (command_.size() < 16) command_.push_back(byte);
  return true;
}

uint8_t Am2321::wanted() {
  if (out_ >= reply_.size()) return 0xFF;
  uint8_t b = reply_[out_++];
  if (out_ == reply_.size()) sentReply_ = true;
  return b;
}

void Am2321::stopped() {
  if (!reading_ && !command_.empty()) {
    buildReply();
    replyReady_ = now() + kConversion;
    // The reply holds the measurement before; this one is for the next command.
    if (command_[0] == 0x03 && now() - measuredAt_ >= kMeasureEvery) measure(now());
  } else if (reading_ && sentReply_) {
    ++replies_;
    awakeUntil_ = now();  // the exchange is over: back to sleep
  }
}

void Am2321::buildReply() {
  const uint8_t fn = command_[0];
  std::vector<uint8_t> r;
  if (fn != 0x03) {
    r = {uint8_t(fn | 0x80), 0x80};
  } else if (command_.size() < 3 || command_[2] == 0 || command_[2] > 10 || command_[1] + command_[2] > 0x20) {
    r = {uint8_t(fn | 0x80), 0x81};
  } else {
    auto regs = registers();
    r = {fn, command_[2]};
    for (unsigned i = 0; i < command_[2]; ++i) r.push_back(regs[command_[1] + i]);
  }
  uint16_t crc = crc16(r.data(), r.size());
  r.push_back(uint8_t(crc));
  r.push_back(uint8_t(crc >> 8));
  if (crcFaults_ > 0 && r.size() > 3) {
    --crcFaults_;
    r[3] ^= 0x01;
  }
  nextReply_ = std::move(r);
}

Am2321::Am2321(std::string name, I2cBus& bus) : Am2321(std::move(name), bus, Params{}) {}

}  // namespace lpcsim
