#include "board/elf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace lpcsim {

namespace {

// A malformed file: the reason, to be prefixed with the path.
struct Malformed {
  std::string why;
};

std::string hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The file's bytes, read whole; every read is bounds-checked against them.
class Bytes {
 public:
  explicit Bytes(std::vector<uint8_t> b) : b_(std::move(b)) {}
  size_t size() const { return b_.size(); }
  const uint8_t* data() const { return b_.data(); }
  // [off, off + n) lies in the file.
  bool has(uint64_t off, uint64_t n) const { return off <= b_.size() && n <= b_.size() - off; }
  uint32_t u32(uint64_t off, const char* what) const {
    need(off, 4, what);
    return uint32_t(b_[off]) | uint32_t(b_[off + 1]) << 8 | uint32_t(b_[off + 2]) << 16 | uint32_t(b_[off + 3]) << 24;
  }
  uint16_t u16(uint64_t off, const char* what) const {
    need(off, 2, what);
    return uint16_t(b_[off] | b_[off + 1] << 8);
  }
  uint8_t u8(uint64_t off, const char* what) const {
    need(off, 1, what);
    return b_[off];
  }
  void need(uint64_t off, uint64_t n, const std::string& what) const {
    if (!has(off, n)) throw Malformed{what + " lies past the end of the file (" + std::to_string(b_.size()) + " bytes)"};
  }
  // A NUL-terminated name at `off` within [tableOff, tableOff + tableSize). The names read
  // from one file add up to no more than twice its size: names that overlap one another (a
  // thousand symbols each naming a different tail of one long string) would otherwise take
  // memory and time quadratic in the file.
  std::string name(uint64_t tableOff, uint64_t tableSize, uint32_t off, const char* table) const {
    if (off >= tableSize) throw Malformed{std::string("a name at offset ") + std::to_string(off) + " lies outside " + table};
    std::string s;
    for (uint64_t i = tableOff + off; i < tableOff + tableSize && b_[i]; ++i) {
      if (s.size() >= nameBudget_) throw Malformed{std::string("its names overlap: ") + table + " add up to more than twice the file"};
      s += char(b_[i]);
    }
    nameBudget_ -= s.size();
    return s;
  }

 private:
  std::vector<uint8_t> b_;
  mutable uint64_t nameBudget_ = 2 * uint64_t(b_.size());
};

std::vector<uint8_t> readFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) throw std::runtime_error(path + ": cannot open: no such file");
  if (fs::is_directory(st)) throw std::runtime_error(path + ": is a directory, not an image");
  if (!fs::is_regular_file(st)) throw std::runtime_error(path + ": not a regular file");
  // An image for a 4 KB part, with its symbols and debug information, is a few hundred KB; a
  // file far beyond that is not one, and is not read into memory.
  constexpr uintmax_t kLargest = 64u << 20;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw std::runtime_error(path + ": cannot open: " + ec.message());
  if (size > kLargest) throw std::runtime_error(path + ": " + std::to_string(size) + " bytes is too large for an image");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
  std::vector<uint8_t> f(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(f.size()));
  if (static_cast<uintmax_t>(in.gcount()) != size) throw std::runtime_error(path + ": cannot read the whole file");
  return f;
}

bool within(uint64_t addr, uint64_t size, uint64_t base, uint64_t span) {
  return addr >= base && size <= span && addr - base <= span - size;
}

}  // namespace

