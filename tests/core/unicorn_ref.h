// Unicorn's Cortex-M0 as the reference CPU of the differential tests (see the project's Unicorn
// notes: the model must be chosen right after uc_open, MCLASS must not be set, a start address
// needs bit 0, rewritten code needs its translation cache dropped).
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lpcsim::test {

class UnicornM0 {
 public:
  UnicornM0() {
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "uc_open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "set cpu model");
    // An SVC or BKPT comes back as an interrupt; stop there (BKPT would re-execute forever).
    check(uc_hook_add(uc_, &intrHook_, UC_HOOK_INTR, reinterpret_cast<void*>(&UnicornM0::onIntr), this, 1, 0),
          "hook");
  }
  ~UnicornM0() { uc_close(uc_); }
  UnicornM0(const UnicornM0&) = delete;
  UnicornM0& operator=(const UnicornM0&) = delete;

  void map(uint32_t base, uint32_t size) { check(uc_mem_map(uc_, base, size, UC_PROT_ALL), "map"); }
  void write(uint32_t addr, const void* p, size_t n) { check(uc_mem_write(uc_, addr, p, n), "mem write"); }
  void read(uint32_t addr, void* p, size_t n) { check(uc_mem_read(uc_, addr, p, n), "mem read"); }
  void dropCode(uint32_t begin, uint32_t end) { uc_ctl_remove_cache(uc_, begin, end); }

  uint32_t reg(unsigned n) const {
    uint32_t v = 0;
    uc_reg_read(uc_, regId(n), &v);
    return v;
  }
  void setReg(unsigned n, uint32_t v) { uc_reg_write(uc_, regId(n), &v); }
  // Flags only (N Z C V in bits 31:28); writing XPSR would touch IPSR and T too.
  uint32_t apsr() const { return special(UC_ARM_REG_APSR) & 0xF0000000u; }
  void setApsr(uint32_t v) { setSpecial(UC_ARM_REG_APSR, v & 0xF0000000u); }
  uint32_t special(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void setSpecial(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }

  // Runs from `pc` until the PC reaches `until` (or `count` instructions, if non-zero).
  uc_err run(uint32_t pc, uint32_t until, size_t count = 0) {
    interrupted_ = false;
    return uc_emu_start(uc_, pc | 1, until, 0, count);
  }
  bool interrupted() const { return interrupted_; }

  // The state in front of every instruction of the next run(): r0..lr, the flags, PRIMASK.
  struct Snapshot {
    uint32_t pc;
    uint32_t r[15];
    uint32_t apsr, primask;
  };
  void trace(std::vector<Snapshot>* into) {
    if (traceHook_) {
      uc_hook_del(uc_, traceHook_);
      traceHook_ = 0;
    }
    trace_ = into;
    if (into)
      check(uc_hook_add(uc_, &traceHook_, UC_HOOK_CODE, reinterpret_cast<void*>(&UnicornM0::onCode), this, 1, 0),
            "code hook");
  }
  Snapshot snapshot() const {
    Snapshot s{};
    static int ids[17];
    static bool init = false;
    if (!init) {
      for (unsigned i = 0; i < 15; ++i) ids[i] = regId(i);
      ids[15] = UC_ARM_REG_APSR;
      ids[16] = UC_ARM_REG_PRIMASK;
      init = true;
    }
    void* vals[17];
    for (unsigned i = 0; i < 15; ++i) vals[i] = &s.r[i];
    vals[15] = &s.apsr;
    vals[16] = &s.primask;
    uc_reg_read_batch(uc_, ids, vals, 17);
    s.pc = reg(15);
    s.apsr &= 0xF0000000u;
    s.primask &= 1;
    return s;
  }
  uc_engine* engine() { return uc_; }

 private:
  static int regId(unsigned n) {
    static const int ids[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
    return ids[n & 15];
  }
  static void onIntr(uc_engine* uc, uint32_t, void* self) {
    static_cast<UnicornM0*>(self)->interrupted_ = true;
    uc_emu_stop(uc);
  }
  static void onCode(uc_engine*, uint64_t address, uint32_t, void* self) {
    auto* u = static_cast<UnicornM0*>(self);
    Snapshot s = u->snapshot();
    s.pc = static_cast<uint32_t>(address);
    u->trace_->push_back(s);
  }
  static void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
  }

  uc_engine* uc_ = nullptr;
  uc_hook intrHook_{};
  uc_hook traceHook_{};
  std::vector<Snapshot>* trace_ = nullptr;
  bool interrupted_ = false;
};

}  // namespace lpcsim::test
