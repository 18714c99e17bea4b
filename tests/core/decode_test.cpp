// Which encodings are instructions: every 16-bit encoding, and a large sample of 32-bit ones,
// against Unicorn's Cortex-M0. An encoding our core takes as undefined (HardFault "undefined
// instruction ...") must be one Unicorn rejects as invalid, and the other way round, except
// where Unicorn is known to be wrong for ARMv6-M or the architecture leaves the choice open.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "support/thumb.h"
#include "core/unicorn_ref.h"

namespace lpcsim::test {
namespace {

constexpr uint32_t kData = 0x0, kDataSize = 0x2000;  // every register points in here
constexpr uint32_t kCode = 0x100000, kCodeSize = 0x40000;
constexpr uint32_t kRegs = 0x400, kSp = 0x1000;
constexpr uint32_t kLanding = kCode + 0x200;  // `b .`, where branches through memory land

class Probe : public SystemBus {
 public:
  Probe() : cpu(*this, sched) {
    cpu.onFault([this](const Cpu::FaultReport& f) { lastFault = f.reason; });
    code.assign(kCodeSize, 0);
    data.assign(kDataSize, 0);
    cpu.addRegion(MemRegion{kData, kDataSize, data.data(), true, false});
    cpu.addRegion(MemRegion{kCode, kCodeSize, code.data(), false, false});
    // Vector table at the start of the code region: SP, reset; the rest 0.
    const uint32_t vt[2] = {kSp, kLanding | 1};
    std::memcpy(code.data(), vt, sizeof vt);
    const uint16_t self = 0xE7FE;
    std::memcpy(code.data() + (kLanding - kCode), &self, 2);
    uc.map(kData, kDataSize);
    uc.map(kCode, kCodeSize);
  }
  bool read(uint32_t, unsigned, uint32_t&) override { return false; }
  bool write(uint32_t, unsigned, uint32_t) override { return false; }

  void place(uint32_t addr, const std::vector<uint16_t>& hws) {
    std::memcpy(code.data() + (addr - kCode), hws.data(), hws.size() * 2);
    cpu.invalidate(addr, addr + static_cast<uint32_t>(hws.size() * 2));
    uc.write(addr, hws.data(), hws.size() * 2);
  }

  // Data memory: every word a Thumb code address, so that a POP {PC} lands on code.
  void freshData() {
    for (uint32_t a = 0; a < kDataSize; a += 4) {
      const uint32_t v = kLanding | 1;
      std::memcpy(&data[a], &v, 4);
    }
    uc.write(kData, data.data(), kDataSize);
  }
  // Does our core take the instruction at `addr` as undefined?
  bool oursUndefined(uint32_t addr) {
    freshData();
    cpu.reset(kCode);
    for (unsigned i = 0; i < 13; ++i) cpu.setReg(i, kRegs);
    cpu.setReg(14, kLanding | 1);
    cpu.setReg(15, addr);
    lastFault.clear();
    cpu.step();
    return lastFault.rfind("undefined instruction", 0) == 0;
  }
  // Does Unicorn reject it as an invalid instruction?
  bool unicornInvalid(uint32_t addr) {
    freshData();
    for (unsigned i = 0; i < 13; ++i) uc.setReg(i, kRegs);
    uc.setReg(13, kSp);
    uc.setReg(14, kLanding | 1);
    lastErr = uc.run(addr, 0xFFFFFFF0u, 1);
    return lastErr == UC_ERR_INSN_INVALID;
  }

  Scheduler sched;
  Cpu cpu;
  UnicornM0 uc;
  std::vector<uint8_t> code, data;
  std::string lastFault;
  uc_err lastErr = UC_ERR_OK;
};

// Encodings Unicorn executes although ARMv6-M does not have them, hints it rejects, and the
// UNPREDICTABLE forms our core takes as undefined.
bool knownDifference16(uint32_t hw) {
  if ((hw & 0xF500) == 0xB100) return true;                  // CBZ, CBNZ (ARMv7-M)
  if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF)) return true;    // IT (ARMv7-M)
  if ((hw & 0xFFF7) == 0xB650) return true;                  // SETEND (not on M profile)
  if (hw == 0xBF10 || hw == 0xBF20) return true;             // YIELD, WFE: valid, Unicorn rejects
  if (hw == 0x44FF || hw == 0x44FD || hw == 0x46FD) return true;  // ADD PC,PC; ADD SP,PC; MOV SP,PC
  if ((hw & 0xFF87) == 0x4587) return true;                  // CMP PC, Rm
  return false;
}

