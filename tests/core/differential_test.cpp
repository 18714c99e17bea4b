// The interpreter against Unicorn's Cortex-M0 on random ARMv6-M instruction streams: the same
// random registers, flags and memory go into both, the same block of code runs to its end in
// both, and every register, flag and memory word must agree.
//
// The streams cover every encoding class the reference executes correctly: shifts, add/sub,
// all data-processing ops, high-register ADD/MOV/CMP (with SP and PC as operands), extends and
// byte reversal, MULS, loads and stores of every width and addressing form, LDM/STM, PUSH/POP,
// SP arithmetic, ADR, MRS/MSR, CPS, barriers, and forward branches of every kind (conditional,
// B, BL, BX, BLX, MOV PC, ADD PC, POP {PC}). Kept out: exceptions, sleep and hints the reference
// does not take (YIELD, WFE), the encodings it executes although ARMv6-M does not have them
// (CBZ/CBNZ, IT, SETEND) and UNPREDICTABLE forms. Unicorn's APSR also keeps a Q bit that
// ARMv6-M does not have, so APSR reads are compared in their N, Z, C, V bits.
#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "support/campaign.h"
#include "core/cpu.h"
#include "support/thumb.h"
#include "core/unicorn_ref.h"

namespace lpcsim::test {
namespace {

using namespace lpcsim::thumb;

constexpr uint32_t kCodeSize = 0x10000;      // code at 0, in 4 KiB slots (slot 0: vectors)
constexpr uint32_t kSlotSize = 0x1000;
constexpr uint32_t kData = 0x20000000;       // data window, base in r8
constexpr uint32_t kDataSize = 0x2000;
constexpr uint32_t kStackInit = 0x20001800;  // SP and r9 at the start of every memory template

// The core alone with its two regions; nothing else answers on the bus.
class Bare : public SystemBus {
 public:
  Bare() : cpu(*this, sched) {
    code.assign(kCodeSize, 0);
    data.assign(kDataSize, 0);
    cpu.addRegion(MemRegion{0, kCodeSize, code.data(), false, false});
    cpu.addRegion(MemRegion{kData, kDataSize, data.data(), true, false});
    cpu.setClock(12'000'000);
  }
  bool read(uint32_t, unsigned, uint32_t&) override { return false; }
  bool write(uint32_t, unsigned, uint32_t) override { return false; }
  Scheduler sched;
  Cpu cpu;
  std::vector<uint8_t> code, data;
};

// Random blocks of code ending in `b .`.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::vector<uint16_t> block(uint32_t base, unsigned count) {
    base_ = base;
    code_.clear();
    raw(coin(2) ? cpsid() : cpsie());
    while (code_.size() < count) {
      unsigned k = pick(100);
      if (k < 50) data();
      else if (k < 74) memory();
      else if (k < 86) branch();
      else system();
    }
    raw(0xE7FE);  // b .
    return code_;
  }
  uint32_t endOf(uint32_t base) const { return base + static_cast<uint32_t>(code_.size() - 1) * 2; }

  // Register values that exercise the flags: limits, small numbers, random.
  uint32_t interesting() {
    static constexpr uint32_t kEdges[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE,
                                          31, 32, 33, 0xFF, 0x100, 0x8000, 0xFFFF, 0x10000, 0x7F};
    return coin(3) ? kEdges[pick(16)] : static_cast<uint32_t>(rng_());
  }
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool coin(uint32_t n) { return pick(n) == 0; }
  std::mt19937& rng() { return rng_; }

 private:
  void raw(uint16_t h) { code_.push_back(h); }
  void raw(Wide w) {
    code_.push_back(w.hw1);
    code_.push_back(w.hw2);
  }
  // Low registers, often the one an edge value was just put in.
  Reg lo() { return coin(4) ? recent_ : static_cast<Reg>(pick(8)); }
  // Destinations never hold the memory templates' bases (r8, r9) nor SP and PC.
  Reg dest() {
    static constexpr Reg kDests[] = {r0, r1, r2, r3, r4, r5, r6, r7, r10, r11, r12, lr};
    return kDests[pick(12)];
  }
  Reg source() { return static_cast<Reg>(pick(15)); }  // r0..lr