ElfImage ElfImage::load(const std::string& path, const Memory& mem) {
  const Bytes f(readFile(path));
  if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0) throw std::runtime_error(path + ": not an ELF file");
  if (f.data()[4] != 1 || f.data()[5] != 1) throw std::runtime_error(path + ": not a 32-bit little-endian ELF");
  if (f.u16(18, "the header") != 40) throw std::runtime_error(path + ": not an ARM executable");

  ElfImage img;
  img.path_ = path;
  try {
    img.entry_ = f.u32(24, "the header");
    const uint32_t phoff = f.u32(28, "the header"), shoff = f.u32(32, "the header");
    const uint16_t phentsize = f.u16(42, "the header"), phnum = f.u16(44, "the header");
    const uint16_t shentsize = f.u16(46, "the header"), shnum = f.u16(48, "the header");
    const uint16_t shstrndx = f.u16(50, "the header");

    if (phnum) {
      if (phentsize < 32) throw Malformed{"program header entries of " + std::to_string(phentsize) + " bytes (at least 32)"};
      f.need(phoff, uint64_t(phnum) * phentsize, "the program header table");
    }
    for (unsigned i = 0; i < phnum; ++i) {
      const uint64_t ph = phoff + uint64_t(i) * phentsize;
      if (f.u32(ph, "a program header") != 1) continue;  // PT_LOAD
      const uint32_t off = f.u32(ph + 4, "a program header"), vaddr = f.u32(ph + 8, "a program header");
      const uint32_t paddr = f.u32(ph + 12, "a program header"), filesz = f.u32(ph + 16, "a program header");
      const uint32_t memsz = f.u32(ph + 20, "a program header");
      const std::string seg = "segment " + std::to_string(i) + " (" + std::to_string(memsz) + " bytes at " + hex32(vaddr) + ")";
      if (filesz > memsz) throw Malformed{seg + " has more bytes in the file (" + std::to_string(filesz) + ") than in memory"};
      const bool inFlash = within(vaddr, memsz, 0, mem.flashSize);
      const bool inRam = within(vaddr, memsz, mem.ramBase, mem.ramSize);
      if (memsz && !inFlash && !inRam)
        throw Malformed{seg + " does not fit the chip: flash is " + hex32(0) + ".." + hex32(mem.flashSize - 1) +
                        ", RAM " + hex32(mem.ramBase) + ".." + hex32(mem.ramBase + mem.ramSize - 1)};
      if (filesz == 0) continue;
      if (!within(paddr, filesz, 0, mem.flashSize))
        throw Malformed{seg + ": its " + std::to_string(filesz) + " bytes to program at " + hex32(paddr) +
                        " do not fit the " + std::to_string(mem.flashSize / 1024) + " KB flash"};
      f.need(off, filesz, seg);
      img.segments_.push_back({paddr, vaddr, std::vector<uint8_t>(f.data() + off, f.data() + off + filesz)});
    }

    if (shoff && shnum) {
      if (shentsize < 40) throw Malformed{"section header entries of " + std::to_string(shentsize) + " bytes (at least 40)"};
      f.need(shoff, uint64_t(shnum) * shentsize, "the section header table");
      if (shstrndx >= shnum) throw Malformed{"the section names' table is section " + std::to_string(shstrndx) +
                                             " of " + std::to_string(shnum)};
      struct Raw {
        uint32_t name, type, flags, addr, off, size, link, entsize;
      };
      std::vector<Raw> raw;
      raw.reserve(shnum);
      for (unsigned i = 0; i < shnum; ++i) {
        const uint64_t sh = shoff + uint64_t(i) * shentsize;
        raw.push_back({f.u32(sh, "a section header"), f.u32(sh + 4, "a section header"), f.u32(sh + 8, "a section header"),
                       f.u32(sh + 12, "a section header"), f.u32(sh + 16, "a section header"),
                       f.u32(sh + 20, "a section header"), f.u32(sh + 24, "a section header"),
                       f.u32(sh + 36, "a section header")});
      }
      // Tables with contents in the file (everything but NOBITS) lie within it.
      auto contents = [&](const Raw& r, const std::string& what) {
        if (r.type != 8) f.need(r.off, r.size, what);
      };
      const Raw& names = raw[shstrndx];
      contents(names, "the section names");
      for (unsigned i = 1; i < shnum; ++i) {
        const Raw& r = raw[i];
        ElfSection s;
        s.name = f.name(names.off, names.size, r.name, "the section names");
        s.addr = r.addr;
        s.size = r.size;
        s.alloc = (r.flags & 2) != 0;  // SHF_ALLOC
        s.load = r.type == 1;          // SHT_PROGBITS
        contents(r, "section " + std::to_string(i) + " (" + s.name + ")");
        img.sections_.push_back(s);
      }
      // Symbol tables that share their bytes (thousands of section headers naming one table)
      // would be read over and over: together they hold no more entries than the file.
      uint64_t entriesLeft = f.size() / 16;
      for (unsigned i = 1; i < shnum; ++i) {
        const Raw& r = raw[i];
        if (r.type != 2) continue;  // SHT_SYMTAB
        const std::string table = "the symbol table (section " + std::to_string(i) + ")";
        if (r.entsize < 16) throw Malformed{table + " has entries of " + std::to_string(r.entsize) + " bytes (at least 16)"};
        if (r.link == 0 || r.link >= shnum || raw[r.link].type != 3)
          throw Malformed{table + " names section " + std::to_string(r.link) + " as its strings, which is no string table"};
        const Raw& strings = raw[r.link];
        const uint64_t entries = r.size / r.entsize;
        if (entries > entriesLeft) throw Malformed{table + " overlaps other symbol tables: more entries than the file holds"};
        entriesLeft -= entries;
        for (uint64_t o = 0; o + 16 <= r.size; o += r.entsize) {
          const uint64_t e = r.off + o;
          const uint32_t nameOff = f.u32(e, "a symbol");
          if (nameOff == 0) continue;
          const std::string name = f.name(strings.off, strings.size, nameOff, "the symbol names");
          const uint8_t info = f.u8(e + 12, "a symbol");
          const uint8_t type = info & 15;
          if (name.empty() || (type != 1 && type != 2 && type != 0)) continue;  // object, func, notype
          if ((info >> 4) == 0 && img.symbols_.count(name)) continue;          // globals win
          img.symbols_[name] = ElfSymbol{f.u32(e + 4, "a symbol"), f.u32(e + 8, "a symbol"), type == 2};
        }
      }
    }
  } catch (const Malformed& m) {
    throw std::runtime_error(path + ": malformed ELF: " + m.why);
  }
  return img;
}

