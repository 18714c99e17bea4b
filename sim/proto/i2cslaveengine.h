// A slave's bit engine on the I2C bus: address, ACK, bytes in and out, and holding SCL low
// (clock stretching) while its owner has not answered yet.
//
// The LPC81x I2C controller, the parts and the test instruments are owners of the engines;
// each feeds its engine the levels it reads (through its pins or on the nets) after every change
// with `lines(when, sda, scl)`. The engines compare with the levels they saw last, so a change
// they cause themselves, reported during their own call, is harmless.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "proto/i2cpins.h"

namespace lpcsim {

class I2cSlaveEngine {
 public:
  // An owner's answer: ACK, NACK (for an address: not this slave), or later (the engine holds
  // SCL low until the owner calls reply() or supply()).
  enum class Reply : uint8_t { Ack, Nack, Wait };
  class Client {
   public:
    virtual ~Client() = default;
    // The address byte (7-bit address << 1 | R/W), after its eighth bit.
    virtual Reply address(uint8_t byte, Ticks when) = 0;
    // A byte the master wrote, after its eighth bit.
    virtual Reply received(uint8_t byte, Ticks when) = 0;
    // The master reads: Ack with `byte` set to send it now, Wait to supply() it later, Nack to
    // send nothing (the slave lets SDA go: the master reads 0xFF).
    virtual Reply wanted(uint8_t& byte, Ticks when) = 0;
    // The master's acknowledge of a byte this slave sent; after a NACK the slave is done.
    virtual void masterAck(bool ack, Ticks when) { (void)ack, (void)when; }
    // START or repeated START on the bus (the slave listens for its address again).
    virtual void started(bool repeated, Ticks when) { (void)repeated, (void)when; }
    // STOP after this slave ACKed its address in the transaction.
    virtual void stopped(Ticks when) { (void)when; }
  };

  I2cSlaveEngine(Client& client, I2cPins pins) : client_(client), pins_(std::move(pins)) {}

  void lines(Ticks when, bool sda, bool scl);
  // Answers to a Wait: ACK or NACK of the address or of a received byte; the byte to send.
  void reply(bool ack, Ticks when);
  void supply(uint8_t byte, Ticks when);
  // Lets go of both lines and ignores the bus until the next START.
  void release(Ticks when);
  // Takes the levels as they are now without acting on them (a slave that was not listening).
  void sync(bool sda, bool scl) {
    sda_ = sda;
    scl_ = scl;
  }

  bool stretching() const { return holdScl_; }
  bool waiting() const { return wait_ != Wait::None; }
  // ACKed its address in the transaction in progress (and not yet NACKed by the master).
  bool selected() const { return selected_; }

 private:
  enum class State : uint8_t { Idle, Address, Receive, AckBit, Transmit, MasterAck };
  enum class Wait : uint8_t { None, Address, Received, Wanted };
  void rise();
  void fall(Ticks when);
  void sdaEdge(Ticks when);
  void answered(Reply r, Ticks when);
  void sendByte(uint8_t byte, Ticks when);
  void wantByte(Ticks when);
  void setSda(bool low, Ticks when);
  void setScl(bool low, Ticks when);

  Client& client_;
  I2cPins pins_;
  bool sda_ = true, scl_ = true;
  bool busy_ = false;  // START seen, no STOP yet
  State state_ = State::Idle;
  Wait wait_ = Wait::None;
  bool read_ = false;       // the master reads from this slave
  bool afterAck_ = false;   // after the ACK bit: receive (false) or transmit (true)
  bool selected_ = false;
  bool involved_ = false;  // ACKed its address since the last STOP
  bool masterAcked_ = false;
  unsigned bits_ = 0;
  uint8_t shift_ = 0;
  uint8_t out_ = 0;
  bool holdSda_ = false, holdScl_ = false;
  unsigned calls_ = 0;
};

}  // namespace lpcsim