  void data() {
    switch (pick(23)) {
      case 21:
      case 22: {  // an edge value into a register the next instructions are likely to read
        const Reg d = lo();
        switch (pick(4)) {
          case 0: raw(movsImm(d, 1)); raw(lslsImm(d, d, 31)); break;   // 0x80000000
          case 1: raw(movsImm(d, 0)); raw(dp(kMvns, d, d)); break;     // 0xffffffff
          case 2: raw(movsImm(d, 1)); raw(lslsImm(d, d, 31)); raw(subsImm8(d, 1)); break;  // 0x7fffffff
          case 3: raw(movsImm(d, pick(256))); raw(lslsImm(d, d, 24)); break;
        }
        recent_ = d;
        break;
      }
      case 0: raw(lslsImm(lo(), lo(), pick(32))); break;
      case 1: raw(lsrsImm(lo(), lo(), 1 + pick(32))); break;
      case 2: raw(asrsImm(lo(), lo(), 1 + pick(32))); break;
      case 3: raw(addsReg(lo(), lo(), lo())); break;
      case 4: raw(subsReg(lo(), lo(), lo())); break;
      case 5: raw(addsImm3(lo(), lo(), pick(8))); break;
      case 6: raw(subsImm3(lo(), lo(), pick(8))); break;
      case 7: raw(movsImm(lo(), pick(256))); break;
      case 8: raw(cmpImm(lo(), pick(256))); break;
      case 9: raw(addsImm8(lo(), pick(256))); break;
      case 10: raw(subsImm8(lo(), pick(256))); break;
      case 11:
      case 12: {
        DpOp op = static_cast<DpOp>(pick(16));
        Reg rdn = lo(), rm = lo();
        // Shift amounts from a register: make 0, 1..31, 32 and beyond all likely.
        if ((op == kLslsR || op == kLsrsR || op == kAsrsR || op == kRors) && coin(2) && rm != rdn) {
          static constexpr unsigned kAmounts[] = {0, 1, 7, 31, 32, 33, 64, 255};
          raw(movsImm(rm, coin(2) ? kAmounts[pick(8)] : pick(256)));
        }
        raw(dp(op, rdn, rm));
        break;
      }
      case 13: {
        Reg d = dest(), m = pick(8) ? source() : pc;
        raw(addHi(d, m));
        break;
      }
      case 14: raw(movHi(dest(), pick(8) ? source() : pc)); break;
      case 15: {
        Reg n = source(), m = source();
        if (n < 8 && m < 8) m = static_cast<Reg>(8 + pick(7));  // both low: UNPREDICTABLE
        raw(cmpHi(n, m));
        break;
      }
      case 16: {
        static constexpr uint16_t (*kExt[])(Reg, Reg) = {sxth, sxtb, uxth, uxtb, rev, rev16, revsh};
        raw(kExt[pick(7)](lo(), lo()));
        break;
      }
      case 17: raw(adr(lo(), pick(256))); break;
      case 18: raw(addRdSp(lo(), pick(256) * 4)); break;
      case 19: raw(lslsImm(lo(), lo(), 0)); break;  // movs rd, rm
      case 20: raw(dp(kMuls, lo(), lo())); break;
    }
  }

