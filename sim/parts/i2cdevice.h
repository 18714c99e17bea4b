// The base of every I2C slave part: the slave bit engine on the bus nets (START and STOP, the
// address, ACK, bytes in and out), so a part implements only what it does with bytes:
//
//   addressed(read) -> ACK?     after its address, with the direction
//   written(byte)   -> ACK?     each byte the master writes
//   wanted()        -> byte     each byte the master reads
//   stopped()                   the STOP that ends a transaction it took part in
//
// Timing-honest: bits are sampled on SCL rising edges and SDA changes only while SCL is low.
// With a stretch set, the part holds SCL low that long at every byte boundary before it
// answers (a slow device, a sensor busy converting). A deaf part lets the bus go and ignores it
// (a device absent from the bus).
#pragma once
#include <cstdint>
#include <string>

#include "base/part.h"
#include "proto/i2cbus.h"
#include "base/net.h"
#include "base/scheduler.h"

namespace lpcsim {

class I2cDevice : public Part, private I2cSlaveEngine::Client {
 public:
  // A device answering the 7-bit `address` on `bus`.
  I2cDevice(std::string name, I2cBus& bus, uint8_t address);
  // The same on two nets of the caller's.
  I2cDevice(std::string name, Net& sda, Net& scl, Scheduler& sched, uint8_t address);
  ~I2cDevice() override;

  uint8_t address() const { return address_; }
  void setAddress(uint8_t address7) { address_ = address7 & 0x7F; }

  void setDeaf(bool deaf);
  bool deaf() const { return deaf_; }
  // SCL held low for `t` at each byte boundary before the part answers (0: no stretching).
  // A hook may set it too: the answer it is giving then comes after that stretch (a sensor
  // that stretches only while it converts).
  void setStretch(Ticks t) { stretch_ = t; }
  Ticks stretch() const { return stretch_; }

  // Selected in the transaction in progress.
  bool selected() const { return engine_.selected(); }

 protected:
  // Whether the part answers this 7-bit address (its own, unless a part answers several).
  virtual bool matches(uint8_t address7) const { return address7 == address_; }
  virtual bool addressed(bool read) { (void)read; return true; }
  virtual bool written(uint8_t byte) { (void)byte; return true; }
  virtual uint8_t wanted() { return 0xFF; }
  // The master's acknowledge of the byte just sent.
  virtual void acked(bool ack) { (void)ack; }
  virtual void stopped() {}
  // Time of the bus event being handled (for parts whose answers depend on time).
  Ticks now() const { return now_; }
  Scheduler& sched() { return sched_; }

 private:
  using Reply = I2cSlaveEngine::Reply;
  Reply address(uint8_t byte, Ticks when) override;
  Reply received(uint8_t byte, Ticks when) override;
  Reply wanted(uint8_t& byte, Ticks when) override;
  void masterAck(bool ack, Ticks when) override;
  void stopped(Ticks when) override;
  void feed(Ticks when);
  Reply answer(bool ack, Ticks when);
  void later(Ticks when);

  Net& sda_;
  Net& scl_;
  Scheduler& sched_;
  Net::DriverId sdaId_, sclId_;
  I2cSlaveEngine engine_;
  uint8_t address_;
  bool deaf_ = false;
  Ticks stretch_ = 0;
  Ticks now_ = 0;
  // A stretched answer waiting for its time.
  enum class Pending : uint8_t { None, Ack, Byte } pending_ = Pending::None;
  bool pendingAck_ = false;
  uint8_t pendingByte_ = 0;
  Event answerEv_;
};

}  // namespace lpcsim
