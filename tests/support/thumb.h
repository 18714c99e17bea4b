// A small Thumb (ARMv6-M) assembler for tests and benchmarks: instruction encoders as plain
// functions, and `Asm`, which lays instructions out from a base address with labels for
// branches, literal loads and ADR.
//
//   thumb::Asm a(0x100);
//   auto loop = a.here();
//   a.subs(thumb::r0, 1);
//   a.b(thumb::ne, loop);
//   a.bkpt(0);
//   std::vector<uint8_t> code = a.bytes();
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lpcsim::thumb {

enum Reg : uint8_t { r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, sp, lr, pc };
enum Cond : uint8_t { eq, ne, cs, cc, mi, pl, vs, vc, hi, ls, ge, lt, gt, le, al };

// Special registers of MRS/MSR.
enum Sysm : uint8_t {
  kApsr = 0, kIapsr = 1, kEapsr = 2, kXpsr = 3, kIpsr = 5, kEpsr = 6, kIepsr = 7,
  kMsp = 8, kPsp = 9, kPrimask = 16, kControl = 20,
};

// Data-processing opcodes of 0x4000 | op << 6.
enum DpOp : uint8_t {
  kAnds, kEors, kLslsR, kLsrsR, kAsrsR, kAdcs, kSbcs, kRors,
  kTst, kRsbs, kCmpR, kCmn, kOrrs, kMuls, kBics, kMvns,
};
// Register-offset loads and stores of 0x5000 | op << 9.
enum MemOp : uint8_t { kStr, kStrh, kStrb, kLdrsb, kLdr, kLdrh, kLdrb, kLdrsh };

// ---- 16-bit encodings ----------------------------------------------------------------------
constexpr uint16_t h(uint32_t v) { return static_cast<uint16_t>(v); }
constexpr uint16_t lslsImm(Reg rd, Reg rm, unsigned imm5) { return h((imm5 & 31) << 6 | rm << 3 | rd); }
constexpr uint16_t lsrsImm(Reg rd, Reg rm, unsigned n) { return h(0x0800 | (n & 31) << 6 | rm << 3 | rd); }  // n 1..32
constexpr uint16_t asrsImm(Reg rd, Reg rm, unsigned n) { return h(0x1000 | (n & 31) << 6 | rm << 3 | rd); }
constexpr uint16_t addsReg(Reg rd, Reg rn, Reg rm) { return h(0x1800 | rm << 6 | rn << 3 | rd); }
constexpr uint16_t subsReg(Reg rd, Reg rn, Reg rm) { return h(0x1A00 | rm << 6 | rn << 3 | rd); }
constexpr uint16_t addsImm3(Reg rd, Reg rn, unsigned imm) { return h(0x1C00 | (imm & 7) << 6 | rn << 3 | rd); }
constexpr uint16_t subsImm3(Reg rd, Reg rn, unsigned imm) { return h(0x1E00 | (imm & 7) << 6 | rn << 3 | rd); }
constexpr uint16_t movsImm(Reg rd, unsigned imm8) { return h(0x2000 | rd << 8 | (imm8 & 0xFF)); }
constexpr uint16_t cmpImm(Reg rn, unsigned imm8) { return h(0x2800 | rn << 8 | (imm8 & 0xFF)); }
constexpr uint16_t addsImm8(Reg rdn, unsigned imm8) { return h(0x3000 | rdn << 8 | (imm8 & 0xFF)); }
constexpr uint16_t subsImm8(Reg rdn, unsigned imm8) { return h(0x3800 | rdn << 8 | (imm8 & 0xFF)); }
constexpr uint16_t dp(DpOp op, Reg rdn, Reg rm) { return h(0x4000 | op << 6 | rm << 3 | rdn); }
constexpr uint16_t addHi(Reg rdn, Reg rm) { return h(0x4400 | (rdn & 8) << 4 | rm << 3 | (rdn & 7)); }
constexpr uint16_t cmpHi(Reg rn, Reg rm) { return h(0x4500 | (rn & 8) << 4 | rm << 3 | (rn & 7)); }
constexpr uint16_t movHi(Reg rd, Reg rm) { return h(0x4600 | (rd & 8) << 4 | rm << 3 | (rd & 7)); }
constexpr uint16_t bx(Reg rm) { return h(0x4700 | rm << 3); }
constexpr uint16_t blx(Reg rm) { return h(0x4780 | rm << 3); }
constexpr uint16_t ldrLit(Reg rt, unsigned imm8) { return h(0x4800 | rt << 8 | (imm8 & 0xFF)); }
constexpr uint16_t memReg(MemOp op, Reg rt, Reg rn, Reg rm) { return h(0x5000 | op << 9 | rm << 6 | rn << 3 | rt); }
constexpr uint16_t strImm(Reg rt, Reg rn, unsigned off) { return h(0x6000 | (off / 4 & 31) << 6 | rn << 3 | rt); }
constexpr uint16_t ldrImm(Reg rt, Reg rn, unsigned off) { return h(0x6800 | (off / 4 & 31) << 6 | rn << 3 | rt); }
constexpr uint16_t strbImm(Reg rt, Reg rn, unsigned off) { return h(0x7000 | (off & 31) << 6 | rn << 3 | rt); }
constexpr uint16_t ldrbImm(Reg rt, Reg rn, unsigned off) { return h(0x7800 | (off & 31) << 6 | rn << 3 | rt); }
constexpr uint16_t strhImm(Reg rt, Reg rn, unsigned off) { return h(0x8000 | (off / 2 & 31) << 6 | rn << 3 | rt); }
constexpr uint16_t ldrhImm(Reg rt, Reg rn, unsigned off) { return h(0x8800 | (off / 2 & 31) << 6 | rn << 3 | rt); }
constexpr uint16_t strSp(Reg rt, unsigned off) { return h(0x9000 | rt << 8 | (off / 4 & 0xFF)); }
constexpr uint16_t ldrSp(Reg rt, unsigned off) { return h(0x9800 | rt << 8 | (off / 4 & 0xFF)); }
constexpr uint16_t adr(Reg rd, unsigned imm8) { return h(0xA000 | rd << 8 | (imm8 & 0xFF)); }
constexpr uint16_t addRdSp(Reg rd, unsigned off) { return h(0xA800 | rd << 8 | (off / 4 & 0xFF)); }
constexpr uint16_t addSpImm(unsigned off) { return h(0xB000 | (off / 4 & 0x7F)); }
constexpr uint16_t subSpImm(unsigned off) { return h(0xB080 | (off / 4 & 0x7F)); }
constexpr uint16_t sxth(Reg rd, Reg rm) { return h(0xB200 | rm << 3 | rd); }
constexpr uint16_t sxtb(Reg rd, Reg rm) { return h(0xB240 | rm << 3 | rd); }
constexpr uint16_t uxth(Reg rd, Reg rm) { return h(0xB280 | rm << 3 | rd); }
constexpr uint16_t uxtb(Reg rd, Reg rm) { return h(0xB2C0 | rm << 3 | rd); }
constexpr uint16_t push(unsigned lowList, bool withLr = false) { return h(0xB400 | (withLr ? 0x100 : 0) | (lowList & 0xFF)); }
constexpr uint16_t pop(unsigned lowList, bool withPc = false) { return h(0xBC00 | (withPc ? 0x100 : 0) | (lowList & 0xFF)); }
constexpr uint16_t cpsie() { return 0xB662; }
constexpr uint16_t cpsid() { return 0xB672; }
constexpr uint16_t rev(Reg rd, Reg rm) { return h(0xBA00 | rm << 3 | rd); }
constexpr uint16_t rev16(Reg rd, Reg rm) { return h(0xBA40 | rm << 3 | rd); }
constexpr uint16_t revsh(Reg rd, Reg rm) { return h(0xBAC0 | rm << 3 | rd); }
constexpr uint16_t bkpt(unsigned imm8) { return h(0xBE00 | (imm8 & 0xFF)); }
constexpr uint16_t nop() { return 0xBF00; }
constexpr uint16_t yield() { return 0xBF10; }
constexpr uint16_t wfe() { return 0xBF20; }
constexpr uint16_t wfi() { return 0xBF30; }
constexpr uint16_t sev() { return 0xBF40; }
constexpr uint16_t stm(Reg rn, unsigned list) { return h(0xC000 | rn << 8 | (list & 0xFF)); }
constexpr uint16_t ldm(Reg rn, unsigned list) { return h(0xC800 | rn << 8 | (list & 0xFF)); }
constexpr uint16_t udf(unsigned imm8) { return h(0xDE00 | (imm8 & 0xFF)); }
constexpr uint16_t svc(unsigned imm8) { return h(0xDF00 | (imm8 & 0xFF)); }
// Branch offsets are target - (address of the branch + 4).
constexpr uint16_t bcond(Cond c, int32_t off) { return h(0xD000 | c << 8 | ((off >> 1) & 0xFF)); }
constexpr uint16_t b(int32_t off) { return h(0xE000 | ((off >> 1) & 0x7FF)); }

// ---- 32-bit encodings (first halfword, second halfword) ------------------------------------
struct Wide {
  uint16_t hw1, hw2;
};
constexpr Wide bl(int32_t off) {
  const uint32_t imm = static_cast<uint32_t>(off) >> 1;
  const uint32_t s = (imm >> 23) & 1, i1 = (imm >> 22) & 1, i2 = (imm >> 21) & 1;
  const uint32_t j1 = (~(i1 ^ s)) & 1, j2 = (~(i2 ^ s)) & 1;
  return {h(0xF000 | s << 10 | ((imm >> 11) & 0x3FF)), h(0xD000 | j1 << 13 | j2 << 11 | (imm & 0x7FF))};
}
constexpr Wide msr(Sysm sysm, Reg rn) { return {h(0xF380 | rn), h(0x8800 | sysm)}; }
constexpr Wide mrs(Reg rd, Sysm sysm) { return {0xF3EF, h(0x8000 | rd << 8 | sysm)}; }
constexpr Wide dsb() { return {0xF3BF, 0x8F4F}; }
constexpr Wide dmb() { return {0xF3BF, 0x8F5F}; }
constexpr Wide isb() { return {0xF3BF, 0x8F6F}; }

// ---- The assembler -------------------------------------------------------------------------
class Asm {
 public:
  struct Label {
    int id = -1;
  };

  explicit Asm(uint32_t base = 0) : base_(base) {}

  uint32_t base() const { return base_; }
  uint32_t pc() const { return base_ + static_cast<uint32_t>(code_.size()) * 2; }  // next address
  size_t size() const { return code_.size() * 2; }

  Label label() {
    labels_.push_back(kUnbound);
    return Label{static_cast<int>(labels_.size()) - 1};
  }
  void bind(Label l) { labels_.at(static_cast<size_t>(l.id)) = pc(); }
  Label here() {
    Label l = label();
    bind(l);
    return l;
  }
  uint32_t addressOf(Label l) const {
    uint32_t a = labels_.at(static_cast<size_t>(l.id));
    if (a == kUnbound) throw std::logic_error("thumb::Asm: label not bound");
    return a;
  }

  void raw(uint16_t hw) { code_.push_back(hw); }
  void raw(Wide w) {
    code_.push_back(w.hw1);
    code_.push_back(w.hw2);
  }
  void align4() {
    if (pc() & 2) raw(thumb::nop());
  }
  // A 32-bit data word at a word-aligned address (pads with a NOP).
  void word(uint32_t v) {
    align4();
    code_.push_back(static_cast<uint16_t>(v));
    code_.push_back(static_cast<uint16_t>(v >> 16));
  }
  // The address of `l` (with bit 0 set for a Thumb code pointer) as a data word.
  void wordOf(Label l, bool thumbBit = true) {
    align4();
    fix(Fix::Word, l, thumbBit ? 1 : 0);
    code_.push_back(0);
    code_.push_back(0);
  }

  // Instructions, in the assembler's syntax. Immediate forms are chosen by the argument types.
  void lsls(Reg rd, Reg rm, unsigned n) { raw(lslsImm(rd, rm, n)); }
  void lsrs(Reg rd, Reg rm, unsigned n) { raw(lsrsImm(rd, rm, n)); }
  void asrs(Reg rd, Reg rm, unsigned n) { raw(asrsImm(rd, rm, n)); }
  void lsls(Reg rdn, Reg rm) { raw(dp(kLslsR, rdn, rm)); }
  void lsrs(Reg rdn, Reg rm) { raw(dp(kLsrsR, rdn, rm)); }
  void asrs(Reg rdn, Reg rm) { raw(dp(kAsrsR, rdn, rm)); }
  void rors(Reg rdn, Reg rm) { raw(dp(kRors, rdn, rm)); }
  void adds(Reg rd, Reg rn, Reg rm) { raw(addsReg(rd, rn, rm)); }
  void subs(Reg rd, Reg rn, Reg rm) { raw(subsReg(rd, rn, rm)); }
  void adds(Reg rd, Reg rn, unsigned imm3) { raw(addsImm3(rd, rn, imm3)); }
  void subs(Reg rd, Reg rn, unsigned imm3) { raw(subsImm3(rd, rn, imm3)); }
  void adds(Reg rdn, unsigned imm8) { raw(addsImm8(rdn, imm8)); }
  void subs(Reg rdn, unsigned imm8) { raw(subsImm8(rdn, imm8)); }
  void movs(Reg rd, unsigned imm8) { raw(movsImm(rd, imm8)); }
  void movs(Reg rd, Reg rm) { raw(lslsImm(rd, rm, 0)); }
  void cmp(Reg rn, unsigned imm8) { raw(cmpImm(rn, imm8)); }
  void cmp(Reg rn, Reg rm) { raw(rn < 8 && rm < 8 ? dp(kCmpR, rn, rm) : cmpHi(rn, rm)); }
  void cmn(Reg rn, Reg rm) { raw(dp(kCmn, rn, rm)); }
  void ands(Reg rdn, Reg rm) { raw(dp(kAnds, rdn, rm)); }
  void eors(Reg rdn, Reg rm) { raw(dp(kEors, rdn, rm)); }
  void orrs(Reg rdn, Reg rm) { raw(dp(kOrrs, rdn, rm)); }
  void bics(Reg rdn, Reg rm) { raw(dp(kBics, rdn, rm)); }
  void mvns(Reg rd, Reg rm) { raw(dp(kMvns, rd, rm)); }
  void tst(Reg rn, Reg rm) { raw(dp(kTst, rn, rm)); }
  void adcs(Reg rdn, Reg rm) { raw(dp(kAdcs, rdn, rm)); }
  void sbcs(Reg rdn, Reg rm) { raw(dp(kSbcs, rdn, rm)); }
  void rsbs(Reg rd, Reg rn) { raw(dp(kRsbs, rd, rn)); }
  void muls(Reg rdm, Reg rn) { raw(dp(kMuls, rdm, rn)); }
  void add(Reg rdn, Reg rm) { raw(addHi(rdn, rm)); }
  void mov(Reg rd, Reg rm) { raw(movHi(rd, rm)); }
  void bx(Reg rm) { raw(thumb::bx(rm)); }
  void blx(Reg rm) { raw(thumb::blx(rm)); }
  // [rn, #off]; with rn = sp the SP-relative word forms.
  void ldr(Reg rt, Reg rn, unsigned off = 0) {
    if (rn == sp) return ldrSp(rt, off);
    low(rt, rn), range(off, 124, 4), raw(ldrImm(rt, rn, off));
  }
  void str(Reg rt, Reg rn, unsigned off = 0) {
    if (rn == sp) return strSp(rt, off);
    low(rt, rn), range(off, 124, 4), raw(strImm(rt, rn, off));
  }
  void ldrb(Reg rt, Reg rn, unsigned off = 0) { low(rt, rn), range(off, 31, 1), raw(ldrbImm(rt, rn, off)); }
  void strb(Reg rt, Reg rn, unsigned off = 0) { low(rt, rn), range(off, 31, 1), raw(strbImm(rt, rn, off)); }
  void ldrh(Reg rt, Reg rn, unsigned off = 0) { low(rt, rn), range(off, 62, 2), raw(ldrhImm(rt, rn, off)); }
  void strh(Reg rt, Reg rn, unsigned off = 0) { low(rt, rn), range(off, 62, 2), raw(strhImm(rt, rn, off)); }
  void ldrReg(MemOp op, Reg rt, Reg rn, Reg rm) { raw(memReg(op, rt, rn, rm)); }
  void ldrSp(Reg rt, unsigned off) { low(rt), range(off, 1020, 4), raw(thumb::ldrSp(rt, off)); }
  void strSp(Reg rt, unsigned off) { low(rt), range(off, 1020, 4), raw(thumb::strSp(rt, off)); }
  void addSp(unsigned off) { raw(addSpImm(off)); }
  void subSp(unsigned off) { raw(subSpImm(off)); }
  void addRdSp(Reg rd, unsigned off) { raw(thumb::addRdSp(rd, off)); }
  void push(unsigned lowList, bool withLr = false) { raw(thumb::push(lowList, withLr)); }
  void pop(unsigned lowList, bool withPc = false) { raw(thumb::pop(lowList, withPc)); }
  void stm(Reg rn, unsigned list) { raw(thumb::stm(rn, list)); }
  void ldm(Reg rn, unsigned list) { raw(thumb::ldm(rn, list)); }
  void sxth(Reg rd, Reg rm) { raw(thumb::sxth(rd, rm)); }
  void sxtb(Reg rd, Reg rm) { raw(thumb::sxtb(rd, rm)); }
  void uxth(Reg rd, Reg rm) { raw(thumb::uxth(rd, rm)); }
  void uxtb(Reg rd, Reg rm) { raw(thumb::uxtb(rd, rm)); }
  void rev(Reg rd, Reg rm) { raw(thumb::rev(rd, rm)); }
  void rev16(Reg rd, Reg rm) { raw(thumb::rev16(rd, rm)); }
  void revsh(Reg rd, Reg rm) { raw(thumb::revsh(rd, rm)); }
  void cpsie() { raw(thumb::cpsie()); }
  void cpsid() { raw(thumb::cpsid()); }
  void nop() { raw(thumb::nop()); }
  void wfi() { raw(thumb::wfi()); }
  void wfe() { raw(thumb::wfe()); }
  void sev() { raw(thumb::sev()); }
  void bkpt(unsigned imm8 = 0) { raw(thumb::bkpt(imm8)); }
  void svc(unsigned imm8) { raw(thumb::svc(imm8)); }
  void udf(unsigned imm8) { raw(thumb::udf(imm8)); }
  void msr(Sysm s, Reg rn) { raw(thumb::msr(s, rn)); }
  void mrs(Reg rd, Sysm s) { raw(thumb::mrs(rd, s)); }
  void dsb() { raw(thumb::dsb()); }
  void dmb() { raw(thumb::dmb()); }
  void isb() { raw(thumb::isb()); }

  void b(Label l) {
    fix(Fix::B, l);
    raw(0xE000);
  }
  void b(Cond c, Label l) {
    if (c == al) return b(l);
    fix(Fix::Bcond, l);
    raw(bcond(c, 0));
  }
  void bl(Label l) {
    fix(Fix::Bl, l);
    raw(Wide{0xF000, 0xF800});
  }
  void ldr(Reg rt, Label literal) {  // LDR rt, [PC, #imm] to a word-aligned label
    fix(Fix::Ldr, l(literal), rt);
    raw(ldrLit(rt, 0));
  }
  void adr(Reg rd, Label target) {
    fix(Fix::Adr, l(target), rd);
    raw(thumb::adr(rd, 0));
  }
  // Loads any 32-bit constant: a literal placed by the next `pool()` (or at the end).
  void ldrConst(Reg rt, uint32_t value) {
    Label lit = label();
    pool_.push_back({lit, value});
    ldr(rt, lit);
  }
  // Places the pending constants here (jumps over them when `jumpOver`).
  void pool(bool jumpOver = true) {
    if (pool_.empty()) return;
    Label after = label();
    if (jumpOver) b(after);
    for (auto& [lit, v] : pool_) {
      align4();
      bind(lit);
      word(v);
    }
    pool_.clear();
    bind(after);
  }

  // The machine code, little-endian; every label must be bound.
  std::vector<uint8_t> bytes() {
    pool(false);
    std::vector<uint16_t> out = code_;
    for (const Fixup& f : fixups_) {
      const uint32_t at = base_ + static_cast<uint32_t>(f.index) * 2;
      const uint32_t target = addressOf(f.label);
      const int32_t off = static_cast<int32_t>(target - (at + 4));
      switch (f.kind) {
        case Fix::B:
          check(off >= -2048 && off <= 2046, "b out of range");
          out[f.index] = thumb::b(off);
          break;
        case Fix::Bcond:
          check(off >= -256 && off <= 254, "b<cond> out of range");
          out[f.index] = static_cast<uint16_t>((out[f.index] & 0xFF00) | ((off >> 1) & 0xFF));
          break;
        case Fix::Bl: {
          Wide w = thumb::bl(off);
          out[f.index] = w.hw1;
          out[f.index + 1] = w.hw2;
          break;
        }
        case Fix::Ldr:
        case Fix::Adr: {
          const int32_t d = static_cast<int32_t>(target - ((at + 4) & ~3u));
          check(d >= 0 && d <= 1020 && (d & 3) == 0, "literal or adr target out of range");
          out[f.index] = static_cast<uint16_t>((out[f.index] & 0xFF00) | (d / 4));
          break;
        }
        case Fix::Word: {
          const uint32_t v = target | f.extra;
          out[f.index] = static_cast<uint16_t>(v);
          out[f.index + 1] = static_cast<uint16_t>(v >> 16);
          break;
        }
      }
    }
    std::vector<uint8_t> bytes;
    for (uint16_t hw : out) {
      bytes.push_back(static_cast<uint8_t>(hw));
      bytes.push_back(static_cast<uint8_t>(hw >> 8));
    }
    return bytes;
  }

 private:
  enum class Fix { B, Bcond, Bl, Ldr, Adr, Word };
  struct Fixup {
    Fix kind;
    size_t index;
    Label label;
    uint32_t extra;
  };
  static constexpr uint32_t kUnbound = 0xFFFFFFFF;
  static void check(bool ok, const char* what) {
    if (!ok) throw std::logic_error(std::string("thumb::Asm: ") + what);
  }
  static Label l(Label x) { return x; }
  static void low(Reg a, Reg b = r0) { check(a < 8 && b < 8, "a low register (r0-r7) is needed"); }
  static void range(unsigned off, unsigned max, unsigned align) {
    check(off <= max && off % align == 0, "offset out of range or misaligned");
  }
  void fix(Fix k, Label l, uint32_t extra = 0) { fixups_.push_back({k, code_.size(), l, extra}); }

  uint32_t base_;
  std::vector<uint16_t> code_;
  std::vector<uint32_t> labels_;
  std::vector<Fixup> fixups_;
  std::vector<std::pair<Label, uint32_t>> pool_;
};

}  // namespace lpcsim::thumb