  void memory() {
    const Reg rb = lo();
    switch (pick(9)) {
      case 0: {  // immediate offset, every width
        raw(movHi(rb, r8));
        Reg rt = lo();
        switch (pick(6)) {
          case 0: raw(ldrImm(rt, rb, pick(32) * 4)); break;
          case 1: raw(strImm(rt, rb, pick(32) * 4)); break;
          case 2: raw(ldrhImm(rt, rb, pick(32) * 2)); break;
          case 3: raw(strhImm(rt, rb, pick(32) * 2)); break;
          case 4: raw(ldrbImm(rt, rb, pick(32))); break;
          case 5: raw(strbImm(rt, rb, pick(32))); break;
        }
        break;
      }
      case 1:
      case 2: {  // register offset, every width
        Reg rm = lo();
        while (rm == rb) rm = lo();
        MemOp op = static_cast<MemOp>(pick(8));
        unsigned align = (op == kStr || op == kLdr) ? 4 : (op == kStrh || op == kLdrh || op == kLdrsh) ? 2 : 1;
        raw(movHi(rb, r8));
        raw(movsImm(rm, pick(256) & ~(align - 1)));
        raw(memReg(op, lo(), rb, rm));
        break;
      }
      case 3: {  // SP-relative
        raw(movHi(sp, r9));
        raw(coin(2) ? ldrSp(lo(), pick(256) * 4) : strSp(lo(), pick(256) * 4));
        break;
      }
      case 4: raw(ldrLit(lo(), pick(256))); break;
      case 5: {  // push and pop
        raw(movHi(sp, r9));
        unsigned list = pick(256);
        bool withLr = coin(2);
        if (!list && !withLr) list = 1u << pick(8);
        raw(push(list, withLr));
        if (coin(2)) data();
        unsigned back = pick(256);
        if (!back) back = 1u << pick(8);
        raw(pop(back));
        break;
      }
      case 6: {  // STM without the base in the list
        raw(movHi(rb, r8));
        unsigned list = pick(256) & ~(1u << rb);
        if (!list) list = 1u << ((rb + 1) & 7);
        raw(stm(rb, list));
        break;
      }
      case 7: {  // LDM, the base in the list or not
        raw(movHi(rb, r8));
        unsigned list = pick(256);
        if (!list) list = 1u << pick(8);
        raw(ldm(rb, list));
        break;
      }
      case 8:  // SP arithmetic
        raw(movHi(sp, r9));
        raw(coin(2) ? addSpImm(pick(128) * 4) : subSpImm(pick(128) * 4));
        break;
    }
  }

  // Forward branches over `k` 16-bit data instructions.
  void filler(unsigned k) {
    for (unsigned i = 0; i < k; ++i) {
      size_t before = code_.size();
      data();
      while (code_.size() - before > 1) code_.pop_back();  // keep exactly one halfword
      if (code_.size() == before) raw(nop());
    }
  }
  void branch() {
    const unsigned k = pick(5);
    switch (pick(8)) {
      case 0:
      case 1:
        raw(bcond(static_cast<Cond>(pick(14)), static_cast<int32_t>(2 * k) - 2));
        filler(k);
        break;
      case 2:
        raw(b(static_cast<int32_t>(2 * k) - 2));
        filler(k);
        break;
      case 3:
        raw(bl(static_cast<int32_t>(2 * k)));
        filler(k);
        break;
      case 4:
      case 5: {  // bx/blx rm: rm = address after the branch + 2k, Thumb bit set
        Reg rm = lo();
        raw(movHi(rm, pc));                    // rm = A + 4
        raw(addsImm8(rm, 3 + 2 * k));          // A + 4 + 2 + 2k, | 1
        raw(pick(2) ? thumb::bx(rm) : thumb::blx(rm));
        filler(k);
        break;
      }
      case 6: {  // mov pc, rm and add pc, rm (bit 0 ignored)
        Reg rm = lo();
        if (coin(2)) {
          raw(movHi(rm, pc));                      // A + 4
          raw(addsImm8(rm, 2 + 2 * k + pick(2)));  // mov pc at A + 4; target A + 6 + 2k
          raw(movHi(pc, rm));
        } else {
          unsigned kk = 1 + k;                    // add pc at B: target B + 4 + d = B + 2 + 2kk
          raw(movsImm(rm, 2 * kk - 2 + pick(2)));
          raw(addHi(pc, rm));
          filler(kk - k);
        }
        filler(k);
        break;
      }
      case 7: {  // pop {..., pc}: r7 holds the target and is pushed highest
        unsigned others = pick(128);
        unsigned n = static_cast<unsigned>(__builtin_popcount(others));
        raw(movHi(r7, pc));                       // A + 4
        raw(addsImm8(r7, 7 + 2 * k));             // target A + 10 + 2k, | 1
        raw(movHi(sp, r9));                       // A + 4
        raw(push(others | 0x80));                 // A + 6
        unsigned back = 0;
        while (static_cast<unsigned>(__builtin_popcount(back)) < n) back |= 1u << pick(8);
        raw(pop(back, true));                     // A + 8
        filler(k);
        break;
      }
    }
  }

