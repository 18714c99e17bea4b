// A master's bit engine on the I2C bus: START, repeated START, STOP, bytes out and in with the
// SCL low and high times its owner sets, clock synchronisation (each high time counts from the
// moment SCL really went high, a master pulling SCL low early ends it), arbitration (SDA read
// low while sending a 1). Its owner feeds it the levels it reads after every change with
// `lines(when, sda, scl)`, as for the slave's engine.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"

#include "base/scheduler.h"
#include "proto/i2cpins.h"

namespace lpcsim {

class I2cMasterEngine {
 public:
  enum class Status : uint8_t { Ack, Nack, Lost, Stuck };
  struct Result {
    Status status;
    uint8_t byte;  // a read: the byte received
  };
  using Done = std::function<void(const Result&, Ticks when)>;

  I2cMasterEngine(Scheduler& sched, I2cPins pins, std::string name);
  I2cMasterEngine(const I2cMasterEngine&) = delete;
  I2cMasterEngine& operator=(const I2cMasterEngine&) = delete;

  // SCL low and high times. START hold and bus free times are the low time, the set-up times
  // of a repeated START and of a STOP the high time.
  void setTiming(Ticks low, Ticks high) {
    low_ = low;
    high_ = high;
  }
  // Give up (Status::Stuck) when SCL stays low or the bus stays busy that long (0: wait for
  // ever, as the chip's controller does).
  void setStuckTimeout(Ticks t) { stuckAfter_ = t; }
  // Told each time SCL came up later than this master let it go (a slave stretching the
  // clock), with how long it was held low.
  void onStretch(std::function<void(Ticks held, Ticks when)> f) { onStretch_ = std::move(f); }
  // After a Stuck result: whether it was SCL held low (rather than a bus that stayed busy),
  // and for how long it had been held.
  bool stuckOnScl() const { return stuckOnScl_; }
  Ticks stuckFor() const { return stuckFor_; }

  void lines(Ticks when, bool sda, bool scl);

  // Bit timing on an event of the owner's instead of the engine's own (a peripheral's, so a
  // register read first catches up with what is due); the event's action calls tick().
  void useEvent(Event& e);
  void tick(Ticks when) { fire(when); }

  // Operations; each ends with `done`. The engine holds SCL low between them (until stop()).
  // start(): a START when the bus is free (it waits for a STOP of another master), a repeated
  // START when it holds the bus; then the address byte: Ack or Nack.
  void start(uint8_t addressByte, Ticks when, Done done);
  void write(uint8_t byte, Ticks when, Done done);
  // Eight bits in. The acknowledge bit is sent by the next operation: ACK before another read,
  // NACK before a START or STOP.
  void read(Ticks when, Done done);
  void stop(Ticks when, Done done);
  // Bus recovery for a slave left holding SDA low (its master went away in the middle of a
  // byte it was sending): up to nine clocks until SDA reads high, then a STOP. Ack when the
  // bus is free again, Stuck when SDA stayed low.
  void recover(Ticks when, Done done);
  // Lets go of both lines at once and forgets the bus state (disabled, reset).
  void abort(Ticks when);

  bool running() const { return phase_ != Phase::Idle && phase_ != Phase::Held; }
  // Between operations, SCL held low.
  bool held() const { return phase_ == Phase::Held; }
  // Making a START or STOP of its own (so a START/STOP seen now is not another master's).
  bool makingCondition() const;

 private:
  enum class Phase : uint8_t {
    Idle, Held, WaitFree, HoldStart, Low, WaitRise, High, SetupStart, SetupStop,
  };
  enum class Uop : uint8_t { Start, Restart, Bit, Stop };
  struct Step {
    Uop op;
    bool out;      // Bit: the level sent (true also while receiving)
    bool drives;   // Bit: our own data (checked for arbitration)
  };
  void begin(Ticks when, Done done, bool reading = false);
  void next(Ticks when);
  void fire(Ticks when);
  void rose(Ticks when);
  void fell(Ticks when);
  void finish(Status s, Ticks when);
  void lose(Status s, Ticks when);
  void tryStart(Ticks when);
  void armStuck(Ticks when);
  void setSda(bool low, Ticks when);
  void setScl(bool low, Ticks when);
  void addBits(uint8_t byte, bool drives, unsigned n);

  Scheduler& sched_;
  I2cPins pins_;
  Event ownEv_;
  Event* ev_ = &ownEv_;
  Event stuck_;
  Ticks low_ = micros(5), high_ = micros(5);
  Ticks stuckAfter_ = 0;
  bool sda_ = true, scl_ = true;
  bool busy_ = false;
  Ticks startSeen_ = kNever;
  Ticks freeSince_ = 0;
  bool holdSda_ = false, holdScl_ = false;
  Phase phase_ = Phase::Idle;
  std::vector<Step> steps_;
  size_t step_ = 0;
  bool ackPending_ = false;  // a byte read, its acknowledge bit not sent yet
  bool reading_ = false;
  bool recovering_ = false;
  unsigned calls_ = 0;
  Ticks lowSince_ = 0;
  Ticks releasedAt_ = 0;  // SCL let go, waiting for it to rise
  uint16_t sampled_ = 0;
  bool stuckOnScl_ = false;
  Ticks stuckFor_ = 0;
  std::function<void(Ticks, Ticks)> onStretch_;
  Done done_;
};

}  // namespace lpcsim
