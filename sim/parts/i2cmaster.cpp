#include "parts/i2cmaster.h"

#include <algorithm>
#include <cstdio>

namespace lpcsim {

namespace {
std::string hex(uint8_t address) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", address);
  return b;
}
std::string milliseconds(Ticks t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3g ms", double(t) / double(kTicksPerMs));
  return b;
}
}  // namespace

bool I2cOutcome::ok() const {
  if (!done || arbitrationLost || stuck) return false;
  return std::all_of(addressAcks.begin(), addressAcks.end(), [](bool a) { return a; }) &&
         std::all_of(writeAcks.begin(), writeAcks.end(), [](bool a) { return a; });
}

I2cMaster::I2cMaster(std::string name, I2cBus& bus) : I2cMaster(std::move(name), bus.sda(), bus.scl(), bus.scheduler()) {}

I2cMaster::I2cMaster(std::string name, Net& sda, Net& scl, Scheduler& sched)
    : Part(std::move(name)),
      sda_(sda),
      scl_(scl),
      sched_(sched),
      sdaId_(sda.attach(this->name())),
      sclId_(scl.attach(this->name())),
      engine_(sched,
              I2cPins{[this](bool low, Ticks t) { sda_.drive(sdaId_, low ? Drive::low() : Drive::off(), t); },
                      [this](bool low, Ticks t) { scl_.drive(sclId_, low ? Drive::low() : Drive::off(), t); }},
              this->name()),
      startEv_(this->name() + ".start", [this](Ticks t) { begin(t); }) {
  setRate(100'000);
  setStuckTimeout(kPatience);
  engine_.onStretch([this](Ticks held, Ticks when) {
    out_.longestStretch = std::max(out_.longestStretch, held);
    if (held >= millis(1)) tell(when, "SCL held low by " + hex(xfer_.address) + " for " + milliseconds(held));
  });
  engine_.lines(sched.lastFired(), sda.level(), scl.level());
  sda.onChange([this](Ticks t, bool) { feed(t); });
  scl.onChange([this](Ticks t, bool) { feed(t); });
}

void I2cMaster::feed(Ticks when) { engine_.lines(when, sda_.level(), scl_.level()); }

void I2cMaster::setRate(uint32_t hz) {
  Ticks period = kTicksPerSecond / std::max<uint32_t>(hz, 1);
  engine_.setTiming(period - period / 2, period / 2);
}

void I2cMaster::run(const I2cTransfer& t, Ticks when) {
  xfer_ = t;
  out_ = I2cOutcome{};
  running_ = true;
  sched_.schedule(startEv_, when);
}

void I2cMaster::begin(Ticks when) {
  out_.started = when;
  if (recoverFirst_ && !xfer_.recovery) {
    engine_.recover(when, [this](const Result& r, Ticks t) {
      if (r.status != Status::Ack) {
        tell(t, "bus recovery failed: SDA still held low after nine clocks");
        out_.stuck = true;
        finish(t);
        return;
      }
      recoverFirst_ = false;
      out_.recovered = true;
      tell(t, "bus recovered: clocked until SDA was free, then STOP");
      transfer(t);
    });
    return;
  }
  transfer(when);
}

void I2cMaster::transfer(Ticks when) {
  if (xfer_.recovery) {
    engine_.recover(when, [this](const Result& r, Ticks t) {
      out_.stuck = r.status != Status::Ack;
      recoverFirst_ = false;  // it was the recovery, done or not
      finish(t);
    });
    return;
  }
  stage_ = Stage::Address;
  index_ = 0;
  bool read = xfer_.addressOnly ? xfer_.probeRead : (xfer_.write.empty() && xfer_.read > 0);
  engine_.start(static_cast<uint8_t>(xfer_.address << 1 | (read ? 1 : 0)), when,
                [this](const Result& r, Ticks t) { step(r, t); });
}

void I2cMaster::step(const Result& r, Ticks when) {
  auto next = [this](const Result& res, Ticks t) { step(res, t); };
  if (r.status == Status::Lost || r.status == Status::Stuck) {
    (r.status == Status::Lost ? out_.arbitrationLost : out_.stuck) = true;
    finish(when);
    return;
  }
  bool ack = r.status == Status::Ack;
  switch (stage_) {
    case Stage::Address:
    case Stage::Restart:
      out_.addressAcks.push_back(ack);
      if (!ack || xfer_.addressOnly) break;
      if (stage_ == Stage::Address && !xfer_.write.empty()) {
        stage_ = Stage::Write;
        engine_.write(xfer_.write[0], when, next);
        return;
      }
      stage_ = Stage::Read;
      engine_.read(when, next);
      return;
    case Stage::Write:
      out_.writeAcks.push_back(ack);
      if (!ack) break;
      if (++index_ < xfer_.write.size()) {
        engine_.write(xfer_.write[index_], when, next);
        return;
      }
      if (xfer_.read > 0) {
        stage_ = Stage::Restart;
        engine_.start(static_cast<uint8_t>(xfer_.address << 1 | 1), when, next);
        return;
      }
      break;
    case Stage::Read:
      out_.data.push_back(r.byte);
      if (out_.data.size() < xfer_.read) {
        engine_.read(when, next);
        return;
      }
      break;
    case Stage::Stop: finish(when); return;
  }
  if (!xfer_.stop) {
    finish(when);
    return;
  }
  stage_ = Stage::Stop;
  engine_.stop(when, next);
}

void I2cMaster::finish(Ticks when) {
  running_ = false;
  out_.done = true;
  out_.finished = when;
  if (out_.stuck && !xfer_.recovery && !recoverFirst_) {
    recoverFirst_ = true;
    tell(when, engine_.stuckOnScl()
                   ? "gave up: SCL held low by " + hex(xfer_.address) + " for " + milliseconds(engine_.stuckFor())
                   : "gave up: the bus stayed busy for " + milliseconds(engine_.stuckFor()));
  }
  if (onDone_) {
    onDone_(when);
    return;
  }
  std::string what = out_.arbitrationLost ? "lost arbitration" : out_.stuck ? "bus stuck" : out_.ok() ? "done" : "NACK";
  tell(when, what);
}

void I2cMaster::abort(Ticks when) {
  sched_.cancel(startEv_);
  engine_.abort(when);
  if (running_) finish(when);
}

}  // namespace lpcsim