  void system() {
    switch (pick(9)) {
      case 7:
      case 8: {  // the flags as they are now, stored for the memory comparison
        const Reg d = lo();
        Reg b = lo();
        while (b == d) b = lo();
        raw(mrs(d, kApsr));
        raw(lsrsImm(d, d, 28));
        raw(lslsImm(d, d, 28));  // (drops Unicorn's Q bit, see above)
        raw(movHi(b, r8));
        raw(strImm(d, b, pick(32) * 4));
        break;
      }
      case 0: {
        static constexpr Sysm kReadable[] = {kApsr, kIapsr, kEapsr, kXpsr, kIpsr, kEpsr, kIepsr, kPrimask, kControl, kMsp};
        const Sysm which = kReadable[pick(10)];
        if (which & 4) {
          raw(mrs(dest(), which));
        } else {
          // Unicorn keeps a Q bit (APSR bit 27) written by MSR, which ARMv6-M does not have:
          // only N, Z, C and V of an APSR read are compared.
          const Reg d = lo();
          raw(mrs(d, which));
          raw(lsrsImm(d, d, 28));  // bit 27 goes to C, and the next shift sets C from bit 4 (0)
          raw(lslsImm(d, d, 28));
        }
        break;
      }
      case 1: raw(msr(kApsr, source())); break;
      case 2: raw(msr(kPrimask, source())); break;
      case 3: raw(coin(2) ? cpsid() : cpsie()); break;
      case 4: raw(nop()); break;
      case 5: raw(pick(3) == 0 ? dsb() : pick(2) ? dmb() : isb()); break;
      case 6: raw(movsImm(lo(), pick(256))); break;
    }
  }

  std::mt19937 rng_;
  Reg recent_ = r0;
  uint32_t base_ = 0;
  std::vector<uint16_t> code_;
};

struct State {
  std::array<uint32_t, 15> r{};  // r0..lr
  uint32_t apsr = 0, primask = 0;
  std::vector<uint8_t> mem;
};

std::string hexBlock(const std::vector<uint16_t>& code, uint32_t base) {
  std::ostringstream os;
  for (size_t i = 0; i < code.size(); ++i) {
    if (i % 8 == 0) os << "\n  " << std::hex << (base + 2 * i) << ":";
    char buf[8];
    std::snprintf(buf, sizeof buf, " %04x", code[i]);
    os << buf;
  }
  return os.str();
}

