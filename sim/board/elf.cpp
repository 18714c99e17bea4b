#include "board/elf.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lpcsim {

namespace {
uint32_t rd32(const std::vector<uint8_t>& b, size_t off) {
  if (off + 4 > b.size()) throw std::runtime_error("truncated ELF file");
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
         uint32_t(b[off + 3]) << 24;
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t off) {
  if (off + 2 > b.size()) throw std::runtime_error("truncated ELF file");
  return uint16_t(b[off] | b[off + 1] << 8);
}
std::string cstr(const std::vector<uint8_t>& b, size_t off) {
  std::string s;
  while (off < b.size() && b[off]) s += char(b[off++]);
  return s;
}
}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0)
    throw std::runtime_error(path + " is not an ELF file");
  if (f[4] != 1 || f[5] != 1) throw std::runtime_error(path + " is not a 32-bit little-endian ELF");
  if (rd16(f, 18) != 40) throw std::runtime_error(path + " is not an ARM executable");

  ElfImage img;
  img.path_ = path;
  img.entry_ = rd32(f, 24);
  uint32_t phoff = rd32(f, 28), shoff = rd32(f, 32);
  uint16_t phentsize = rd16(f, 42), phnum = rd16(f, 44);
  uint16_t shentsize = rd16(f, 46), shnum = rd16(f, 48), shstrndx = rd16(f, 50);

  for (unsigned i = 0; i < phnum; ++i) {
    size_t ph = phoff + size_t(i) * phentsize;
    if (rd32(f, ph) != 1) continue;  // PT_LOAD
    uint32_t off = rd32(f, ph + 4), vaddr = rd32(f, ph + 8), paddr = rd32(f, ph + 12);
    uint32_t filesz = rd32(f, ph + 16);
    if (filesz == 0) continue;
    if (size_t(off) + filesz > f.size()) throw std::runtime_error("truncated ELF segment");
    img.segments_.push_back({paddr, vaddr, std::vector<uint8_t>(f.begin() + off, f.begin() + off + filesz)});
  }

  if (shoff && shnum) {
    size_t strOff = rd32(f, shoff + size_t(shstrndx) * shentsize + 16);
    struct Raw { uint32_t type, flags, addr, off, size, link, entsize; };
    std::vector<Raw> raw;
    for (unsigned i = 0; i < shnum; ++i) {
      size_t sh = shoff + size_t(i) * shentsize;
      Raw r{rd32(f, sh + 4), rd32(f, sh + 8), rd32(f, sh + 12), rd32(f, sh + 16), rd32(f, sh + 20),
            rd32(f, sh + 24), rd32(f, sh + 36)};
      raw.push_back(r);
      ElfSection s;
      s.name = cstr(f, strOff + rd32(f, sh));
      s.addr = r.addr;
      s.size = r.size;
      s.alloc = (r.flags & 2) != 0;  // SHF_ALLOC
      s.load = r.type == 1;          // SHT_PROGBITS
      if (i) img.sections_.push_back(s);
    }
    for (const Raw& r : raw) {
      if (r.type != 2 || r.entsize < 16) continue;  // SHT_SYMTAB
      size_t names = raw.at(r.link).off;
      for (uint32_t o = 0; o + 16 <= r.size; o += 16) {
        size_t e = r.off + o;
        std::string name = cstr(f, names + rd32(f, e));
        uint8_t info = f.at(e + 12);
        uint8_t type = info & 15;
        if (name.empty() || (type != 1 && type != 2 && type != 0)) continue;  // object, func, notype
        if ((info >> 4) == 0 && img.symbols_.count(name)) continue;          // globals win
        img.symbols_[name] = ElfSymbol{rd32(f, e + 4), rd32(f, e + 8), type == 2};
      }
    }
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
