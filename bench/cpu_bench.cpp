// Speed of the Cortex-M0+ core, side by side with Unicorn's Cortex-M0 on the same machine code.
//
//   build/bench/cpu_bench
//
// Compute-bound code (counter "MIPS": simulated instructions per host second / 1e6), the
// programs of programs.h:
//   Alu    xorshift, add, multiply, rotate and a loop branch: registers only
//   Mixed  a checksum-and-update pass over an SRAM buffer with a call to a leaf function per
//          element: loads, one store in five instructions, BL, PUSH/POP, branches
// each run on our core (exact Cortex-M0+ cycle counting, flash wait state, always on), on
// Unicorn with no hooks, and on Unicorn with a per-instruction code hook (what Unicorn needs to
// count cycles exactly).
// (bench/qemu-compare runs the same two programs on QEMU's Cortex-M0 board.)
// Sleep-dominated code (counter "x_realtime": simulated seconds per host second):
//   SleepTick  WFI in a loop, woken by SysTick at 1 kHz (and at 100 Hz), the handler counting.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/scheduler.h"
#include "core/cpu.h"
#include "programs.h"
#include "support/thumb.h"

namespace {

using namespace lpcsim;
using namespace lpcsim::thumb;
using bench::kProgramBase;

constexpr uint32_t kFlashSize = 16384, kRam = 0x10000000, kRamSize = 4096;
constexpr uint32_t kCode = kProgramBase;

std::vector<uint8_t> aluProgram(uint32_t iterations, uint32_t& end) { return bench::aluProgram(iterations, end); }
std::vector<uint8_t> mixedProgram(uint32_t passes, uint32_t& end) { return bench::mixedProgram(passes, end, kRam); }

// Our core on a bare system: flash at 0 (one wait state), SRAM, nothing on the bus.
class Sim : public SystemBus {
 public:
  Sim() : cpu(*this, sched) {
    flash.assign(kFlashSize, 0xFF);
    ram.assign(kRamSize, 0);
    cpu.addRegion(MemRegion{0, kFlashSize, flash.data(), false, true});
    cpu.addRegion(MemRegion{kRam, kRamSize, ram.data(), true, false});
    cpu.setClock(30'000'000);
    cpu.setFlashWaitStates(1);
    cpu.setDebuggerAttached(true);
  }
  bool read(uint32_t, unsigned, uint32_t&) override { return false; }
  bool write(uint32_t, unsigned, uint32_t) override { return false; }
  void load(const std::vector<uint8_t>& code, const std::vector<std::pair<unsigned, uint32_t>>& vectors) {
    std::memset(flash.data(), 0, kCode);
    std::memcpy(flash.data() + kCode, code.data(), code.size());
    for (auto [n, v] : vectors) std::memcpy(&flash[4 * n], &v, 4);
    cpu.invalidate(0, kFlashSize);
  }
  Scheduler sched;
  Cpu cpu;
  std::vector<uint8_t> flash, ram;
};

class Unicorn {
 public:
  Unicorn(const std::vector<uint8_t>& code) {
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_) != UC_ERR_OK) throw std::runtime_error("uc_open");
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0);
    uc_mem_map(uc_, 0, kFlashSize, UC_PROT_ALL);
    uc_mem_map(uc_, kRam, kRamSize, UC_PROT_ALL);
    uc_mem_write(uc_, kCode, code.data(), code.size());
  }
  ~Unicorn() { uc_close(uc_); }
  void hookEveryInstruction() {
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Unicorn::onCode), this, 1, 0);
  }
  uint64_t run(uint32_t end) {
    uint32_t sp = kRam + kRamSize, zero = 0;
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R7; ++r) uc_reg_write(uc_, r, &zero);
    std::vector<uint8_t> clear(kRamSize, 0);
    uc_mem_write(uc_, kRam, clear.data(), clear.size());
    count_ = 0;
    uc_emu_start(uc_, kCode | 1, end, 0, 0);
    return count_;
  }

 private:
  static void onCode(uc_engine*, uint64_t, uint32_t, void* self) { ++static_cast<Unicorn*>(self)->count_; }
  uc_engine* uc_ = nullptr;
  uint64_t count_ = 0;
};

using Program = std::vector<uint8_t> (*)(uint32_t, uint32_t&);

