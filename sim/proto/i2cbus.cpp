#include "proto/i2cbus.h"

#include <algorithm>


namespace lpcsim {

// --- decoder ----------------------------------------------------------------------------------

void I2cDecoder::lines(Ticks when, bool sda, bool scl) {
  unsigned call = ++calls_;
  if (scl != scl_) {
    scl_ = scl;
    if (scl && active_) {
      if (bits_ < 8) {
        shift_ = static_cast<uint16_t>((shift_ << 1) | (sda_ ? 1u : 0u));
        ++bits_;
      } else {
        bool first = first_;
        uint8_t byte = static_cast<uint8_t>(shift_);
        first_ = false;
        bits_ = 0;
        shift_ = 0;
        if (h_.byte) h_.byte(when, byte, !sda_, first);
        if (calls_ != call) return;
      }
    }
  }
  if (sda != sda_) {
    sda_ = sda;
    if (!scl_) return;  // data changing while SCL is low
    if (!sda) {
      bool repeated = active_;
      active_ = true;
      first_ = true;
      bits_ = 0;
      shift_ = 0;
      if (h_.start) h_.start(when, repeated);
    } else if (active_) {
      active_ = false;
      bits_ = 0;
      if (h_.stop) h_.stop(when);
    }
  }
}

// --- slave engine ------------------------------------------------------------------------------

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

// --- master engine -----------------------------------------------------------------------------

I2cMasterEngine::I2cMasterEngine(Scheduler& sched, I2cPins pins, std::string name)
    : sched_(sched),
      pins_(std::move(pins)),
      ownEv_(name + ".bit", [this](Ticks t) { fire(t); }),
      stuck_(name + ".stuck", [this](Ticks t) { lose(Status::Stuck, t); }) {}

void I2cMasterEngine::useEvent(Event& e) {
  bool armed = ev_->armed();
  Ticks when = ev_->when();
  sched_.cancel(*ev_);
  ev_ = &e;
  if (armed) sched_.schedule(*ev_, when);
}

void I2cMasterEngine::setSda(bool low, Ticks when) {
  if (holdSda_ == low) return;
  holdSda_ = low;
  pins_.sda(low, when);
}

void I2cMasterEngine::setScl(bool low, Ticks when) {
  if (holdScl_ == low) return;
  holdScl_ = low;
  pins_.scl(low, when);
}

bool I2cMasterEngine::makingCondition() const {
  return phase_ == Phase::HoldStart || phase_ == Phase::SetupStart || phase_ == Phase::SetupStop ||
         phase_ == Phase::WaitFree;
}

void I2cMasterEngine::addBits(uint8_t byte, bool drives, unsigned n) {
  for (unsigned i = 0; i < n; ++i) steps_.push_back({Uop::Bit, ((byte << i) & 0x80u) != 0, drives});
}

void I2cMasterEngine::start(uint8_t addressByte, Ticks when, Done done) {
  steps_.clear();
  if (ackPending_) steps_.push_back({Uop::Bit, true, false});  // NACK the last byte read
  steps_.push_back({held() ? Uop::Restart : Uop::Start, true, false});
  addBits(addressByte, true, 8);
  steps_.push_back({Uop::Bit, true, false});  // the slave's acknowledge
  begin(when, std::move(done));
}

void I2cMasterEngine::write(uint8_t byte, Ticks when, Done done) {
  steps_.clear();
  if (ackPending_) steps_.push_back({Uop::Bit, false, false});
  addBits(byte, true, 8);
  steps_.push_back({Uop::Bit, true, false});
  begin(when, std::move(done));
}

void I2cMasterEngine::read(Ticks when, Done done) {
  steps_.clear();
  if (ackPending_) steps_.push_back({Uop::Bit, false, false});  // ACK: one more byte wanted
  addBits(0xFF, false, 8);
  begin(when, std::move(done), true);
}

void I2cMasterEngine::stop(Ticks when, Done done) {
  steps_.clear();
  if (ackPending_) steps_.push_back({Uop::Bit, true, false});
  steps_.push_back({Uop::Stop, true, false});
  begin(when, std::move(done));
}

void I2cMasterEngine::recover(Ticks when, Done done) {
  steps_.clear();
  for (int i = 0; i < 9; ++i) steps_.push_back({Uop::Bit, true, false});
  steps_.push_back({Uop::Stop, true, false});
  phase_ = Phase::Held;
  setScl(true, when);
  lowSince_ = when;
  begin(when, std::move(done));
  recovering_ = true;
}

void I2cMasterEngine::begin(Ticks when, Done done, bool reading) {
  done_ = std::move(done);
  ackPending_ = false;
  reading_ = reading;
  recovering_ = false;
  step_ = 0;
  sampled_ = 0;
  next(when);
}

void I2cMasterEngine::next(Ticks when) {
  if (step_ >= steps_.size()) {
    bool stopped = !steps_.empty() && steps_.back().op == Uop::Stop;
    Result r{Status::Ack, 0};
    if (reading_) {
      r.byte = static_cast<uint8_t>(sampled_);
      ackPending_ = true;
    } else if (!stopped && (sampled_ & 1u)) {
      r.status = Status::Nack;
    } else if (recovering_) {
      r.status = sda_ ? Status::Ack : Status::Stuck;
      recovering_ = false;
    }
    phase_ = stopped ? Phase::Idle : Phase::Held;
    sched_.cancel(stuck_);
    Done d = std::move(done_);
    done_ = nullptr;
    if (d) d(r, when);
    return;
  }
  const Step& s = steps_[step_];
  switch (s.op) {
    case Uop::Start: tryStart(when); return;
    case Uop::Restart: setSda(false, when); break;  // SDA up first, then SCL
    case Uop::Bit: setSda(!s.out, when); break;
    case Uop::Stop: setSda(true, when); break;       // SDA down first, then SCL
  }
  // SCL stays low for the low time from its fall; when the owner comes back later than that
  // (software answering MSTPENDING), SDA still gets a quarter of it to set up.
  phase_ = Phase::Low;
  sched_.schedule(*ev_, std::max(when + low_ / 4, lowSince_ + low_));
}

void I2cMasterEngine::tryStart(Ticks when) {
  bool idle = !busy_ && sda_ && scl_;
  bool free = idle && (freeSince_ == 0 || when >= freeSince_ + low_);
  // Another master's START in this very tick: both START together and arbitration decides.
  bool together = busy_ && startSeen_ == when && scl_;
  if (free || together) {
    phase_ = Phase::HoldStart;
    setSda(true, when);
    sched_.cancel(stuck_);
    sched_.schedule(*ev_, when + low_);
    return;
  }
  phase_ = Phase::WaitFree;
  if (idle) sched_.schedule(*ev_, freeSince_ + low_);
  armStuck(when);
}

void I2cMasterEngine::armStuck(Ticks when) {
  if (stuckAfter_ > 0 && !stuck_.armed()) sched_.schedule(stuck_, when + stuckAfter_);
}

void I2cMasterEngine::fire(Ticks when) {
  switch (phase_) {
    case Phase::WaitFree: tryStart(when); break;
    case Phase::HoldStart:
    case Phase::High:
      // End of the START hold or of the high time: SCL goes low and the next step starts.
      phase_ = Phase::Held;
      setScl(true, when);
      lowSince_ = when;
      ++step_;
      next(when);
      break;
    case Phase::Low:
      phase_ = Phase::WaitRise;
      releasedAt_ = when;
      armStuck(when);
      setScl(false, when);
      // Nothing ever held the line low (a controller whose pins go nowhere): it is high now.
      if (phase_ == Phase::WaitRise && scl_) rose(when);
      break;
    case Phase::SetupStart:
      phase_ = Phase::HoldStart;
      setSda(true, when);
      sched_.schedule(*ev_, when + low_);
      break;
    case Phase::SetupStop:
      setSda(false, when);
      phase_ = Phase::Idle;
      ++step_;
      next(when);
      break;
    default: break;
  }
}

void I2cMasterEngine::rose(Ticks when) {
  if (phase_ != Phase::WaitRise) return;
  sched_.cancel(stuck_);
  if (when > releasedAt_ && onStretch_) onStretch_(when - releasedAt_, when);
  const Step& s = steps_[step_];
  switch (s.op) {
    case Uop::Bit:
      sampled_ = static_cast<uint16_t>((sampled_ << 1) | (sda_ ? 1u : 0u));
      if (s.drives && s.out && !sda_) {
        lose(Status::Lost, when);  // SDA low while this master sends a 1: another one wins
        return;
      }
      if (recovering_ && sda_) step_ = steps_.size() - 2;  // SDA is free: on to the STOP
      phase_ = Phase::High;
      break;
    case Uop::Restart: phase_ = Phase::SetupStart; break;
    case Uop::Stop: phase_ = Phase::SetupStop; break;
    case Uop::Start: return;
  }
  sched_.schedule(*ev_, when + high_);
}

void I2cMasterEngine::fell(Ticks when) {
  // Another master pulled SCL low first: this one's high time (or START hold) ends now too.
  if (phase_ != Phase::High && phase_ != Phase::HoldStart) return;
  sched_.cancel(*ev_);
  fire(when);
}

void I2cMasterEngine::lose(Status s, Ticks when) {
  stuckOnScl_ = s == Status::Stuck && phase_ == Phase::WaitRise;
  stuckFor_ = stuckOnScl_ ? when - releasedAt_ : s == Status::Stuck ? stuckAfter_ : 0;
  sched_.cancel(*ev_);
  sched_.cancel(stuck_);
  phase_ = Phase::Idle;
  ackPending_ = false;
  recovering_ = false;
  setSda(false, when);
  setScl(false, when);
  Done d = std::move(done_);
  done_ = nullptr;
  if (d) d(Result{s, 0}, when);
}

void I2cMasterEngine::abort(Ticks when) {
  done_ = nullptr;
  lose(Status::Lost, when);
  // A master that starts over (reset, disabled) knows of no transfer in progress: it takes the
  // bus as free from now on.
  busy_ = false;
  freeSince_ = when;
}

void I2cMasterEngine::lines(Ticks when, bool sda, bool scl) {
  unsigned call = ++calls_;
  if (scl != scl_) {
    scl_ = scl;
    if (scl) {
      if (!busy_ && sda_) freeSince_ = when;
      rose(when);
    } else {
      fell(when);
    }
    if (calls_ != call) return;  // reported again from inside, with the newer levels
  }
  if (sda != sda_) {
    sda_ = sda;
    if (scl_) {
      if (!sda) {
        busy_ = true;
        startSeen_ = when;
      } else {
        busy_ = false;
        freeSince_ = when;
      }
    }
  }
  if (phase_ == Phase::WaitFree && !busy_ && sda_ && scl_ && !ev_->armed())
    sched_.schedule(*ev_, std::max(when, freeSince_ + low_));
}

// --- records -----------------------------------------------------------------------------------

namespace {
// Formatted by hand: the bus tells every record to its observer as it comes.
void append(std::string& out, const I2cRecord& r) {
  static const char kHex[] = "0123456789ABCDEF";
  auto hex = [&](uint8_t v) {
    out += kHex[v >> 4];
    out += kHex[v & 15];
  };
  switch (r.kind) {
    case I2cRecord::Kind::Start: out += 'S'; break;
    case I2cRecord::Kind::RepeatedStart: out += "Sr"; break;
    case I2cRecord::Kind::Address:
      hex(r.address());
      out += r.read() ? "+R " : "+W ";
      out += r.ack ? 'A' : 'N';
      break;
    case I2cRecord::Kind::Data:
      hex(r.byte);
      out += ' ';
      out += r.ack ? 'A' : 'N';
      break;
    case I2cRecord::Kind::Stop: out += 'P'; break;
  }
}
}  // namespace

std::string i2cSummary(const std::vector<I2cRecord>& records) {
  std::string out;
  for (const I2cRecord& r : records) {
    if (!out.empty()) out += ' ';
    append(out, r);
  }
  return out;
}

// --- bus ---------------------------------------------------------------------------------------

I2cBus::I2cBus(std::string name, Net& sda, Net& scl, Scheduler& sched, double pullUpOhms)
    : Part(std::move(name)), sda_(sda), scl_(scl), sched_(sched) {
  init(pullUpOhms);
}

void I2cBus::init(double pullUpOhms) {
  faultOn_.setAction([this](Ticks t) { setFault(true, t); });
  faultOff_.setAction([this](Ticks t) { setFault(false, t); });
  sdaPull_ = sda_.attach(name() + ".pullup");
  sclPull_ = scl_.attach(name() + ".pullup");
  fault_ = sda_.attach(name() + ".fault");
  Ticks t = sched_.lastFired();
  sda_.drive(sdaPull_, Drive::pullUp(sda_.vdd(), pullUpOhms), t);
  scl_.drive(sclPull_, Drive::pullUp(scl_.vdd(), pullUpOhms), t);
  decoder_.setHandler({
      [this](Ticks when, bool repeated) {
        add({repeated ? I2cRecord::Kind::RepeatedStart : I2cRecord::Kind::Start, when});
      },
      [this](Ticks when, uint8_t byte, bool ack, bool first) {
        add({first ? I2cRecord::Kind::Address : I2cRecord::Kind::Data, when, byte, ack});
      },
      [this](Ticks when) { add({I2cRecord::Kind::Stop, when}); },
  });
  auto feed = [this](Ticks when, bool) { decoder_.lines(when, sda_.level(), scl_.level()); };
  sda_.onChange(feed);
  scl_.onChange(feed);
}

void I2cBus::add(I2cRecord r) {
  if (!keep_) {
    ++forgotten_;
  } else {
    if (records_.size() == kKept) {
      // Forget about the older half, up to a START, so the kept records begin a transaction
      // (a transaction longer than half the records is cut where it must be).
      size_t drop = kKept / 2;
      while (drop < records_.size() && records_[drop].kind != I2cRecord::Kind::Start) ++drop;
      if (drop == records_.size()) drop = kKept / 2;
      records_.erase(records_.begin(), records_.begin() + long(drop));
      forgotten_ += drop;
    }
    records_.push_back(r);
  }
  for (auto& f : listeners_) f(r);
  std::string what;
  append(what, r);
  tell(r.when, what);
}

std::vector<I2cRecord> I2cBus::recordsSince(uint64_t from) const {
  if (from >= recordCount()) return {};
  const uint64_t skip = from > forgotten_ ? from - forgotten_ : 0;
  return {records_.begin() + long(skip), records_.end()};
}

std::string I2cBus::text() const {
  // One line per transaction, from its START to its STOP, with the time of the START.
  std::string out;
  std::vector<I2cRecord> group;
  auto flush = [&] {
    if (group.empty()) return;
    out += formatTime(group.front().when) + "  " + i2cSummary(group) + "\n";
    group.clear();
  };
  for (const I2cRecord& r : records_) {
    if (r.kind == I2cRecord::Kind::Start) flush();
    group.push_back(r);
    if (r.kind == I2cRecord::Kind::Stop) flush();
  }
  flush();
  return out;
}

void I2cBus::holdSdaLow(Ticks from, Ticks until) {
  sched_.schedule(faultOn_, from);
  sched_.schedule(faultOff_, until);
}

void I2cBus::setFault(bool low, Ticks when) {
  sda_.drive(fault_, low ? Drive::low() : Drive::off(), when);
}

}  // namespace lpcsim
