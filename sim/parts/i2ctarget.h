// A scriptable I2C target for tests and for poking a bus by hand: it answers its address (or
// NACKs it), ACKs written bytes except the one it is told to NACK, sends the bytes it is given
// (0xFF once they run out), may stretch SCL at every byte boundary, and keeps what each
// transaction brought: the latest transactions (at least kKept / 2, forgetting the oldest half
// at a time, so one polled for days keeps its memory), counting them all.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "parts/i2cdevice.h"

namespace lpcsim {

class I2cTarget : public I2cDevice {
 public:
  // One transaction as the target saw it, from its address to the STOP or repeated START.
  struct Transaction {
    bool read = false;
    std::vector<uint8_t> written;  // bytes the master wrote (the NACKed one included), the
                                   // first kWrittenKept of them
    uint64_t writes = 0;           // bytes the master wrote, kept or not
    size_t sent = 0;               // bytes the master read
    bool masterNacked = false;     // the master ended its read with a NACK
    bool stopped = false;          // ended by a STOP (not by a repeated START)
  };

  using I2cDevice::I2cDevice;

  // Script.
  void setAddressAck(bool ack) { addressAck_ = ack; }
  // NACK the k-th byte written in a transaction (0 = the first after the address), in
  // addition to those named before; -1 ACKs every byte again.
  void nackWriteAt(int k) {
    if (k < 0) nackAt_.clear();
    else nackAt_.push_back(static_cast<size_t>(k));
  }
  // Bytes sent to a reading master, from the first of them in every read transaction.
  void setReadData(std::vector<uint8_t> bytes) { readData_ = std::move(bytes); }

  static constexpr size_t kKept = 1024, kWrittenKept = 4096;
  // The transactions kept, in order: every one until there have been kKept.
  const std::vector<Transaction>& transactions() const { return log_; }
  // How many transactions there were, kept or not.
  uint64_t transactionCount() const { return forgotten_ + log_.size(); }
  // Every byte written to the target over the kept transactions.
  std::vector<uint8_t> allWritten() const;
  uint64_t stops() const { return stops_; }
  // Forgets the transactions kept so far (they still count).
  void clearLog() {
    forgotten_ += log_.size();
    log_.clear();
  }

 protected:
  bool addressed(bool read) override;
  bool written(uint8_t byte) override;
  uint8_t wanted() override;
  void acked(bool ack) override;
  void stopped() override;

 private:
  bool addressAck_ = true;
  std::vector<size_t> nackAt_;
  std::vector<uint8_t> readData_;
  std::vector<Transaction> log_;
  uint64_t forgotten_ = 0;
  uint64_t stops_ = 0;
};

}  // namespace lpcsim
