// A minimal system around the core: 4 KB of flash at 0 (vector table at 0, code after it),
// 4 KB of SRAM at 0x10000000, a read-only "ROM" at 0x1FFF0000, and a tiny MMIO device on the
// system bus at 0x40000000 plus a GPIO-like word at 0xA0000000 on the single-cycle I/O port.
// Programs are assembled with thumb::Asm and run board-style: the core runs to the next event,
// the scheduler fires it, and so on.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "base/time.h"
#include "core/cpu.h"
#include "support/thumb.h"

namespace lpcsim::test {

using namespace lpcsim::thumb;

constexpr uint32_t kFlashBase = 0x00000000, kFlashSize = 4096;
constexpr uint32_t kRamBase = 0x10000000, kRamSize = 4096;
constexpr uint32_t kRomBase = 0x1FFF0000, kRomSize = 0x380;  // ends inside a vector table at 0x1FFF0300
constexpr uint32_t kDevBase = 0x40000000;  // the MMIO device
constexpr uint32_t kIopBase = 0xA0000000;  // a register on the single-cycle I/O port
constexpr uint32_t kStackTop = kRamBase + kRamSize;
constexpr uint32_t kCodeBase = 0xC0;  // after the 48 vectors

// The core's own registers, as the ARMv6-M architecture places them.
namespace scs {
constexpr uint32_t SYST_CSR = 0xE000E010, SYST_RVR = 0xE000E014, SYST_CVR = 0xE000E018, SYST_CALIB = 0xE000E01C;
constexpr uint32_t ISER = 0xE000E100, ICER = 0xE000E180, ISPR = 0xE000E200, ICPR = 0xE000E280;
constexpr uint32_t IPR(unsigned n) { return 0xE000E400 + 4 * n; }
constexpr uint32_t CPUID = 0xE000ED00, ICSR = 0xE000ED04, VTOR = 0xE000ED08, AIRCR = 0xE000ED0C,
                   SCR = 0xE000ED10, CCR = 0xE000ED14, SHPR2 = 0xE000ED1C, SHPR3 = 0xE000ED20,
                   SHCSR = 0xE000ED24;
}  // namespace scs
constexpr unsigned kExcNmi = 2, kExcHardFault = 3, kExcSvc = 11, kExcPendSv = 14, kExcSysTick = 15;
constexpr unsigned irqExc(unsigned n) { return 16 + n; }

// The MMIO device: word registers.
//   +0x00 DATA     read/write
//   +0x04 ARM      write N: arms an event N ticks from now that raises IRQ `irqLine`
//   +0x08 IRQSET   write: line n (value) high; IRQCLR +0x0C: line low
//   +0x10 STALL    write N: stalls the core N ticks (like the MRT in bus-stall mode)
//   +0x14 CLOCK    write hz: changes the core clock
//   +0x18 RESET    write: resets the core from inside the write
//   +0x1C NOW      read: the core's time in ticks (low word) at the access
//   +0x20 PULSE    write n: pulses IRQ n (an edge)
class CoreSystem : public SystemBus {
 public:
  CoreSystem() : cpu(*this, sched) {
    flash.assign(kFlashSize, 0xFF);
    ram.assign(kRamSize, 0);
    rom.assign(kRomSize, 0);
    cpu.addRegion(MemRegion{kFlashBase, kFlashSize, flash.data(), false, true});
    cpu.addRegion(MemRegion{kRamBase, kRamSize, ram.data(), true, false});
    cpu.addRegion(MemRegion{kRomBase, kRomSize, rom.data(), false, false});
    cpu.setIoPort(kIopBase, 0x1000);
    devEvent.setAction([this](Ticks) { cpu.setIrq(irqLine, true); });
    cpu.setClock(12'000'000);
  }

  // --- SystemBus
  bool read(uint32_t addr, unsigned size, uint32_t& value) override {
    accesses.push_back({false, addr, size, 0, cpu.now()});
    if (addr == kIopBase) {
      value = iopValue;
      return true;
    }
    if (addr - kDevBase >= 0x100) return false;
    switch (addr - kDevBase) {
      case 0x00: value = data; return true;
      case 0x1C: value = static_cast<uint32_t>(cpu.now()); return true;
      default: value = 0; return true;
    }
  }
  bool write(uint32_t addr, unsigned size, uint32_t value) override {
    accesses.push_back({true, addr, size, value, cpu.now()});
    if (addr == kIopBase) {
      iopValue = value;
      return true;
    }
    if (addr - kDevBase >= 0x100) return false;
    switch (addr - kDevBase) {
      case 0x00: data = value; break;
      case 0x04: sched.schedule(devEvent, cpu.now() + value); break;
      case 0x08: cpu.setIrq(value, true); break;
      case 0x0C: cpu.setIrq(value, false); break;
      case 0x10: cpu.stallUntil(cpu.now() + value); break;
      case 0x14: cpu.setClock(value); break;
      case 0x18: cpu.reset(resetVector); break;
      case 0x20: cpu.pulseIrq(value); break;
      default: break;
    }
    return true;
  }
  void sleepEntered(bool deep) override { sleeps.push_back({true, deep, cpu.now()}); }
  void sleepExited() override { sleeps.push_back({false, false, cpu.now()}); }
  void systemResetRequest() override {
    ++resetRequests;
    cpu.reset(resetVector);
  }

