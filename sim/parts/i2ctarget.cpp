/*
 * Plays a scripted I2C target and logs what the master does to it. An acknowledged address opens a
 * log entry, and the byte, NACK and STOP calls after it update the newest one.
 */
#include "parts/i2ctarget.h"

#include <algorithm>

namespace lpcsim {

bool I2cTarget::addressed(bool read) {
  if (!addressAck_) return false;
  if (log_.size() == kKept) {
    log_.erase(log_.begin(), log_.begin() + kKept / 2);
    forgotten_ += kKept / 2;
  }
  Transaction t;
  t.read = read;
  log_.push_back(t);
  tell(now(), std::string(read ? "read" : "write") + " addressed");
  return true;
}

bool I2cTarget::written(uint8_t byte) {
  // clearLog() can empty the log in mid-transaction, so a fresh entry is opened to keep back()
  // valid.
  if (log_.empty()) log_.emplace_back();
  Transaction& t = log_.back();
  // The index is compared before it is counted, so 0 names the first byte.
  bool ack = std::find(nackAt_.begin(), nackAt_.end(), t.writes) == nackAt_.end();
  ++t.writes;
  if (t.written.size() < kWrittenKept) t.written.push_back(byte);
  return ack;
}

uint8_t I2cTarget::wanted() {
  if (log_.empty()) log_.emplace_back();
  Transaction& t = log_.back();
  uint8_t b = t.sent < readData_.size() ? readData_[t.sent] : 0xFF;
  ++t.sent;
  return b;
}

void I2cTarget::acked(bool ack) {
  if (!ack && !log_.empty()) log_.back().masterNacked = true;
}

void I2cTarget::stopped() {
  ++stops_;
  if (!log_.empty()) log_.back().stopped = true;
}

std::vector<uint8_t> I2cTarget::allWritten() const {
  std::vector<uint8_t> out;
  for (const Transaction& t : log_) out.insert(out.end(), t.written.begin(), t.written.end());
  return out;
}

}  // namespace lpcsim
