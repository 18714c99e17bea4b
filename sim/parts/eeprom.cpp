#include "parts/eeprom.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lpcsim {

Eeprom24::Eeprom24(std::string name, I2cBus& bus, Params p, uint8_t address7)
    : I2cDevice(std::move(name), bus, address7),
      p_(std::move(p)),
      sched_(bus.scheduler()),
      mem_(p_.size, 0xFF),
      buffer_(p_.pageSize, -1),
      cycleEnd_(this->name() + ".write", [this](Ticks t) { commit(t); }) {
  if (p_.size == 0 || p_.pageSize == 0 || p_.size % p_.pageSize != 0)
    throw std::runtime_error(this->name() + ": the size must be a whole number of pages");
  if (p_.file.empty()) return;
  std::error_code ec;
  const bool exists = std::filesystem::exists(p_.file, ec);
  const uintmax_t bytes = exists ? std::filesystem::file_size(p_.file, ec) : 0;
  if (ec) throw std::runtime_error(this->name() + ": cannot read " + p_.file + ": " + ec.message());
  if (bytes == 0) {
    save(0, p_.size);  // a new file: the erased array
    return;
  }
  if (bytes != p_.size)
    throw std::runtime_error(this->name() + ": " + p_.file + " holds " + std::to_string(bytes) +
                             " bytes, not the " + std::to_string(p_.size) + " of this EEPROM");
  std::ifstream in(p_.file, std::ios::binary);
  in.read(reinterpret_cast<char*>(mem_.data()), std::streamsize(p_.size));
  if (!in) throw std::runtime_error(this->name() + ": cannot read " + p_.file);
}

Eeprom24::~Eeprom24() {
  if (!cycleEnd_.armed()) return;
  sched_.cancel(cycleEnd_);
  try {
    commit(busyUntil_);
  } catch (const std::exception&) {
    // The file went away under us; the contents end with the part anyway.
  }
}

void Eeprom24::save(uint32_t from, uint32_t count) {
  if (p_.file.empty()) return;
  std::fstream f(p_.file, std::ios::binary | std::ios::in | std::ios::out);
  if (!f.is_open()) f.open(p_.file, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!f.is_open()) throw std::runtime_error(p_.file + ": cannot write: " + std::strerror(errno));
  errno = 0;
  f.seekp(std::streamoff(from));
  f.write(reinterpret_cast<const char*>(mem_.data() + from), std::streamsize(count));
  f.flush();  // a full disk shows here, not when the stream is closed unchecked
  if (!f) throw std::runtime_error(p_.file + ": cannot write: " + std::strerror(errno ? errno : EIO));
}

void Eeprom24::load(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) mem_[(address + i) % p_.size] = bytes[i];
  save(0, p_.size);
}

void Eeprom24::powerOn(Ticks when) {
  sched_.cancel(cycleEnd_);
  busyUntil_ = when;
  pointer_ = 0;
  addressBytes_ = 0;
  pending_ = false;
}

bool Eeprom24::addressed(bool read) {
  if (busy(now())) {
    ++refused_;
    return false;
  }
  // A new transaction, also after a repeated START: page data not ended by a STOP is dropped.
  pending_ = false;
  addressBytes_ = read ? 0 : 2;
  return true;
}

bool Eeprom24::written(uint8_t byte) {
  if (addressBytes_ == 2) {
    wordAddress_ = uint16_t(byte << 8);
    addressBytes_ = 1;
    return true;
  }
  if (addressBytes_ == 1) {
    wordAddress_ |= byte;
    addressBytes_ = 0;
    pointer_ = wordAddress_ % p_.size;
    page_ = pointer_ - pointer_ % p_.pageSize;
    column_ = pointer_ % p_.pageSize;
    std::fill(buffer_.begin(), buffer_.end(), -1);
    return true;
  }
  buffer_[column_] = byte;
  column_ = (column_ + 1) % p_.pageSize;
  pointer_ = page_ + column_;  // the page's row bits do not count on
  pending_ = true;
  return true;
}

uint8_t Eeprom24::wanted() {
  const uint8_t b = mem_[pointer_];
  pointer_ = (pointer_ + 1) % p_.size;
  return b;
}

void Eeprom24::stopped() {
  if (!pending_) return;
  pending_ = false;
  if (wp_) return;  // acknowledged, not written
  cycleBuffer_ = buffer_;
  cyclePage_ = page_;
  busyUntil_ = now() + p_.writeCycle;
  sched_.schedule(cycleEnd_, busyUntil_);
}

void Eeprom24::commit(Ticks when) {
  (void)when;
  for (uint32_t i = 0; i < p_.pageSize; ++i)
    if (cycleBuffer_[i] >= 0) mem_[cyclePage_ + i] = uint8_t(cycleBuffer_[i]);
  ++cycles_;
  save(cyclePage_, p_.pageSize);
}

}  // namespace lpcsim