class Differential : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    uc.map(0, kCodeSize);
    uc.map(kData, kDataSize);
    // Vector table for our core's reset: SP and an entry point in slot 1.
    const uint32_t vt[2] = {kStackInit, kSlotSize | 1};
    std::memcpy(ours.code.data(), vt, sizeof vt);
    ours.cpu.reset(0);
    ours.cpu.setDebuggerAttached(true);
  }

  void load(const State& s) {
    for (unsigned i = 0; i < 15; ++i) {
      if (i == 13) continue;
      ours.cpu.setReg(i, s.r[i]);
      uc.setReg(i, s.r[i]);
    }
    ours.cpu.setReg(13, kStackInit);
    uc.setReg(13, kStackInit);
    ours.cpu.setXpsr(s.apsr | 0x01000000);
    uc.setApsr(s.apsr);
    std::memcpy(ours.data.data(), s.mem.data(), kDataSize);
    uc.write(kData, s.mem.data(), kDataSize);
  }

  State randomState() {
    State s;
    for (unsigned i = 0; i < 15; ++i) s.r[i] = gen.interesting();
    s.r[8] = kData;
    s.r[9] = kStackInit;
    s.apsr = static_cast<uint32_t>(gen.pick(16)) << 28;
    s.mem.resize(kDataSize);
    for (auto& b : s.mem) b = static_cast<uint8_t>(gen.rng()());
    return s;
  }

  // Runs one block on both; returns a description of the first disagreement, or "".
  std::string runBlock(const std::vector<uint16_t>& code, uint32_t base, uint32_t end, const State& s) {
    std::vector<uint8_t> bytes(code.size() * 2);
    std::memcpy(bytes.data(), code.data(), bytes.size());
    std::memcpy(ours.code.data() + base, bytes.data(), bytes.size());
    ours.cpu.invalidate(base, base + kSlotSize);
    uc.write(base, bytes.data(), bytes.size());
    uc.dropCode(base, base + kSlotSize);
    load(s);

    ours.cpu.setReg(15, base);
    ours.cpu.setBreakpoint(end, true);
    ours.cpu.resume();
    const size_t faultsBefore = ours.cpu.faults().size();
    ours.cpu.run(ours.cpu.now() + seconds(1));
    ours.cpu.setBreakpoint(end, false);
    uc_err err = uc.run(base, end);

    std::ostringstream why;
    if (err != UC_ERR_OK) why << "unicorn stopped: " << uc_strerror(err) << " at " << std::hex << uc.reg(15);
    else if (ours.cpu.faults().size() != faultsBefore)
      why << "our core faulted: " << ours.cpu.faults()[faultsBefore].reason << " at " << std::hex << ours.cpu.faults()[faultsBefore].pc;
    else if (ours.cpu.state() != Cpu::State::Halted || ours.cpu.reg(15) != end)
      why << "our core did not reach the end, pc " << std::hex << ours.cpu.reg(15);
    else why << compare();
    return why.str();
  }

  std::string compare() {
    std::ostringstream why;
    for (unsigned i = 0; i < 15; ++i)
      if (ours.cpu.reg(i) != uc.reg(i))
        why << " r" << std::dec << i << ": ours " << std::hex << ours.cpu.reg(i) << " unicorn " << uc.reg(i);
    if ((ours.cpu.xpsr() & 0xF0000000u) != uc.apsr())
      why << " flags: ours " << std::hex << (ours.cpu.xpsr() >> 28) << " unicorn " << (uc.apsr() >> 28);
    if (ours.cpu.primask() != (uc.special(UC_ARM_REG_PRIMASK) & 1))
      why << " primask: ours " << ours.cpu.primask() << " unicorn " << uc.special(UC_ARM_REG_PRIMASK);
    std::vector<uint8_t> ref(kDataSize);
    uc.read(kData, ref.data(), kDataSize);
    for (uint32_t a = 0; a < kDataSize; a += 4) {
      uint32_t x, y;
      std::memcpy(&x, &ours.data[a], 4);
      std::memcpy(&y, &ref[a], 4);
      if (x != y) {
        why << " memory at " << std::hex << (kData + a) << ": ours " << x << " unicorn " << y;
        break;
      }
    }
    return why.str();
  }

  // Lockstep: Unicorn records its state in front of every instruction, our core steps one
  // instruction at a time and must match each record (so a flag that the next instruction
  // overwrites is compared too). Returns the first disagreement, or "".
  std::string lockstep(const std::vector<uint16_t>& code, uint32_t base, uint32_t end, const State& s) {
    std::vector<uint8_t> bytes(code.size() * 2);
    std::memcpy(bytes.data(), code.data(), bytes.size());
    std::memcpy(ours.code.data() + base, bytes.data(), bytes.size());
    ours.cpu.invalidate(base, base + kSlotSize);
    uc.write(base, bytes.data(), bytes.size());
    uc.dropCode(base, base + kSlotSize);
    load(s);
    std::vector<UnicornM0::Snapshot> trace;
    uc.trace(&trace);
    uc_err err = uc.run(base, end);
    uc.trace(nullptr);
    if (err != UC_ERR_OK) return std::string("unicorn stopped: ") + uc_strerror(err);
    trace.push_back(uc.snapshot());  // after the last instruction
    trace.back().pc = end;

    ours.cpu.setReg(15, base);
    ours.cpu.resume();
    const size_t faultsBefore = ours.cpu.faults().size();
    bool afterMrs = false;
    for (size_t i = 1; i < trace.size(); ++i) {
      const uint32_t at = ours.cpu.reg(15);
      ours.cpu.step();
      if (ours.cpu.faults().size() != faultsBefore)
        return "our core faulted: " + ours.cpu.faults()[faultsBefore].reason;
      const UnicornM0::Snapshot& u = trace[i];
      std::ostringstream why;
      // An APSR read shows Unicorn's Q bit until the stream masks it (see above).
      const size_t idx = (at - base) / 2;
      const int mrsDest = code[idx] == 0xF3EF ? (code[idx + 1] >> 8) & 15 : -1;
      for (unsigned k = 0; k < 15; ++k)
        if (ours.cpu.reg(k) != u.r[k] && !(static_cast<int>(k) == mrsDest && (ours.cpu.reg(k) ^ u.r[k]) == 1u << 27)) why << " r" << std::dec << k << ": ours " << std::hex << ours.cpu.reg(k) << " unicorn " << u.r[k];
      // ... and the shift that masks it takes the Q bit into C.
      const uint32_t flagMask = afterMrs ? 0xD0000000u : 0xF0000000u;
      afterMrs = mrsDest >= 0 && !(code[idx + 1] & 4);
      if ((ours.cpu.xpsr() & flagMask) != (u.apsr & flagMask))
        why << " flags: ours " << std::hex << (ours.cpu.xpsr() >> 28) << " unicorn " << (u.apsr >> 28);
      if (ours.cpu.primask() != u.primask) why << " primask: ours " << ours.cpu.primask() << " unicorn " << u.primask;
      if (ours.cpu.reg(15) != u.pc) why << " pc: ours " << std::hex << ours.cpu.reg(15) << " unicorn " << u.pc;
      if (!why.str().empty()) {
        std::ostringstream os;
        os << "after the instruction at " << std::hex << at << " (" << code[(at - base) / 2] << "):" << why.str();
        return os.str();
      }
    }
    return compare();  // memory, at the end
  }

  // Steps both from the same state to the first instruction after which they disagree.
  std::string locate(const std::vector<uint16_t>& code, uint32_t base, uint32_t end, const State& s) {
    load(s);
    uc.dropCode(base, base + kSlotSize);  // translations made without counting would run on
    ours.cpu.setReg(15, base);
    ours.cpu.resume();
    uint32_t pc = base;
    for (int i = 0; i < 4000 && pc != end; ++i) {
      ours.cpu.step();
      uc.run(pc, 0xFFFFFFF0u, 1);
      std::string d = compare();
      if (!d.empty() || ours.cpu.reg(15) != uc.reg(15)) {
        std::ostringstream os;
        os << "first difference after the instruction at " << std::hex << pc << " ("
           << code[(pc - base) / 2] << "):" << d << " pc: ours " << ours.cpu.reg(15) << " unicorn " << uc.reg(15);
        return os.str();
      }
      pc = uc.reg(15);
    }
    return "(no single-step difference found)";
  }

  Bare ours;
  UnicornM0 uc;
  Generator gen{GetParam()};
};

