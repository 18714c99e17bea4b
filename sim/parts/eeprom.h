// A 24xx-type serial EEPROM with a two-byte word address (24LC256, AT24C256, 24C32, M24xx) on
// I2C: control byte 1010 A2 A1 A0, so 7-bit addresses 0x50 to 0x57.
//
// Writing: the first two bytes after the address are the word address, high byte first (the
// bits above the array's size are don't-care); every further byte goes into the page buffer at
// the next address within the page, the low bits wrapping to the start of the same page, so more
// than a page of data keeps only the last page-size bytes. At the STOP the self-timed write cycle
// starts and the page's bytes are written when it ends; a repeated START instead of the STOP
// writes nothing. During the cycle the part does not acknowledge its control byte at all, which
// is what a master's acknowledge polling waits out. With the WP pin held high the part still
// acknowledges everything and writes nothing.
//
// Reading: from the internal address pointer (after a write: the position after the last byte
// written within its page, as the counter's low bits alone move during a write, so a write that
// ended on the page's last byte leaves it at the page's first; after the two word-address bytes
// of a dummy write: that address), moving on by one
// after each byte across the whole array and rolling over from the last byte to the first.
//
// The memory is not touched by a chip's reset: it keeps its contents for as long as the part
// exists, and with a file given, across runs: the file is a plain binary image of the whole
// array, created (erased, every byte 0xFF) when missing, and written at the end of every write
// cycle. The file is locked for as long as the part holds it: another run, or another part,
// naming it is refused.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "parts/i2cdevice.h"

namespace lpcsim {

class Eeprom24 : public I2cDevice {
 public:
  static constexpr uint8_t kAddress = 0x50;
  struct Params {
    uint32_t size = 32768;          // bytes (24LC256)
    uint32_t pageSize = 64;         // bytes
    Ticks writeCycle = millis(5);   // tWR, the datasheet's maximum
    std::string file;               // empty: contents live only as long as the part
  };

  // On `bus` at 7-bit `address7`. Throws std::runtime_error when the file cannot be written,
  // read or created, is in use (locked by another part, of this run or another), or holds an
  // image of another size.
  Eeprom24(std::string name, I2cBus& bus, Params p, uint8_t address7 = kAddress);
  Eeprom24(std::string name, I2cBus& bus) : Eeprom24(std::move(name), bus, Params{}) {}
  // A write cycle still running completes (and reaches the file).
  ~Eeprom24() override;

  const Params& params() const { return p_; }
  void setWriteProtect(bool on) { wp_ = on; }
  bool writeProtect() const { return wp_; }
  // Power applied again: the address pointer at 0, a running write cycle lost.
  void powerOn(Ticks when);

  // The array as the part holds it now (a running write cycle not yet in it).
  uint8_t at(uint32_t address) const { return mem_[address % p_.size]; }
  const std::vector<uint8_t>& contents() const { return mem_; }
  // Fills the array from outside (a programmer on the bench), and the file too.
  void load(uint32_t address, const std::vector<uint8_t>& bytes);
  uint32_t pointer() const { return pointer_; }
  // In a write cycle at `when` (refusing its control byte).
  bool busy(Ticks when) const { return when < busyUntil_; }
  Ticks busyUntil() const { return busyUntil_; }
  // Write cycles completed, and control bytes refused during one.
  unsigned writeCycles() const { return cycles_; }
  unsigned refused() const { return refused_; }

 protected:
  bool addressed(bool read) override;
  bool written(uint8_t byte) override;
  uint8_t wanted() override;
  void stopped() override;

 private:
  void commit(Ticks when);
  void save(uint32_t from, uint32_t count);
  void closeFile();

  Params p_;
  int fd_ = -1;  // the file, open and locked while the part lives
  Scheduler& sched_;
  std::vector<uint8_t> mem_;
  bool wp_ = false;
  uint32_t pointer_ = 0;
  // The transaction in progress: word-address bytes still expected, the page being written.
  unsigned addressBytes_ = 0;
  uint16_t wordAddress_ = 0;
  uint32_t page_ = 0;       // first address of the page being written
  uint32_t column_ = 0;     // next position in it
  std::vector<int> buffer_;  // page buffer: the byte to write at each position, -1 none
  bool pending_ = false;     // data bytes in the page buffer
  // The write cycle: what it writes when it ends.
  Ticks busyUntil_ = 0;
  std::vector<int> cycleBuffer_;
  uint32_t cyclePage_ = 0;
  Event cycleEnd_;
  unsigned cycles_ = 0, refused_ = 0;
};

}  // namespace lpcsim