  // --- Programs
  // Places `a`'s code, sets the vector table (SP, reset = `entry`, and any handlers given by
  // exception number) and resets the core.
  void load(Asm& a, Asm::Label entry, const std::map<unsigned, Asm::Label>& handlers = {}) {
    std::vector<uint8_t> code = a.bytes();
    place(a.base(), code);
    setVector(0, kStackTop);
    setVector(1, a.addressOf(entry) | 1);
    for (unsigned n = 2; n < 48; ++n) setVector(n, 0);
    for (auto& [n, l] : handlers) setVector(n, a.addressOf(l) | 1);
    cpu.reset(0);
  }
  void place(uint32_t addr, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t>* mem = memoryAt(addr);
    uint32_t base = addr >= kRomBase ? kRomBase : addr >= kRamBase ? kRamBase : kFlashBase;
    std::copy(bytes.begin(), bytes.end(), mem->begin() + (addr - base));
    cpu.invalidate(addr, addr + static_cast<uint32_t>(bytes.size()));
  }
  void setVector(unsigned n, uint32_t v) { std::memcpy(&flash[4 * n], &v, 4); cpu.invalidate(4 * n, 4 * n + 4); }
  uint32_t ramWord(uint32_t addr) const {
    uint32_t v;
    std::memcpy(&v, &ram[addr - kRamBase], 4);
    return v;
  }
  void setRamWord(uint32_t addr, uint32_t v) { std::memcpy(&ram[addr - kRamBase], &v, 4); }

  // Runs board-style until `until` (the core stops early when it halts).
  void runUntil(Ticks until) {
    for (int guard = 0; guard < 100'000'000; ++guard) {
      sched.runDue(cpu.now());
      if (cpu.now() >= until || cpu.state() == Cpu::State::Halted) return;
      const Ticks next = std::min(until, sched.nextTime());
      cpu.run(next);
    }
    FAIL() << "runUntil made no progress";
  }
  void runFor(Ticks d) { runUntil(cpu.now() + d); }
  // Runs until the core halts on a BKPT (a debugger is attached) or `limit` passes.
  bool runToBkpt(Ticks limit = seconds(1)) {
    cpu.setDebuggerAttached(true);
    runUntil(cpu.now() + limit);
    return cpu.state() == Cpu::State::Halted;
  }

  struct Access {
    bool write;
    uint32_t addr;
    unsigned size;
    uint32_t value;
    Ticks when;
  };
  struct SleepChange {
    bool entered;
    bool deep;
    Ticks when;
  };

  Scheduler sched;
  Cpu cpu;
  std::vector<uint8_t> flash, ram, rom;
  uint32_t data = 0, iopValue = 0;
  unsigned irqLine = 0;
  uint32_t resetVector = 0;
  int resetRequests = 0;
  Event devEvent{"device", nullptr};
  std::vector<Access> accesses;
  std::vector<SleepChange> sleeps;

  // --- Program helpers (they use r0-r2 as scratch)
  static constexpr uint32_t kVars = kRamBase;            // words a program stores results in
  static constexpr uint32_t kLogPtr = kRamBase + 0xFC;   // next free byte of the log
  static constexpr uint32_t kLog = kRamBase + 0x100;     // a byte log of events

  static void logInit(Asm& a) {
    a.ldrConst(r0, kLogPtr);
    a.ldrConst(r1, kLog);
    a.str(r1, r0, 0);
  }
  // Appends `c` to the log.
  static void log(Asm& a, char c) {
    a.ldrConst(r0, kLogPtr);
    a.ldr(r1, r0, 0);
    a.movs(r2, static_cast<unsigned char>(c));
    a.strb(r2, r1, 0);
    a.adds(r1, 1);
    a.str(r1, r0, 0);
  }
  // *addr = value (a register write).
  static void store(Asm& a, uint32_t addr, uint32_t value) {
    a.ldrConst(r0, addr);
    a.ldrConst(r1, value);
    a.str(r1, r0, 0);
  }
  // kVars[slot] = reg (uses r0, so `reg` must not be r0).
  static void keep(Asm& a, unsigned slot, Reg reg) {
    a.ldrConst(r0, kVars + 4 * slot);
    a.str(reg, r0, 0);
  }
  uint32_t var(unsigned slot) const { return ramWord(kVars + 4 * slot); }
  std::string logged() const {
    uint32_t end = ramWord(kLogPtr);
    std::string s;
    for (uint32_t p = kLog; p < end && p < kLog + 256; ++p) s += static_cast<char>(ram[p - kRamBase]);
    return s;
  }

 private:
  std::vector<uint8_t>* memoryAt(uint32_t addr) {
    if (addr >= kRomBase) return &rom;
    if (addr >= kRamBase) return &ram;
    return &flash;
  }
};

}  // namespace lpcsim::test
