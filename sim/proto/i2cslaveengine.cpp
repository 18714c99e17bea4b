#include "proto/i2cslaveengine.h"

namespace lpcsim {

void I2cSlaveEngine::setSda(bool low, Ticks when) {
  if (holdSda_ == low) return;
  holdSda_ = low;
  pins_.sda(low, when);
}

void I2cSlaveEngine::setScl(bool low, Ticks when) {
  if (holdScl_ == low) return;
  holdScl_ = low;
  pins_.scl(low, when);
}

void I2cSlaveEngine::lines(Ticks when, bool sda, bool scl) {
  // SCL first: when both moved since the last call, SDA changed in the new SCL phase (a slave
  // answering a falling edge, a master setting up the next bit).
  unsigned call = ++calls_;
  if (scl != scl_) {
    scl_ = scl;
    // SDA as it was at the edge: a rising edge samples the bit set up during the low phase.
    if (scl) rise();
    else fall(when);
    // A line we drove in answer has been reported to us again from inside: that call saw the
    // newer levels.
    if (calls_ != call) return;
  }
  if (sda != sda_) {
    sda_ = sda;
    sdaEdge(when);
  }
}

void I2cSlaveEngine::rise() {
  switch (state_) {
    case State::Address:
    case State::Receive:
      if (bits_ < 8) {
        shift_ = static_cast<uint8_t>((shift_ << 1) | (sda_ ? 1u : 0u));
        ++bits_;
      }
      break;
    case State::Transmit: ++bits_; break;
    case State::MasterAck: masterAcked_ = !sda_; break;
    default: break;
  }
}

void I2cSlaveEngine::fall(Ticks when) {
  switch (state_) {
    case State::Address:
      if (bits_ < 8) return;
      read_ = shift_ & 1u;
      wait_ = Wait::Address;
      answered(client_.address(shift_, when), when);
      break;
    case State::Receive:
      if (bits_ < 8) return;
      wait_ = Wait::Received;
      answered(client_.received(shift_, when), when);
      break;
    case State::AckBit:
      setSda(false, when);
      if (afterAck_) {
        wantByte(when);
      } else {
        state_ = State::Receive;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case State::Transmit:
      if (bits_ < 8) {
        setSda(!((out_ << bits_) & 0x80u), when);
      } else {
        setSda(false, when);
        state_ = State::MasterAck;
      }
      break;
    case State::MasterAck:
      client_.masterAck(masterAcked_, when);
      if (state_ != State::MasterAck) return;  // released by the client
      if (masterAcked_) {
        wantByte(when);
      } else {
        selected_ = false;
        state_ = State::Idle;
      }
      break;
    case State::Idle: break;
  }
}

void I2cSlaveEngine::sdaEdge(Ticks when) {
  if (!scl_) return;
  if (!sda_) {
    bool repeated = busy_;
    busy_ = true;
    state_ = State::Address;
    wait_ = Wait::None;
    bits_ = 0;
    shift_ = 0;
    setScl(false, when);
    client_.started(repeated, when);
  } else {
    busy_ = false;
    bool was = involved_;
    involved_ = false;
    selected_ = false;
    state_ = State::Idle;
    wait_ = Wait::None;
    setSda(false, when);
    setScl(false, when);
    if (was) client_.stopped(when);
  }
}

void I2cSlaveEngine::answered(Reply r, Ticks when) {
  if (r == Reply::Wait) {
    setScl(true, when);  // SCL is low already: the master finds it held when it lets go
    return;
  }
  Wait w = wait_;
  wait_ = Wait::None;
  bool ack = r == Reply::Ack;
  if (w == Wait::Address) {
    if (!ack) {
      selected_ = false;
      involved_ = false;
      state_ = State::Idle;
      setScl(false, when);
      return;
    }
    selected_ = true;
    involved_ = true;
    afterAck_ = read_;
  } else {
    afterAck_ = false;
  }
  state_ = State::AckBit;
  setSda(ack, when);    // the acknowledge bit is set up while SCL is low
  setScl(false, when);  // then the master may clock it
}

void I2cSlaveEngine::wantByte(Ticks when) {
  uint8_t byte = 0xFF;
  wait_ = Wait::Wanted;
  state_ = State::Transmit;
  bits_ = 0;
  Reply r = client_.wanted(byte, when);
  if (wait_ != Wait::Wanted) return;  // released or supplied from inside the hook
  if (r == Reply::Wait) {
    setScl(true, when);
    return;
  }
  wait_ = Wait::None;
  sendByte(r == Reply::Ack ? byte : 0xFF, when);
}

void I2cSlaveEngine::sendByte(uint8_t byte, Ticks when) {
  out_ = byte;
  bits_ = 0;
  state_ = State::Transmit;
  setSda(!(byte & 0x80u), when);
  setScl(false, when);
}

void I2cSlaveEngine::reply(bool ack, Ticks when) {
  if (wait_ != Wait::Address && wait_ != Wait::Received) return;
  answered(ack ? Reply::Ack : Reply::Nack, when);
}

void I2cSlaveEngine::supply(uint8_t byte, Ticks when) {
  if (wait_ != Wait::Wanted) return;
  wait_ = Wait::None;
  sendByte(byte, when);
}

void I2cSlaveEngine::release(Ticks when) {
  state_ = State::Idle;
  wait_ = Wait::None;
  selected_ = false;
  involved_ = false;
  setSda(false, when);
  setScl(false, when);
}

}  // namespace lpcsim