void runOurs(benchmark::State& st, Program prog, uint32_t n) {
  Sim sim;
  uint32_t end = 0;
  sim.load(prog(n, end), {{0, kRam + kRamSize}, {1, kCode | 1}});
  uint64_t insns = 0;
  for (auto _ : st) {
    std::fill(sim.ram.begin(), sim.ram.end(), 0);
    sim.cpu.reset(0);
    const uint64_t before = sim.cpu.instructions();
    sim.cpu.run(kNever - 1);
    insns += sim.cpu.instructions() - before;
    if (sim.cpu.state() != Cpu::State::Halted || sim.cpu.reg(15) != end - 2) st.SkipWithError("did not finish");
  }
  st.counters["MIPS"] = benchmark::Counter(static_cast<double>(insns) / 1e6, benchmark::Counter::kIsRate);
  st.counters["instructions"] = static_cast<double>(insns) / static_cast<double>(st.iterations());
}

void runUnicorn(benchmark::State& st, Program prog, uint32_t n, bool hooked) {
  // Instruction count of one run, from our core (Unicorn without hooks cannot count).
  Sim sim;
  uint32_t end = 0;
  std::vector<uint8_t> code = prog(n, end);
  sim.load(code, {{0, kRam + kRamSize}, {1, kCode | 1}});
  sim.cpu.reset(0);
  sim.cpu.run(kNever - 1);
  const uint64_t perRun = sim.cpu.instructions();  // up to the BKPT; Unicorn runs it too
  Unicorn uc(code);
  if (hooked) uc.hookEveryInstruction();
  uint64_t insns = 0;
  for (auto _ : st) {
    const uint64_t counted = uc.run(end);
    if (hooked && counted != perRun + 1) st.SkipWithError("instruction counts disagree");
    insns += perRun;
  }
  st.counters["MIPS"] = benchmark::Counter(static_cast<double>(insns) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Alu_Lpcsim(benchmark::State& st) { runOurs(st, aluProgram, 2'000'000); }
void BM_Alu_UnicornNoHook(benchmark::State& st) { runUnicorn(st, aluProgram, 2'000'000, false); }
void BM_Alu_UnicornCodeHook(benchmark::State& st) { runUnicorn(st, aluProgram, 2'000'000, true); }
void BM_Mixed_Lpcsim(benchmark::State& st) { runOurs(st, mixedProgram, 2'000); }
void BM_Mixed_UnicornNoHook(benchmark::State& st) { runUnicorn(st, mixedProgram, 2'000, false); }
void BM_Mixed_UnicornCodeHook(benchmark::State& st) { runUnicorn(st, mixedProgram, 2'000, true); }

BENCHMARK(BM_Alu_Lpcsim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alu_UnicornNoHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alu_UnicornCodeHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed_Lpcsim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed_UnicornNoHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed_UnicornCodeHook)->Unit(benchmark::kMillisecond);

// WFI between SysTick interrupts at `hz`; 10 simulated seconds per iteration, run the way a
// board runs a chip (core to the next event, fire it, repeat).
void BM_SleepTick(benchmark::State& st) {
  const uint32_t tickHz = static_cast<uint32_t>(st.range(0));
  const uint32_t clock = 30'000'000;
  Sim sim;
  Asm a(kCode);
  auto handler = a.label();
  auto main = a.here();
  a.ldrConst(r0, 0xE000E010);  // SYST_CSR
  a.ldrConst(r1, clock / tickHz - 1);
  a.str(r1, r0, 4);   // RVR
  a.movs(r1, 0);
  a.str(r1, r0, 8);   // CVR
  a.movs(r1, 7);
  a.str(r1, r0, 0);   // CLKSOURCE | TICKINT | ENABLE
  a.movs(r4, 0);
  auto idle = a.here();
  a.wfi();
  a.b(idle);
  a.bind(handler);
  a.adds(r4, 1);
  a.bx(lr);
  a.pool(false);
  std::vector<uint8_t> code = a.bytes();
  sim.load(code, {{0, kRam + kRamSize}, {1, a.addressOf(main) | 1}, {15, a.addressOf(handler) | 1}});
  (void)main;
  sim.cpu.setClock(clock);
  sim.cpu.reset(0);
  Ticks simulated = 0;
  uint64_t insns = 0;
  for (auto _ : st) {
    const Ticks end = sim.cpu.now() + seconds(10);
    const uint64_t before = sim.cpu.instructions();
    while (sim.cpu.now() < end) {
      sim.cpu.run(std::min(end, sim.sched.nextTime()));
      sim.sched.runDue(sim.cpu.now());
    }
    simulated += seconds(10);
    insns += sim.cpu.instructions() - before;
  }
  st.counters["x_realtime"] = benchmark::Counter(static_cast<double>(simulated) / kTicksPerSecond,
                                                 benchmark::Counter::kIsRate);
  st.counters["instructions"] = static_cast<double>(insns) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_SleepTick)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