TEST(Decode, EverySixteenBitEncodingAgreesWithUnicorn) {
  Probe p;
  // Each encoding at its own address followed by `b .`, which ends Unicorn's translation there.
  std::vector<uint16_t> all;
  for (uint32_t hw = 0; hw < 0xE800; ++hw) {
    all.push_back(static_cast<uint16_t>(hw));
    all.push_back(0xE7FE);
  }
  const uint32_t base = kCode + 0x1000;
  p.place(base, all);
  std::ostringstream diffs;
  int n = 0, undefined = 0;
  for (uint32_t hw = 0; hw < 0xE800; ++hw) {
    const uint32_t addr = base + 4 * hw;
    const bool ours = p.oursUndefined(addr);
    undefined += ours;
    if (knownDifference16(hw)) continue;
    // Unicorn reports a branch to ARM state (an even BX target) as an invalid instruction.
    const bool ref = p.unicornInvalid(addr) && p.lastFault.find("ARM state") == std::string::npos;
    if (ours != ref && n++ < 200) diffs << " " << std::hex << hw << (ours ? "(ours undefined)" : "(unicorn invalid)");
  }
  EXPECT_EQ(n, 0) << diffs.str();
  // The gaps of the ARMv6-M map: CBZ/CBNZ, IT, the 0xb6xx, 0xb7xx, 0xb8xx, 0xba80 spaces, UDF.
  EXPECT_GT(undefined, 2000);
}

TEST(Decode, ThirtyTwoBitEncodingsAgreeWithUnicorn) {
  Probe p;
  std::mt19937 rng(5);
  std::vector<uint16_t> pairs;
  // Random ones, and every first halfword of the system space with random second halfwords.
  auto add = [&](uint32_t hw1, uint32_t hw2) {
    for (uint32_t h : {hw1, hw2, 0xE7FEu, 0xE7FEu}) pairs.push_back(static_cast<uint16_t>(h));
  };
  for (int i = 0; i < 12000; ++i) add(0xE800 + rng() % 0x1800, rng() & 0xFFFF);
  for (uint32_t hw1 = 0xF380; hw1 < 0xF400; ++hw1)
    for (int k = 0; k < 24; ++k) {
      uint32_t hw2 = rng() & 0xFFFF;
      if (k < 16) hw2 = (hw2 & ~0xD000u) | 0x8000;  // the op2 = 0x0 space
      add(hw1, hw2);
    }
  const uint32_t base = kCode + 0x20000;
  p.place(base, pairs);
  std::ostringstream diffs;
  int n = 0, defined = 0;
  for (size_t i = 0; i < pairs.size(); i += 4) {
    const uint32_t addr = base + static_cast<uint32_t>(2 * i);
    const uint32_t hw1 = pairs[i], hw2 = pairs[i + 1];
    // MSR/MRS with a register SP or PC, or a SYSm that names no register, are UNPREDICTABLE.
    const bool sysSpace = (hw1 & 0xFF80) == 0xF380 && (hw2 & 0xD000) == 0x8000;
    const bool ours = p.oursUndefined(addr);
    defined += !ours;
    if (sysSpace) continue;
    const bool ref = p.unicornInvalid(addr);
    if (ours != ref && n++ < 40)
      diffs << " " << std::hex << hw1 << ":" << hw2 << (ours ? "(ours undefined)" : "(unicorn invalid)");
  }
  EXPECT_EQ(n, 0) << diffs.str();
  EXPECT_GT(defined, 500);  // BL takes a quarter of the 0xf000 space
}

}  // namespace
}  // namespace lpcsim::test
