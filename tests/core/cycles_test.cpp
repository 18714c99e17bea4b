// Cycle counts: directed sequences whose totals the Cortex-M0+ instruction timing fixes (data
// operations 1, loads and stores 2 and 1 on the single-cycle I/O port, branches, BL, LDM/STM/
// PUSH/POP 1+N, POP with PC 3+N, MRS/MSR/barriers 3), exception entry (15) and return, and the
// flash wait state with the core's 32-bit fetch.
#include <gtest/gtest.h>

#include <functional>

#include "core/core_fixture.h"

namespace lpcsim::test {
namespace {

using Emit = std::function<void(Asm&)>;

// Cycles of `seq`: the program runs `setup`, halts, then runs `seq` (which starts word-aligned)
// up to a second halt. `more` places handlers after the sequence.
uint64_t cyclesOf(const Emit& setup, const Emit& seq, unsigned ws = 0,
                  const std::function<void(Asm&, std::map<unsigned, Asm::Label>&)>& more = nullptr) {
  CoreSystem sys;
  sys.cpu.setFlashWaitStates(ws);
  Asm a(kCodeBase);
  auto main = a.here();
  if (setup) setup(a);
  a.bkpt(1);
  a.align4();
  auto start = a.here();
  seq(a);
  a.bkpt(2);
  std::map<unsigned, Asm::Label> handlers;
  if (more) more(a, handlers);
  sys.load(a, main, handlers);
  EXPECT_TRUE(sys.runToBkpt());
  const uint64_t before = sys.cpu.cycles();
  sys.cpu.setReg(15, a.addressOf(start));
  sys.cpu.resume();
  EXPECT_TRUE(sys.runToBkpt());
  EXPECT_TRUE(sys.cpu.faults().empty()) << sys.cpu.faults()[0].reason;
  return sys.cpu.cycles() - before;
}

struct Timing {
  const char* name;
  Emit setup, seq;
  uint64_t cycles;
};

void PrintTo(const Timing& t, std::ostream* os) { *os << t.name; }

const Timing kTable[] = {
    {"data operations take 1",
     nullptr,
     [](Asm& a) {
       a.movs(r0, 5); a.adds(r1, r0, r0); a.subs(r1, 1); a.ands(r1, r0); a.eors(r1, r0);
       a.orrs(r1, r0); a.lsls(r1, r1, 3); a.rors(r1, r0); a.mvns(r2, r1); a.cmp(r1, 4);
       a.tst(r1, r2); a.muls(r1, r2); a.sxtb(r3, r1); a.rev(r3, r1); a.mov(r8, r1); a.add(r8, r0);
       a.adcs(r1, r0); a.rsbs(r1, r1); a.addSp(8); a.subSp(8);
     },
     20},
    {"loads and stores to SRAM take 2",
     [](Asm& a) { a.ldrConst(r4, kRamBase); a.subSp(8); },
     [](Asm& a) {
       a.str(r0, r4, 0); a.ldr(r1, r4, 0); a.strb(r0, r4, 5); a.ldrb(r1, r4, 5);
       a.strh(r0, r4, 6); a.ldrh(r1, r4, 6); a.ldrSp(r1, 0); a.ldrReg(kLdrsh, r1, r4, r5);
     },
     16},
    {"loads and stores on the single-cycle I/O port take 1",
     [](Asm& a) { a.ldrConst(r4, kIopBase); },
     [](Asm& a) { a.str(r0, r4, 0); a.ldr(r1, r4, 0); a.str(r1, r4, 0); },
     3},
    {"a load from a peripheral takes 2",
     [](Asm& a) { a.ldrConst(r4, kDevBase); },
     [](Asm& a) { a.ldr(r1, r4, 0); a.str(r1, r4, 0); },
     4},
    {"LDR from a literal takes 2", nullptr, [](Asm& a) { a.ldrConst(r0, 0x12345678); }, 2},
    {"B takes 2",
     nullptr,
     [](Asm& a) {
       auto l = a.label();
       a.b(l);
       a.nop();
       a.bind(l);
     },
     2},
    {"a conditional branch takes 2 taken, 1 not taken",
     [](Asm& a) { a.movs(r0, 0); },
     [](Asm& a) {
       auto l = a.label();
       a.b(ne, l);  // Z set: not taken
       a.b(eq, l);  // taken
       a.nop();
       a.bind(l);
     },
     3},
    {"BL takes 3, BX LR 2",
     nullptr,
     [](Asm& a) {
       auto f = a.label(), over = a.label();
       a.bl(f);
       a.b(over);  // 2
       a.bind(f);
       a.bx(lr);
       a.bind(over);
     },
     7},
    {"BLX Rm takes 2, MOV PC and ADD PC 2",
     nullptr,
     [](Asm& a) {
       auto f = a.label(), g = a.label(), h = a.label(), done = a.label();
       a.adr(r4, f);  // 1
       a.adds(r4, 1); // 1
       a.blx(r4);     // 2
       a.align4();
       a.bind(f);
       a.adr(r5, g);  // 1
       a.mov(pc, r5); // 2
       a.nop();
       a.align4();
       a.bind(g);
       a.movs(r6, 2);   // 1
       a.add(pc, r6);   // 2: to h (pc + 4 + 2)
       a.nop();
       a.nop();
       a.bind(h);
       a.bind(done);
     },
     10},
    {"PUSH and POP take 1+N, POP with PC 3+N",
     nullptr,
     [](Asm& a) {
       auto f = a.label(), over = a.label();
       a.push(0xF0, true);  // 6
       a.pop(0xF0);         // 5
       a.bl(f);             // 3
       a.b(over);           // 2
       a.bind(f);
       a.push(0x10, true);  // 3
       a.pop(0x10, true);   // 5
       a.bind(over);
     },
     24},
    {"LDM and STM take 1+N",
     [](Asm& a) { a.ldrConst(r4, kRamBase + 0x40); },
     [](Asm& a) {
       a.mov(r5, r4);
       a.stm(r5, 0x0F);  // 5
       a.ldm(r4, 0x07);  // 4
     },
     10},
    {"MRS, MSR and the barriers take 3",
     nullptr,
     [](Asm& a) { a.mrs(r0, kPrimask); a.msr(kPrimask, r0); a.dsb(); a.dmb(); a.isb(); },
     15},
    {"CPS, NOP, SEV, YIELD take 1",
     nullptr,
     [](Asm& a) { a.cpsid(); a.cpsie(); a.nop(); a.sev(); a.raw(yield()); },
     5},
};

class Cycles : public ::testing::TestWithParam<Timing> {};

TEST_P(Cycles, MatchTheCortexM0PlusTiming) {
  const Timing& t = GetParam();
  EXPECT_EQ(cyclesOf(t.setup, t.seq), t.cycles);
}

INSTANTIATE_TEST_SUITE_P(Instructions, Cycles, ::testing::ValuesIn(kTable), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

// Exception entry 15 cycles (zero wait states), return 10 after the returning instruction,
// tail-chaining 7 after it.
TEST(ExceptionCycles, EntryAndReturn) {
  // STR to ISPR (2), entry (15), BX LR (2), return (10).
  EXPECT_EQ(cyclesOf([](Asm& a) { CoreSystem::store(a, scs::ISER, 1); a.ldrConst(r0, scs::ISPR); a.movs(r1, 1); },
                     [](Asm& a) { a.str(r1, r0, 0); },
                     0,
                     [](Asm& a, auto& h) { h[irqExc(0)] = a.here(); a.bx(lr); }),
            29u);
}

TEST(ExceptionCycles, TailChainingSkipsTheUnstackingAndStacking) {
  // STR (2), entry (15), BX LR (2), tail-chain (7), BX LR (2), return (10).
  EXPECT_EQ(cyclesOf([](Asm& a) { CoreSystem::store(a, scs::ISER, 3); a.ldrConst(r0, scs::ISPR); a.movs(r1, 3); },
                     [](Asm& a) { a.str(r1, r0, 0); },
                     0,
                     [](Asm& a, auto& h) {
                       h[irqExc(0)] = a.here();
                       a.bx(lr);
                       h[irqExc(1)] = a.here();
                       a.bx(lr);
                     }),
            38u);
}

TEST(ExceptionCycles, SvcAndReturnByPop) {
  // SVC (1), entry (15), PUSH {lr} (2), POP {pc} (3+1), return (10).
  EXPECT_EQ(cyclesOf(nullptr, [](Asm& a) { a.svc(0); }, 0,
                     [](Asm& a, auto& h) {
                       h[kExcSvc] = a.here();
                       a.push(0, true);
                       a.pop(0, true);
                     }),
            32u);
}

// The flash wait state (FLASHCFG) with a 32-bit fetch: an instruction that begins a word pays
// it, its neighbour in the same word does not; a jump to the upper halfword pays for that word;
// a data read from flash pays it too.
TEST(FlashWaitStates, SequentialCodePaysOncePerWord) {
  const Emit nops = [](Asm& a) { for (int i = 0; i < 8; ++i) a.nop(); };
  EXPECT_EQ(cyclesOf(nullptr, nops, 0), 8u);
  EXPECT_EQ(cyclesOf(nullptr, nops, 1), 12u);
  EXPECT_EQ(cyclesOf(nullptr, nops, 2), 16u);
}

TEST(FlashWaitStates, ABranchTargetPaysForItsWord) {
  // B at word start (2 + 1); target at a word start: NOP (1 + 1), NOP (1).
  EXPECT_EQ(cyclesOf(nullptr,
                     [](Asm& a) {
                       auto t = a.label();
                       a.b(t);
                       a.nop();
                       a.bind(t);
                       a.nop();
                       a.nop();
                     },
                     1),
            6u);
  // B (2 + 1), target in the upper halfword (+1): NOP (1), NOP at the next word (1 + 1).
  EXPECT_EQ(cyclesOf(nullptr,
                     [](Asm& a) {
                       auto t = a.label();
                       a.b(t);
                       a.nop();
                       a.nop();
                       a.bind(t);
                       a.nop();
                       a.nop();
                     },
                     1),
            7u);
}

TEST(FlashWaitStates, LiteralLoadsAndThirtyTwoBitInstructions) {
  // LDR literal at a word start: 2 + fetch 1 + data 1.
  EXPECT_EQ(cyclesOf(nullptr, [](Asm& a) { a.ldrConst(r0, 7); }, 1), 4u);
  // NOP at a word start (1 + 1); BL in the upper halfword, its second half in the next word
  // (3 + 1); BX LR at a word start (2 + 1) back to the upper halfword after the BL (+1); B
  // there, to a word start (2).
  EXPECT_EQ(cyclesOf(nullptr,
                     [](Asm& a) {
                       auto f = a.label(), over = a.label();
                       a.nop();
                       a.bl(f);
                       a.b(over);
                       a.align4();
                       a.bind(f);
                       a.bx(lr);
                       a.align4();
                       a.bind(over);
                     },
                     1),
            2u + 4 + 3 + 1 + 2);
}

TEST(FlashWaitStates, ExceptionEntryReadsTheVectorFromFlash) {
  // STR (2, on a word start: +1), entry (15 + 1 vector read), handler BX LR at a word start
  // (2 + 1), return (10) to the upper halfword after the STR (+1), where the BKPT halts.
  EXPECT_EQ(cyclesOf([](Asm& a) { CoreSystem::store(a, scs::ISER, 1); a.ldrConst(r0, scs::ISPR); a.movs(r1, 1); },
                     [](Asm& a) { a.str(r1, r0, 0); },
                     1,
                     [](Asm& a, auto& h) {
                       a.align4();
                       h[irqExc(0)] = a.here();
                       a.bx(lr);
                     }),
            3u + 16 + 3 + 10 + 1);
}

TEST(FlashWaitStates, ChangingTheWaitStatesFromABusWriteAppliesToTheNextInstructions) {
  // The flash controller is a peripheral: its write lands in the middle of a run.
  class FlashCtrl : public CoreSystem {
   public:
    bool write(uint32_t addr, unsigned size, uint32_t value) override {
      if (addr == kDevBase + 0x40) {
        cpu.setFlashWaitStates(value);
        return true;
      }
      return CoreSystem::write(addr, size, value);
    }
  } sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.ldrConst(r4, kDevBase + 0x40);
  a.movs(r5, 2);
  a.bkpt(1);
  a.align4();
  auto start = a.here();
  a.str(r5, r4, 0);  // 2 at zero wait states
  a.nop();           // upper halfword: 1
  for (int i = 0; i < 4; ++i) a.nop();  // 2 words at 2 wait states: 4 + 4
  a.bkpt(2);
  sys.load(a, main);
  ASSERT_TRUE(sys.runToBkpt());
  const uint64_t before = sys.cpu.cycles();
  sys.cpu.setReg(15, a.addressOf(start));
  sys.cpu.resume();
  ASSERT_TRUE(sys.runToBkpt());
  EXPECT_EQ(sys.cpu.cycles() - before, 2u + 1 + 8);
}

TEST(Clock, EachCycleIsTheTicksOfTheSystemClock) {
  for (uint32_t hz : {12'000'000u, 24'000'000u, 30'000'000u}) {
    CoreSystem sys;
    sys.cpu.setClock(hz);
    Asm a(kCodeBase);
    auto main = a.here();
    for (int i = 0; i < 100; ++i) a.nop();
    a.bkpt(1);
    sys.load(a, main);
    ASSERT_TRUE(sys.runToBkpt());
    EXPECT_EQ(sys.cpu.cycles(), 100u);
    EXPECT_EQ(sys.cpu.now(), 100u * ticksPerCycle(hz)) << hz;
  }
}

}  // namespace
}  // namespace lpcsim::test
