// Runs counted at once: the core adds a straight-line run's cycles and instructions on entering
// it and looks at the budget once a run. Each program here runs twice, that way and
// instruction by instruction, under the same slices (many short ones, so that slice ends fall
// at every place inside the runs); the two must agree after every slice on time, cycles,
// instructions and registers, and at the end on every bus access with its time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "core/core_fixture.h"

namespace lpcsim::test {
namespace {

constexpr uint32_t kNow = kDevBase + 0x1C, kArm = kDevBase + 0x04, kStall = kDevBase + 0x10,
                   kClock = kDevBase + 0x14;

struct Snapshot {
  Ticks now;
  uint64_t cycles, instructions;
  std::array<uint32_t, 16> regs;
  uint32_t xpsr;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snap(const Cpu& c) {
  Snapshot s{c.now(), c.cycles(), c.instructions(), {}, c.xpsr()};
  for (unsigned i = 0; i < 16; ++i) s.regs[i] = c.reg(i);
  return s;
}

// Board-style slices of 1 to 90 cycles (and to the next event), up to `end` or a halt.
std::vector<Snapshot> runSliced(CoreSystem& sys, Ticks end, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Snapshot> seen;
  for (int guard = 0; guard < 2'000'000; ++guard) {
    sys.sched.runDue(sys.cpu.now());
    if (sys.cpu.now() >= end || sys.cpu.state() == Cpu::State::Halted) break;
    const Ticks step = (1 + rng() % 90) * ticksPerCycle(sys.cpu.clockHz() ? sys.cpu.clockHz() : 12'000'000);
    sys.cpu.run(std::min({end, sys.sched.nextTime(), sys.cpu.now() + step}));
    seen.push_back(snap(sys.cpu));
  }
  return seen;
}

struct Program {
  const char* name;
  std::function<void(CoreSystem&)> load;
  uint32_t r0;  // what the program leaves in r0 at its BKPT, worked out by hand
};

// A counting loop of `n` passes: ALU work, literal and SRAM loads, a store, taken and untaken
// branches, PUSH/POP around a call; r0 gains 16 a pass besides.
void aluAndMemoryLoop(Asm& a, unsigned n) {
  auto leaf = a.label();
  a.ldrConst(r6, n);
  a.movs(r0, 0);
  a.ldrConst(r5, kRamBase + 0x200);
  auto loop = a.here();
  a.ldr(r1, r5, 0);
  a.adds(r1, 3);
  a.str(r1, r5, 0);
  a.lsls(r2, r1, 2);
  a.eors(r2, r6);
  a.bl(leaf);
  a.adds(r0, r0, r2);
  a.ldrConst(r4, 7);  // literals: each read pays the wait state inside the run
  a.ldrConst(r7, 9);
  a.adds(r4, r4, r7);
  a.ldrConst(r7, 0x100);
  a.ands(r7, r4);
  a.adds(r0, r0, r4);
  a.cmp(r6, 5);
  auto skip = a.label();
  a.b(hi, skip);
  a.adds(r0, 1);
  a.bind(skip);
  a.subs(r6, 1);
  a.b(ne, loop);
  auto done = a.label();
  a.b(done);
  a.bind(leaf);
  a.push(0x08, true);
  a.ldrConst(r3, 0x01010101);
  a.ands(r2, r3);
  a.pop(0x08, true);
  a.pool(false);
  a.bind(done);
}

const Program kPrograms[] = {
    {"RegistersAndMemoryWithAFlashWaitState",
     [](CoreSystem& sys) {
       sys.cpu.setFlashWaitStates(1);
       Asm a(kCodeBase);
       auto main = a.here();
       aluAndMemoryLoop(a, 300);
       a.bkpt(0);
       a.pool(false);
       sys.load(a, main);
     },
     // Pass k (r6 = k, r1 = 3(301 - k)): r2 = (4 r1 ^ k) & 0x01010101, plus 1 where k <= 5.
     [] {
       uint32_t r0 = 0;
       for (uint32_t k = 300; k >= 1; --k) r0 += (((3 * (301 - k)) << 2) ^ k) & 0x01010101u;
       return r0 + 5 + 300 * 16;
     }()},
    {"PeripheralReadsOfTheTimeInsideRunsAndAnInterruptArmedFromOne",
     [](CoreSystem& sys) {
       Asm a(kCodeBase);
       auto main = a.here();
       auto irq = a.label();
       sys.irqLine = 3;
       CoreSystem::store(a, scs::ISER, 1u << 3);
       CoreSystem::store(a, kArm, 2000);  // the interrupt comes inside the loop
       a.ldrConst(r4, kNow);
       a.ldrConst(r7, kIopBase);
       a.ldrConst(r6, 200);
       a.movs(r0, 0);
       auto loop = a.here();
       a.adds(r0, 1);
       a.ldr(r1, r4, 0);   // the time, in the middle of a run
       a.lsls(r2, r1, 1);
       a.str(r2, r7, 0);   // the single-cycle port
       a.ldr(r3, r7, 0);
       a.subs(r6, 1);
       a.b(ne, loop);
       a.bkpt(0);
       a.bind(irq);
       CoreSystem::store(a, scs::ICER, 1u << 3);
       a.bx(lr);
       a.pool(false);
       sys.load(a, main, {{irqExc(3), irq}});
     },
     200},
    {"SysTickInterruptsLandingInsideLongRuns",
     [](CoreSystem& sys) {
       Asm a(kCodeBase);
       auto main = a.here();
       auto tick = a.label();
       a.movs(r5, 0);
       CoreSystem::store(a, scs::SYST_RVR, 37);
       CoreSystem::store(a, scs::SYST_CVR, 0);
       CoreSystem::store(a, scs::SYST_CSR, 7);
       a.ldrConst(r6, 400);
       a.movs(r0, 0);
       auto loop = a.here();
       for (int i = 0; i < 12; ++i) a.adds(r0, 1);
       a.subs(r6, 1);
       a.b(ne, loop);
       a.mov(r8, r0);
       CoreSystem::store(a, scs::SYST_CSR, 0);
       a.mov(r0, r8);
       a.bkpt(0);
       a.bind(tick);
       a.adds(r5, 1);
       a.bx(lr);
       a.pool(false);
       sys.load(a, main, {{kExcSysTick, tick}});
     },
     4800},
    {"AStallAndAClockChangeFromInsideARun",
     [](CoreSystem& sys) {
       Asm a(kCodeBase);
       auto main = a.here();
       a.ldrConst(r4, kStall);
       a.ldrConst(r5, kClock);
       a.ldrConst(r6, 30);
       a.ldrConst(r7, 12'000'000);
       a.ldrConst(r3, 12'000'000 ^ 24'000'000);
       a.movs(r0, 0);
       auto loop = a.here();
       a.adds(r0, 2);
       a.movs(r1, 200);
       a.str(r1, r4, 0);  // stall 200 ticks
       a.adds(r0, 1);
       a.str(r7, r5, 0);  // clock: 12 MHz and 24 MHz by turns
       a.eors(r7, r3);
       a.subs(r0, 1);
       a.subs(r6, 1);
       a.b(ne, loop);
       a.bkpt(0);
       a.pool(false);
       sys.load(a, main);
     },
     60},
    // Instructions done in pairs inside a run (the first's work, then straight into the
    // second's handler), the second of each pair being of another kind: an ALU instruction, a
    // peripheral read and a store to the single-cycle port (slow paths, after which the run
    // goes on instruction by instruction), an SRAM store, a literal load, BL, a conditional
    // branch taken and not, BX and POP {pc}.
    {"PairsWhoseSecondIsALoadAStoreABranchACallOrAReturn",
     [](CoreSystem& sys) {
       sys.cpu.setFlashWaitStates(1);
       Asm a(kCodeBase);
       auto main = a.here();
       auto leaf = a.label(), leaf2 = a.label(), skip = a.label(), done = a.label();
       a.ldrConst(r4, kNow);
       a.ldrConst(r7, kIopBase);
       a.ldrConst(r5, kRamBase + 0x300);
       a.ldrConst(r6, 120);
       a.movs(r0, 0);
       auto loop = a.here();
       a.adds(r0, 1);       // adds, lsls
       a.lsls(r1, r0, 2);   // lsls, a peripheral read
       a.ldr(r2, r4, 0);
       a.movs(r3, r0);      // movs, an SRAM store
       a.str(r3, r5, 0);
       a.adds(r3, 5);       // adds, a store to the single-cycle port
       a.str(r3, r7, 0);
       a.eors(r1, r0);      // eors, a literal
       a.ldrConst(r2, 0x1234);
       a.uxtb(r3, r3);      // uxtb, bl
       a.bl(leaf);
       a.lsls(r1, r1, 1);   // lsls, bl to a leaf that returns by bx
       a.bl(leaf2);
       a.cmp(r6, 60);       // cmp, bhi: taken while r6 > 60
       a.b(hi, skip);
       a.adds(r0, 1);
       a.bind(skip);
       a.subs(r6, 1);       // subs, bne
       a.b(ne, loop);
       a.b(done);
       a.bind(leaf);
       a.push(0x08, true);
       a.adds(r3, r3, r0);  // adds, movs
       a.movs(r2, r3);      // movs, pop {r3, pc}
       a.pop(0x08, true);
       a.bind(leaf2);
       a.lsrs(r1, r1, 1);   // lsrs, bx
       a.bx(lr);
       a.pool(false);
       a.bind(done);
       a.bkpt(0);
       sys.load(a, main);
     },
     // One a pass, and one more in each of the 60 passes with r6 <= 60.
     180},
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class RunsCountedAtOnce : public ::testing::TestWithParam<Program> {};

TEST_P(RunsCountedAtOnce, AgreeWithInstructionByInstruction) {
  const Program& p = GetParam();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    auto byRun = std::make_unique<CoreSystem>();
    auto bySteps = std::make_unique<CoreSystem>();
    ASSERT_TRUE(byRun->cpu.runsCountedAtOnce());
    bySteps->cpu.setRunsCountedAtOnce(false);
    for (CoreSystem* s : {byRun.get(), bySteps.get()}) {
      p.load(*s);
      s->cpu.setDebuggerAttached(true);
    }
    const std::vector<Snapshot> a = runSliced(*byRun, millis(50), seed);
    const std::vector<Snapshot> b = runSliced(*bySteps, millis(50), seed);
    ASSERT_EQ(byRun->cpu.state(), Cpu::State::Halted) << p.name;
    EXPECT_EQ(byRun->cpu.reg(0), p.r0) << p.name;
    ASSERT_EQ(a.size(), b.size()) << p.name << " seed " << seed;
    for (size_t i = 0; i < a.size(); ++i)
      ASSERT_TRUE(a[i] == b[i]) << p.name << " seed " << seed << ": slice " << i << " of " << a.size()
                                << " differs (time " << a[i].now << " / " << b[i].now << ", instructions "
                                << a[i].instructions << " / " << b[i].instructions << ")";
    ASSERT_EQ(byRun->accesses.size(), bySteps->accesses.size()) << p.name;
    for (size_t i = 0; i < byRun->accesses.size(); ++i) {
      const auto &x = byRun->accesses[i], &y = bySteps->accesses[i];
      EXPECT_TRUE(x.write == y.write && x.addr == y.addr && x.value == y.value && x.when == y.when)
          << p.name << ": access " << i << " at " << x.when << " / " << y.when;
    }
    EXPECT_EQ(byRun->ram, bySteps->ram) << p.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, RunsCountedAtOnce, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// Code in SRAM rewritten while it runs: an instruction later in the run the store is in, and
// one in a run that was counted already on an earlier call. Both modes execute the new code
// and count the same cycles and instructions for it.
TEST(RunsCountedAtOnce, CodeRewrittenInSramRunsAsRewritten) {
  std::vector<Snapshot> ends;
  for (bool runs : {true, false}) {
    CoreSystem sys;
    sys.cpu.setRunsCountedAtOnce(runs);
    constexpr uint32_t kRoutine = kRamBase + 0x400;
    // The routine: r1 = address to patch, r2 = new halfword. Stores it, then runs on through
    // the patched instruction: movs r0, #0; nop x3; adds r0, #1 (the site); adds r0, #1; bx lr.
    Asm r(kRoutine);
    r.strh(r2, r1, 0);
    r.movs(r0, 0);
    r.nop();
    r.nop();
    r.nop();
    auto site = r.here();
    r.adds(r0, 1);
    r.adds(r0, 1);
    r.bx(lr);
    sys.place(kRoutine, r.bytes());
    const uint32_t siteAddr = r.addressOf(site);

    Asm a(kCodeBase);
    auto main = a.here();
    a.ldrConst(r4, kRoutine | 1);
    a.ldrConst(r1, siteAddr);
    a.ldrConst(r2, addsImm8(r0, 1));  // unchanged: 2
    a.blx(r4);
    a.mov(r5, r0);
    a.ldrConst(r1, siteAddr);
    a.ldrConst(r2, addsImm8(r0, 40));  // rewritten ahead in the same run: 41
    a.blx(r4);
    a.mov(r6, r0);
    a.ldrConst(r1, siteAddr);
    a.ldrConst(r2, 0xE7FF);  // b to the next instruction: the run now ends there; 1
    a.blx(r4);
    a.mov(r7, r0);
    a.bkpt(0);
    a.pool(false);
    sys.load(a, main);
    ASSERT_TRUE(sys.runToBkpt()) << (runs ? "runs" : "steps");
    EXPECT_EQ(sys.cpu.reg(5), 2u);
    EXPECT_EQ(sys.cpu.reg(6), 41u);
    EXPECT_EQ(sys.cpu.reg(7), 1u);
    ends.push_back(snap(sys.cpu));
  }
  EXPECT_EQ(ends[0].cycles, ends[1].cycles);
  EXPECT_EQ(ends[0].instructions, ends[1].instructions);
}

// A breakpoint set on the second instruction of a pair, after the pair ran: the core stops at
// it, with the first done and the second not.
TEST(RunsCountedAtOnce, ABreakpointOnTheSecondOfAPairStopsThere) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.movs(r0, 1);
  a.adds(r0, 2);
  auto second = a.here();
  a.adds(r0, 3);
  a.bkpt(0);
  sys.load(a, main);
  ASSERT_TRUE(sys.runToBkpt());
  ASSERT_EQ(sys.cpu.reg(0), 6u);  // the pairs are made

  const uint32_t at = a.addressOf(second);
  sys.cpu.setBreakpoint(at, true);
  sys.cpu.setReg(15, a.addressOf(main));
  sys.cpu.resume();
  sys.runFor(millis(1));
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Halted);
  EXPECT_EQ(sys.cpu.reg(15), at);
  EXPECT_EQ(sys.cpu.reg(0), 3u);
}

// Code in SRAM whose pair (adds, adds) ran is rewritten in its second half between two calls:
// the second call runs the new instruction, in both modes with the same counts.
TEST(RunsCountedAtOnce, TheSecondOfAPairRewrittenInSramRunsAsRewritten) {
  std::vector<Snapshot> ends;
  for (bool runs : {true, false}) {
    CoreSystem sys;
    sys.cpu.setRunsCountedAtOnce(runs);
    constexpr uint32_t kRoutine = kRamBase + 0x400;
    Asm r(kRoutine);
    r.adds(r0, 1);
    auto site = r.here();
    r.adds(r0, 1);
    r.bx(lr);
    sys.place(kRoutine, r.bytes());

    Asm a(kCodeBase);
    auto main = a.here();
    a.ldrConst(r4, kRoutine | 1);
    a.movs(r0, 0);
    a.blx(r4);
    a.mov(r5, r0);  // 2
    a.ldrConst(r1, r.addressOf(site));
    a.ldrConst(r2, movsImm(r0, 40));
    a.strh(r2, r1, 0);
    a.movs(r0, 0);
    a.blx(r4);
    a.mov(r6, r0);  // 40
    a.bkpt(0);
    a.pool(false);
    sys.load(a, main);
    ASSERT_TRUE(sys.runToBkpt()) << (runs ? "runs" : "steps");
    EXPECT_EQ(sys.cpu.reg(5), 2u);
    EXPECT_EQ(sys.cpu.reg(6), 40u) << (runs ? "runs" : "steps");
    ends.push_back(snap(sys.cpu));
  }
  EXPECT_EQ(ends[0].cycles, ends[1].cycles);
  EXPECT_EQ(ends[0].instructions, ends[1].instructions);
}

}  // namespace
}  // namespace lpcsim::test
