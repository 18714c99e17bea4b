// Reading a firmware image (.elf) as a programmer does: the bytes of its loadable segments at
// their load addresses, and its symbols (so tests can read an image's globals by name).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lpcsim {

struct ElfSymbol {
  uint32_t value = 0;  // address (Thumb functions keep bit 0 set, as in the ELF)
  uint32_t size = 0;
  bool function = false;
};

struct ElfSection {
  std::string name;
  uint32_t addr = 0;
  uint32_t size = 0;
  bool alloc = false;  // occupies memory in the running image
  bool load = false;   // has contents in the file (PROGBITS), as opposed to NOBITS (.bss)
};

class ElfImage {
 public:
  // Where a programmer may put an image's segments: the chip's flash (from 0) and RAM.
  struct Memory {
    uint32_t flashSize = 0x1000;
    uint32_t ramBase = 0x10000000;
    uint32_t ramSize = 0x400;
  };

  // Throws std::runtime_error, one line starting with the path, when the file cannot be read,
  // is not an ARM 32-bit little-endian executable, is malformed (a table past the end of the
  // file, an entry size too small for its entries, a name outside its string table) or has a
  // segment that does not fit `memory` (contents outside flash, or running outside flash and
  // RAM). Nothing is allocated beyond the file's own size.
  static ElfImage load(const std::string& path, const Memory& memory);
  static ElfImage load(const std::string& path) { return load(path, Memory{}); }

  // The bytes a programmer writes into flash: every PT_LOAD segment with file contents at its
  // physical (load) address below `limit`, gaps filled with 0xFF.
  std::vector<uint8_t> flashImage(uint32_t limit = 0x1000) const;

  std::optional<ElfSymbol> symbol(const std::string& name) const;
  // Address of a data symbol; throws std::out_of_range when absent.
  uint32_t address(const std::string& name) const;
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::map<std::string, ElfSymbol>& symbols() const { return symbols_; }
  uint32_t entry() const { return entry_; }
  const std::string& path() const { return path_; }

 private:
  struct Segment {
    uint32_t paddr, vaddr;
    std::vector<uint8_t> bytes;
  };
  std::string path_;
  uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<ElfSection> sections_;
  std::map<std::string, ElfSymbol> symbols_;
};

// The vector checksum of an LPC8xx image: word 7 = two's complement of the sum of words 0..6,
// so that the boot ROM sees words 0..7 sum to 0. Writes it into `image` (at least 32 bytes).
void writeVectorChecksum(std::vector<uint8_t>& image);
bool vectorChecksumValid(const std::vector<uint8_t>& image);

}  // namespace lpcsim
