#include "proto/i2cmasterengine.h"

#include <algorithm>

namespace lpcsim {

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

}  // namespace lpcsim
