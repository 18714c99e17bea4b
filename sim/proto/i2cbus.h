// An I2C bus on a board: the two open-drain nets with their pull-ups and a recorder that
// decodes the traffic. The bit engines and the decoder each have their own file
// (i2cdecoder.h, i2cslaveengine.h, i2cmasterengine.h), what a transaction is i2ctransaction.h;
// this header gives them all.
//
// Everything on an I2C bus only ever pulls a line low or lets it go; the pull-up resistors make
// the high level. The engines work at bit level on the resolved levels of SDA and SCL:
//
//   I2cDecoder       watches both lines: START, repeated START, STOP, bytes with their ACK bit.
//   I2cSlaveEngine   a slave's bit engine: address, ACK, bytes in and out, and holding SCL low
//                    (clock stretching) while its owner has not answered yet.
//   I2cMasterEngine  a master's bit engine: START, repeated START, STOP, bytes out and in with
//                    the SCL low and high times its owner sets, clock synchronisation (each high
//                    time counts from the moment SCL really went high, a master pulling SCL low
//                    early ends it), arbitration (SDA read low while sending a 1).
//
// I2cBus joins the nets of the chips and parts, adds the pull-ups, records every transfer with
// its times (for tests and as text for the command line) and injects faults: SDA held low for a
// while. A device is absent when it is not attached or made deaf; a NACK at byte k comes from
// the scriptable target.
//
// A bus polled for days keeps its memory: it keeps its latest records (at least kKept / 2),
// forgetting the oldest ones about half at a time and always from a START on, and counts them
// all. Records are numbered from the first one ever, so a reader that remembers recordCount()
// finds the same records later with recordsSince().
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/part.h"
#include "base/scheduler.h"
#include "base/time.h"
#include "proto/i2cdecoder.h"
#include "proto/i2cmasterengine.h"
#include "proto/i2cslaveengine.h"
#include "proto/i2ctransaction.h"

namespace lpcsim {

class I2cBus : public Part {
 public:
  static constexpr double kPullUpOhms = 4700.0;

  // A bus on two nets of the caller's (with their scheduler).
  I2cBus(std::string name, Net& sda, Net& scl, Scheduler& sched, double pullUpOhms = kPullUpOhms);
  // A bus on nets "<name>.SDA" and "<name>.SCL" that `board` makes (anything with
  // addNet(name) and scheduler(), such as a Board).
  template <class Host>
  explicit I2cBus(Host& board, std::string name = "i2c", double pullUpOhms = kPullUpOhms)
      : I2cBus(name, board.addNet(name + ".SDA"), board.addNet(name + ".SCL"), board.scheduler(), pullUpOhms) {}

  Net& sda() { return sda_; }
  Net& scl() { return scl_; }
  Scheduler& scheduler() { return sched_; }

  // A chip's SDA and SCL pins join the bus (the firmware assigns I2C_SDA and I2C_SCL to them).
  // `chip` is anything that joins a pin to a net with connect(pin, net).
  template <class Chip>
  void attach(Chip& chip, unsigned sdaPin, unsigned sclPin) {
    chip.connect(sdaPin, sda_);
    chip.connect(sclPin, scl_);
  }

  static constexpr size_t kKept = 8192;
  // The records kept, in order (everything decoded, until there have been kKept), and the same
  // as a summary and as lines of text with times.
  const std::vector<I2cRecord>& records() const { return records_; }
  std::string summary() const { return i2cSummary(records_); }
  std::string text() const;
  // How many records there have been, kept or not (the number the next one gets).
  uint64_t recordCount() const { return forgotten_ + records_.size(); }
  // The number of records().front(): every record before it is forgotten.
  uint64_t firstKept() const { return forgotten_; }
  // The kept records numbered `from` on (those forgotten since are missing from its front).
  std::vector<I2cRecord> recordsSince(uint64_t from) const;
  // Forgets the records kept so far (they still count).
  void clearRecords() {
    forgotten_ += records_.size();
    records_.clear();
  }
  // Off: records are only counted and told to the listeners and the observer, not kept (and
  // those kept so far are forgotten, so the kept ones are always the latest).
  void setRecording(bool keep) {
    if (!keep) clearRecords();
    keep_ = keep;
  }
  // Told of every record as it comes. (The observer, setObserver(), hears one line a
  // transaction, as I2cTransactions groups them.)
  void onRecord(std::function<void(const I2cRecord&)> f) { listeners_.push_back(std::move(f)); }

  // Fault: something holds SDA low from `from` until `until`.
  void holdSdaLow(Ticks from, Ticks until);

 private:
  void init(double pullUpOhms);
  void add(I2cRecord r);
  void setFault(bool low, Ticks when);

  Net& sda_;
  Net& scl_;
  Scheduler& sched_;
  Net::DriverId sdaPull_ = -1, sclPull_ = -1, fault_ = -1;
  I2cDecoder decoder_;
  std::vector<I2cRecord> records_;
  uint64_t forgotten_ = 0;  // records before records_.front(), not kept
  std::vector<std::function<void(const I2cRecord&)>> listeners_;
  // The observer hears one line a transaction, stamped with its START.
  I2cTransactions transactions_{[this](const std::vector<I2cRecord>& t) { tell(t.front().when, i2cSummary(t)); }};
  Event faultOn_, faultOff_;
  bool keep_ = true;
};

}  // namespace lpcsim
