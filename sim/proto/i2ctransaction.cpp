#include "proto/i2ctransaction.h"

namespace lpcsim {

namespace {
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


void I2cTransactions::add(const I2cRecord& r) {
  if (r.kind == I2cRecord::Kind::Start) flush();  // the one before had no STOP
  group_.push_back(r);
  if (r.kind == I2cRecord::Kind::Stop || group_.size() == kLongest) flush();
}

void I2cTransactions::flush() {
  if (group_.empty()) return;
  done_(group_);
  group_.clear();
}

std::vector<std::vector<I2cRecord>> i2cTransactions(const std::vector<I2cRecord>& records) {
  std::vector<std::vector<I2cRecord>> out;
  I2cTransactions t([&out](const std::vector<I2cRecord>& g) { out.push_back(g); });
  for (const I2cRecord& r : records) t.add(r);
  t.flush();
  return out;
}

std::vector<std::string> i2cTransactionSummaries(const std::vector<I2cRecord>& records) {
  std::vector<std::string> out;
  for (const auto& g : i2cTransactions(records)) out.push_back(i2cSummary(g));
  return out;
}

}  // namespace lpcsim