TEST_P(Differential, RandomStreamsAgreeWithUnicorn) {
  // Blocks of every length from a few instructions up: the flags and registers are compared
  // at the end of each block, so short blocks observe the flags of single instructions.
  const unsigned kBlocks = 2000 * campaignScale(), kMaxLength = 100;
  uint64_t executed = 0, laid = 0;
  for (unsigned i = 0; i < kBlocks; ++i) {
    const uint32_t base = kSlotSize * (1 + i % 15);
    const unsigned length = 2 + gen.pick(kMaxLength);
    const std::vector<uint16_t> code = gen.block(base, length);
    laid += code.size();
    const uint32_t end = gen.endOf(base);
    const State s = randomState();
    const uint64_t before = ours.cpu.instructions();
    // Alternately: the whole block at full speed, compared at its end; and in lockstep.
    const bool stepwise = i % 2;
    const std::string diff = stepwise ? lockstep(code, base, end, s) : runBlock(code, base, end, s);
    executed += ours.cpu.instructions() - before;
    if (!diff.empty()) {
      std::string where = stepwise ? "" : locate(code, base, end, s);
      FAIL() << "block " << i << " (seed " << GetParam() << "):" << diff << "\n" << where << "\ncode:" << hexBlock(code, base);
    }
  }
  // The streams really ran (branches skip some of each block).
  EXPECT_GT(executed, laid / 2);
  RecordProperty("instructions", static_cast<int>(executed));
  campaignFigure("cpu seed " + std::to_string(GetParam()) + ": " + std::to_string(executed) +
                 " random instructions in " + std::to_string(kBlocks) + " blocks, in step with Unicorn, 0 divergences");
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
}  // namespace lpcsim::test
