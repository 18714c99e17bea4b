#include "parts/i2cdevice.h"

namespace lpcsim {

I2cDevice::I2cDevice(std::string name, I2cBus& bus, uint8_t address)
    : I2cDevice(std::move(name), bus.sda(), bus.scl(), bus.scheduler(), address) {}

I2cDevice::I2cDevice(std::string name, Net& sda, Net& scl, Scheduler& sched, uint8_t address)
    : Part(std::move(name)),
      sda_(sda),
      scl_(scl),
      sched_(sched),
      sdaId_(sda.attach(this->name())),
      sclId_(scl.attach(this->name())),
      engine_(*this, I2cPins{[this](bool low, Ticks t) { sda_.drive(sdaId_, low ? Drive::low() : Drive::off(), t); },
                             [this](bool low, Ticks t) { scl_.drive(sclId_, low ? Drive::low() : Drive::off(), t); }}),
      address_(address & 0x7F),
      answerEv_(this->name() + ".answer", [this](Ticks t) { later(t); }) {
  // The engine starts from the levels the bus has now (a part joining an idle bus).
  engine_.lines(sched.lastFired(), sda.level(), scl.level());
  sda.onChange([this](Ticks t, bool) { feed(t); });
  scl.onChange([this](Ticks t, bool) { feed(t); });
}

I2cDevice::~I2cDevice() = default;

void I2cDevice::feed(Ticks when) {
  if (deaf_) return;
  now_ = when;
  engine_.lines(when, sda_.level(), scl_.level());
}

void I2cDevice::setDeaf(bool deaf) {
  if (deaf == deaf_) return;
  deaf_ = deaf;
  Ticks t = sched_.lastFired();
  if (deaf) {
    sched_.cancel(answerEv_);
    pending_ = Pending::None;
    engine_.release(t);
  } else {
    engine_.sync(sda_.level(), scl_.level());  // listens again from the next START
  }
}

I2cDevice::Reply I2cDevice::answer(bool ack, Ticks when) {
  if (stretch_ == 0) return ack ? Reply::Ack : Reply::Nack;
  pending_ = Pending::Ack;
  pendingAck_ = ack;
  sched_.schedule(answerEv_, when + stretch_);
  return Reply::Wait;
}

I2cDevice::Reply I2cDevice::address(uint8_t byte, Ticks when) {
  if (!matches(byte >> 1)) return Reply::Nack;
  now_ = when;
  bool ack = addressed(byte & 1u);
  if (!ack) return Reply::Nack;
  return answer(true, when);
}

I2cDevice::Reply I2cDevice::received(uint8_t byte, Ticks when) {
  now_ = when;
  return answer(written(byte), when);
}

I2cDevice::Reply I2cDevice::wanted(uint8_t& byte, Ticks when) {
  now_ = when;
  byte = wanted();
  if (stretch_ == 0) return Reply::Ack;
  pending_ = Pending::Byte;
  pendingByte_ = byte;
  sched_.schedule(answerEv_, when + stretch_);
  return Reply::Wait;
}

void I2cDevice::later(Ticks when) {
  now_ = when;
  Pending p = pending_;
  pending_ = Pending::None;
  if (p == Pending::Ack) engine_.reply(pendingAck_, when);
  else if (p == Pending::Byte) engine_.supply(pendingByte_, when);
}

void I2cDevice::masterAck(bool ack, Ticks when) {
  now_ = when;
  acked(ack);
}

void I2cDevice::stopped(Ticks when) {
  now_ = when;
  stopped();
}

}  // namespace lpcsim
