// A few Thumb instructions, hand-encoded, for tiny programs that drive the chip through its
// core: enough to load constants, store to registers, loop, and sleep.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lpcsim::test {

class ThumbAsm {
 public:
  explicit ThumbAsm(uint32_t origin) : origin_(origin) {}

  uint32_t here() const { return origin_ + 2 * static_cast<uint32_t>(code_.size()); }
  void label(const std::string& name) { labels_[name] = here(); }
  uint32_t address(const std::string& name) const { return labels_.at(name); }
  void emitRaw(uint16_t h) { emit(h); }

  // LDR Rd, =value (from the literal pool placed after the code).
  void ldr(unsigned rd, uint32_t value) {
    fixups_.push_back({code_.size(), rd, value});
    code_.push_back(0);
  }
  void movs(unsigned rd, uint8_t imm) { emit(0x2000 | (rd << 8) | imm); }
  void subs(unsigned rd, uint8_t imm) { emit(0x3800 | (rd << 8) | imm); }
  void str(unsigned rt, unsigned rn, unsigned wordOffset = 0) { emit(0x6000 | (wordOffset << 6) | (rn << 3) | rt); }
  void ldrReg(unsigned rt, unsigned rn, unsigned wordOffset = 0) { emit(0x6800 | (wordOffset << 6) | (rn << 3) | rt); }
  void nop() { emit(0xBF00); }
  void wfi() { emit(0xBF30); }
  void cpsid() { emit(0xB672); }
  void bne(const std::string& target) { branches_.push_back({code_.size(), target, true}); code_.push_back(0); }
  void b(const std::string& target) { branches_.push_back({code_.size(), target, false}); code_.push_back(0); }

  // The code and its literal pool as bytes (little-endian).
  std::vector<uint8_t> assemble() {
    std::vector<uint16_t> code = code_;
    if (code.size() % 2) code.push_back(0xBF00);  // word-align the pool
    uint32_t pool = origin_ + 2 * static_cast<uint32_t>(code.size());
    std::vector<uint32_t> literals;
    for (const Fixup& f : fixups_) {
      uint32_t at = origin_ + 2 * static_cast<uint32_t>(f.index);
      uint32_t addr = pool + 4 * static_cast<uint32_t>(literals.size());
      literals.push_back(f.value);
      uint32_t base = (at + 4) & ~3u;
      code[f.index] = static_cast<uint16_t>(0x4800 | (f.rd << 8) | ((addr - base) / 4));
    }
    for (const Branch& br : branches_) {
      uint32_t at = origin_ + 2 * static_cast<uint32_t>(br.index);
      int32_t off = (static_cast<int32_t>(labels_.at(br.target)) - static_cast<int32_t>(at + 4)) / 2;
      code[br.index] = br.conditional ? static_cast<uint16_t>(0xD100 | (off & 0xFF))
                                      : static_cast<uint16_t>(0xE000 | (off & 0x7FF));
    }
    std::vector<uint8_t> out;
    for (uint16_t h : code) {
      out.push_back(static_cast<uint8_t>(h));
      out.push_back(static_cast<uint8_t>(h >> 8));
    }
    for (uint32_t w : literals)
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
  }

 private:
  struct Fixup {
    size_t index;
    unsigned rd;
    uint32_t value;
  };
  struct Branch {
    size_t index;
    std::string target;
    bool conditional;
  };
  void emit(uint32_t h) { code_.push_back(static_cast<uint16_t>(h)); }

  uint32_t origin_;
  std::vector<uint16_t> code_;
  std::vector<Fixup> fixups_;
  std::vector<Branch> branches_;
  std::map<std::string, uint32_t> labels_;
};

// A flash image: the vector table (stack at the top of SRAM, reset at `entry`, NMI at `nmi`
// when given, the rest 0) with the checksum word the boot ROM wants, and the code at `entry`.
inline std::vector<uint8_t> flashImage(uint32_t entry, const std::vector<uint8_t>& code, uint32_t nmi = 0) {
  std::vector<uint8_t> img(entry, 0);
  uint32_t words[8] = {0x10000400, entry | 1u, nmi ? nmi | 1u : 0, 0, 0, 0, 0, 0};
  uint32_t sum = 0;
  for (int i = 0; i < 7; ++i) sum += words[i];
  words[7] = 0u - sum;
  for (int w = 0; w < 8; ++w)
    for (int i = 0; i < 4; ++i) img[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  img.insert(img.end(), code.begin(), code.end());
  return img;
}

}  // namespace lpcsim::test
