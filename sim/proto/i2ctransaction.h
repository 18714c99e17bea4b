// What one I2C transaction is: the records of one master's use of the bus, from its START to
// its STOP, repeated STARTs included (a register write then a read is one transaction). One
// that never stops (an endless read, a master that gives up) is given in pieces of kLongest
// records; one cut short by a new START is given as it stands, never dropped. The bus's lines,
// the session's and every test's grouping of records are this one.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"

namespace lpcsim {

// One decoded bus event, with its time: the START (SDA falling), the address byte and each
// data byte (when its acknowledge bit was sampled), the STOP (SDA rising).
struct I2cRecord {
  enum class Kind : uint8_t { Start, RepeatedStart, Address, Data, Stop };
  I2cRecord() = default;
  I2cRecord(Kind k, Ticks w, uint8_t b = 0, bool a = false) : when(w), kind(k), byte(b), ack(a) {}
  // The time first: 16 bytes a record, a bus keeps thousands.
  Ticks when = 0;
  Kind kind = Kind::Start;
  uint8_t byte = 0;  // Address: 7-bit address << 1 | R/W
  bool ack = false;

  uint8_t address() const { return byte >> 1; }
  bool read() const { return byte & 1u; }
  bool operator==(const I2cRecord&) const = default;
};

// "S 3C+W A 12 A 34 N P": S / Sr, the 7-bit address in hex with +W or +R, each byte, A or N
// for its acknowledge bit, P for the STOP.
std::string i2cSummary(const std::vector<I2cRecord>& records);


class I2cTransactions {
 public:
  static constexpr size_t kLongest = 256;
  using Done = std::function<void(const std::vector<I2cRecord>&)>;
  explicit I2cTransactions(Done done) : done_(std::move(done)) {}

  // The next record of the bus; `done` hears each transaction as it closes.
  void add(const I2cRecord& r);
  // Gives the transaction in progress (at the end of a run), if any.
  void flush();
  bool open() const { return !group_.empty(); }

 private:
  Done done_;
  std::vector<I2cRecord> group_;
};

// The transactions of `records`, the unfinished last one included.
std::vector<std::vector<I2cRecord>> i2cTransactions(const std::vector<I2cRecord>& records);
// The same, each as its summary ("S 24+W A 02 A P").
std::vector<std::string> i2cTransactionSummaries(const std::vector<I2cRecord>& records);

}  // namespace lpcsim
