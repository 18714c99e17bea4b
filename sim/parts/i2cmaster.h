// A scriptable I2C bus master for tests and for poking a node by hand. It performs the
// transfer it is given on the nets -- a write, a read, a write then a repeated START and a read,
// an address alone -- at a chosen SCL rate, waits for slaves that stretch SCL, and reports
// everything that came back: the acknowledge of the address and of every byte written, the
// bytes read, whether it lost arbitration or found the bus stuck.
//
// Reads ACK every byte but the last, which is NACKed before the STOP. A NACK of an address or of
// a written byte ends the transfer with a STOP. A recovery clocks SCL (at most nine times) until
// a slave left holding SDA low lets go, then makes a STOP; `stuck` if SDA never came free.
//
// Clock stretching is legal I2C: the master waits for a slave holding SCL low as long as a
// typical host adapter does (kPatience, Linux's bit-banging adapter's 100 ms) and tells each
// stretch of a millisecond or more ("SCL held low by 0x24 for 32 ms"). When it does give up (SCL
// held longer, or a bus that stays busy), the slave it left may still be holding SDA low for a
// bit that was never clocked, so before its next transfer it recovers the bus the standard way:
// up to nine clocks until SDA is free, then a STOP.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/part.h"
#include "proto/i2cbus.h"

namespace lpcsim {

struct I2cTransfer {
  uint8_t address = 0;         // 7-bit
  std::vector<uint8_t> write;  // bytes written after the address
  size_t read = 0;             // bytes read (after a repeated START when there is a write part)
  bool addressOnly = false;    // just the address (direction `probeRead`) and a STOP
  bool probeRead = false;
  bool stop = true;            // end with a STOP (false: keep the bus, SCL held low)
  bool recovery = false;       // no transfer: clock SCL until SDA is free, then a STOP

  static I2cTransfer writeTo(uint8_t address, std::vector<uint8_t> bytes) { return {address, std::move(bytes), 0}; }
  static I2cTransfer readFrom(uint8_t address, size_t n) { return {address, {}, n}; }
  static I2cTransfer writeRead(uint8_t address, std::vector<uint8_t> bytes, size_t n) {
    return {address, std::move(bytes), n};
  }
  static I2cTransfer recoverBus() {
    I2cTransfer t;
    t.recovery = true;
    return t;
  }
  static I2cTransfer probe(uint8_t address, bool read = false) {
    I2cTransfer t;
    t.address = address;
    t.addressOnly = true;
    t.probeRead = read;
    return t;
  }
};

struct I2cOutcome {
  bool done = false;
  std::vector<bool> addressAcks;  // one per address sent (two for a write then read)
  std::vector<bool> writeAcks;    // one per byte written
  std::vector<uint8_t> data;      // bytes read
  bool arbitrationLost = false;
  bool stuck = false;
  Ticks longestStretch = 0;  // the longest time a slave held SCL low in this transfer
  bool recovered = false;    // a bus recovery ran before it (after an earlier give-up)
  Ticks started = kNever, finished = kNever;

  // Everything ACKed, nothing lost.
  bool ok() const;
};

class I2cMaster : public Part {
 public:
  static constexpr Ticks kPatience = millis(100);

  I2cMaster(std::string name, I2cBus& bus);
  I2cMaster(std::string name, Net& sda, Net& scl, Scheduler& sched);

  // SCL rate with equal low and high times; or the two times directly.
  void setRate(uint32_t hz);
  void setTiming(Ticks low, Ticks high) { engine_.setTiming(low, high); }
  // A bus that stays busy or an SCL that stays low this long ends the transfer as stuck
  // (kPatience unless set).
  void setStuckTimeout(Ticks t) { engine_.setStuckTimeout(t); }
  // Called at the end of each transfer; without it the master tells its outcome ("done",
  // "NACK", ...) to its observer. Notes on the way (stretches, giving up, recoveries) are
  // always told.
  void onDone(std::function<void(Ticks)> f) { onDone_ = std::move(f); }
  // A recovery is due before the next transfer.
  bool recoveryDue() const { return recoverFirst_; }

  // Starts `t` at `when` (board time: the test's now or later). One transfer at a time.
  void run(const I2cTransfer& t, Ticks when);
  bool busy() const { return running_; }
  // The master lets go of the bus at once, in the middle of whatever it was doing (a reset).
  void abort(Ticks when);
  const I2cOutcome& outcome() const { return out_; }

 private:
  enum class Stage : uint8_t { Address, Write, Restart, Read, Stop };
  using Result = I2cMasterEngine::Result;
  using Status = I2cMasterEngine::Status;
  void begin(Ticks when);
  void transfer(Ticks when);
  void step(const Result& r, Ticks when);
  void finish(Ticks when);
  void feed(Ticks when);

  Net& sda_;
  Net& scl_;
  Scheduler& sched_;
  Net::DriverId sdaId_, sclId_;
  I2cMasterEngine engine_;
  I2cTransfer xfer_;
  I2cOutcome out_;
  bool running_ = false;
  Stage stage_ = Stage::Address;
  size_t index_ = 0;
  bool recoverFirst_ = false;
  std::function<void(Ticks)> onDone_;
  Event startEv_;
};

}  // namespace lpcsim
