#include "proto/i2cbus.h"

#include <algorithm>

namespace lpcsim {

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
  transactions_.add(r);
}

std::vector<I2cRecord> I2cBus::recordsSince(uint64_t from) const {
  if (from >= recordCount()) return {};
  const uint64_t skip = from > forgotten_ ? from - forgotten_ : 0;
  return {records_.begin() + long(skip), records_.end()};
}

std::string I2cBus::text() const {
  // One line per transaction with the time of its START.
  std::string out;
  for (const auto& t : i2cTransactions(records_)) out += formatTime(t.front().when) + "  " + i2cSummary(t) + "\n";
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
