#include "parts/eeprom.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // The file is opened for writing and locked before anything runs: a file this run could not
  // write is refused now rather than at the first write cycle, and two runs (or two parts) on
  // one file would each overwrite the other's pages.
  fd_ = ::open(p_.file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error(p_.file + ": cannot write: " + std::strerror(errno));
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    closeFile();
    if (e == EWOULDBLOCK) throw std::runtime_error(p_.file + ": in use by another run (or another EEPROM of this board)");
    throw std::runtime_error(p_.file + ": cannot lock: " + std::strerror(e));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    closeFile();
    throw std::runtime_error(p_.file + ": not a plain file");
  }
  const uintmax_t bytes = uintmax_t(st.st_size);
  if (bytes == 0) {
    try {
      save(0, p_.size);  // a new file: the erased array
    } catch (const std::exception&) {
      closeFile();
      throw;
    }
    return;
  }
  if (bytes != p_.size) {
    closeFile();
    throw std::runtime_error(this->name() + ": " + p_.file + " holds " + std::to_string(bytes) + " bytes, not the " +
                             std::to_string(p_.size) + " of this EEPROM");
  }
  for (size_t done = 0; done < p_.size;) {
    const ssize_t n = ::pread(fd_, mem_.data() + done, p_.size - done, off_t(done));
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      closeFile();
      throw std::runtime_error(p_.file + ": cannot read: " + std::strerror(e));
    }
    done += size_t(n);
  }
}

Eeprom24::~Eeprom24() {
  if (cycleEnd_.armed()) {
    sched_.cancel(cycleEnd_);
    try {
      commit(busyUntil_);
    } catch (const std::exception&) {
      // The file went away under us; the contents end with the part anyway.
    }
  }
  closeFile();
}

void Eeprom24::closeFile() {
  if (fd_ < 0) return;
  ::close(fd_);  // and with it the lock
  fd_ = -1;
}

void Eeprom24::save(uint32_t from, uint32_t count) {
  if (fd_ < 0) return;
  for (uint32_t done = 0; done < count;) {
    const ssize_t n = ::pwrite(fd_, mem_.data() + from + done, count - done, off_t(from + done));
    if (n <= 0) throw std::runtime_error(p_.file + ": cannot write: " + std::strerror(n < 0 ? errno : EIO));
    done += uint32_t(n);
  }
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
