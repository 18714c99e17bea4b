// A bus master that reads a node the way its reader would: every period it reads the node's
// result bytes and tells what it got ("read 03 52: 850 mm"), and it can write the node's
// configuration bytes at given times. It is what makes `lpcsim run sonarnode.elf` show the node
// answering; tests read its readings directly. One that polls for days keeps its memory: it
// keeps its latest readings (at least kKept / 2), forgetting the oldest half at a time, and
// counts them all.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/part.h"
#include "proto/i2cbus.h"
#include "parts/i2cmaster.h"

namespace lpcsim {

class NodeReader : public Part {
 public:
  // Turns the bytes read into what a person reads ("850 mm"); empty = the bytes alone.
  using Meaning = std::function<std::string(const std::vector<uint8_t>&)>;

  struct Reading {
    Ticks when;                  // end of the transfer
    bool acked;                  // the node answered its address
    std::vector<uint8_t> bytes;  // what it sent
  };

  static constexpr uint32_t kSclHz = 100'000;  // standard mode
  NodeReader(std::string name, I2cBus& bus, uint8_t address, size_t readCount, Ticks period,
             Meaning meaning = {}, Ticks first = 0, uint32_t sclHz = kSclHz);

  // A write of `bytes` (a separate transaction, as the readers make it) at `when`.
  void writeAt(Ticks when, std::vector<uint8_t> bytes);

  static constexpr size_t kKept = 1024;
  // The readings kept, in order: every one until there have been kKept.
  const std::vector<Reading>& readings() const { return readings_; }
  // How many reads were made, kept or not.
  uint64_t readingCount() const { return forgotten_ + readings_.size(); }
  I2cMaster& master() { return master_; }

 private:
  struct Op {
    Ticks when;
    bool read;
    std::vector<uint8_t> bytes;
  };
  void arm();
  void start(Ticks when);
  void done(Ticks when);

  Scheduler& sched_;
  I2cMaster master_;
  uint8_t address_;
  size_t readCount_;
  Ticks period_;
  Meaning meaning_;
  Ticks nextRead_;
  std::vector<Op> writes_;  // pending, in time order
  Op current_{};
  std::vector<Reading> readings_;
  uint64_t forgotten_ = 0;
  Event event_;
};

}  // namespace lpcsim