std::vector<uint8_t> ElfImage::flashImage(uint32_t limit) const {
  uint32_t end = 0;
  for (const Segment& s : segments_)
    if (s.paddr < limit) end = std::max<uint32_t>(end, std::min<uint32_t>(limit, s.paddr + uint32_t(s.bytes.size())));
  std::vector<uint8_t> out(end, 0xFF);
  for (const Segment& s : segments_)
    for (size_t i = 0; i < s.bytes.size() && s.paddr + i < end; ++i) out[s.paddr + i] = s.bytes[i];
  return out;
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

uint32_t ElfImage::address(const std::string& name) const {
  auto s = symbol(name);
  if (!s) throw std::out_of_range("no symbol " + name + " in " + path_);
  return s->value;
}

void writeVectorChecksum(std::vector<uint8_t>& image) {
  if (image.size() < 32) image.resize(32, 0xFF);
  uint32_t sum = 0;
  for (size_t w = 0; w < 7; ++w)
    sum += uint32_t(image[w * 4]) | uint32_t(image[w * 4 + 1]) << 8 | uint32_t(image[w * 4 + 2]) << 16 |
           uint32_t(image[w * 4 + 3]) << 24;
  uint32_t c = 0u - sum;
  for (int i = 0; i < 4; ++i) image[28 + i] = uint8_t(c >> (8 * i));
}

bool vectorChecksumValid(const std::vector<uint8_t>& image) {
  if (image.size() < 32) return false;
  uint32_t sum = 0;
  for (size_t w = 0; w < 8; ++w)
    sum += uint32_t(image[w * 4]) | uint32_t(image[w * 4 + 1]) << 8 | uint32_t(image[w * 4 + 2]) << 16 |
           uint32_t(image[w * 4 + 3]) << 24;
  return sum == 0;
}

}  // namespace lpcsim
