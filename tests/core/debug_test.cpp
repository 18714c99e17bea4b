// The debugger's view: BKPT, breakpoints, single steps, memory peeks and pokes; and code that
// changes under the core (self-modifying SRAM code, flash reprogrammed by the chip).
#include <gtest/gtest.h>

#include "core/core_fixture.h"

namespace lpcsim::test {
namespace {

TEST(Debugger, BkptHaltsAtItsAddressAndHaltsAgainUntilThePcMoves) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.movs(r0, 1);
  auto stop = a.here();
  a.bkpt(3);
  a.movs(r0, 2);
  a.bkpt(4);
  sys.load(a, main);
  ASSERT_TRUE(sys.runToBkpt());
  EXPECT_EQ(sys.cpu.reg(15), a.addressOf(stop));
  sys.cpu.resume();
  ASSERT_TRUE(sys.runToBkpt());
  EXPECT_EQ(sys.cpu.reg(15), a.addressOf(stop));
  sys.cpu.setReg(15, a.addressOf(stop) + 2);
  sys.cpu.resume();
  ASSERT_TRUE(sys.runToBkpt());
  EXPECT_EQ(sys.cpu.reg(0), 2u);
  EXPECT_EQ(sys.cpu.reg(15), a.addressOf(stop) + 4);
  EXPECT_TRUE(sys.cpu.faults().empty());
}

TEST(Debugger, ABreakpointHaltsBeforeItsInstructionEveryTimeRound) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.movs(r0, 0);
  auto loop = a.here();
  auto body = a.here();
  a.adds(r0, 1);
  a.cmp(r0, 5);
  a.b(ne, loop);
  a.bkpt(1);
  sys.load(a, main);
  sys.cpu.setDebuggerAttached(true);
  sys.cpu.setBreakpoint(a.addressOf(body), true);
  for (uint32_t round = 0; round < 3; ++round) {
    sys.runFor(millis(1));
    ASSERT_EQ(sys.cpu.state(), Cpu::State::Halted);
    EXPECT_EQ(sys.cpu.reg(15), a.addressOf(body));
    EXPECT_EQ(sys.cpu.reg(0), round);
    sys.cpu.resume();
  }
  sys.cpu.setBreakpoint(a.addressOf(body), false);
  sys.runFor(millis(1));
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Halted);
  EXPECT_EQ(sys.cpu.reg(0), 5u);  // at the BKPT
}

// The DWT's comparators: an access of the watched kind touching the range halts the core once
// that instruction is done (the store has happened, PC is past it); other accesses do not.
TEST(Debugger, AWatchpointHaltsAfterTheAccessThatTouchesItsRange) {
  struct Case {
    const char* what;
    Cpu::Watch kind;
    uint32_t addr, len;
    std::vector<int> stops;  // 0: after the load, 1: after the store (then the BKPT)
  } cases[] = {
      {"write", Cpu::Watch::Write, kRamBase + 8, 4, {1}},
      {"read", Cpu::Watch::Read, kRamBase + 8, 4, {0}},
      {"access", Cpu::Watch::Access, kRamBase + 8, 4, {0, 1}},
      {"the one byte stored", Cpu::Watch::Write, kRamBase + 9, 1, {1}},
      {"a byte beside it", Cpu::Watch::Write, kRamBase + 10, 1, {}},
      {"elsewhere", Cpu::Watch::Access, kRamBase + 0x20, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoreSystem sys;
    Asm a(kCodeBase);
    auto main = a.here();
    a.movs(r1, 1);
    a.lsls(r1, r1, 28);  // 0x10000000
    a.movs(r0, 7);
    a.ldr(r2, r1, 8);
    auto afterLoad = a.here();
    a.strb(r0, r1, 9);
    auto afterStore = a.here();
    a.movs(r3, 1);
    auto end = a.here();
    a.bkpt(1);
    sys.load(a, main);
    sys.cpu.setDebuggerAttached(true);
    sys.cpu.setWatchpoint(c.addr, c.len, c.kind, true);
    const uint32_t where[2] = {a.addressOf(afterLoad), a.addressOf(afterStore)};
    for (int stop : c.stops) {
      sys.runFor(millis(1));
      ASSERT_EQ(sys.cpu.state(), Cpu::State::Halted);
      EXPECT_EQ(sys.cpu.reg(15), where[stop]);
      auto hit = sys.cpu.takeWatchHit();
      ASSERT_TRUE(hit.has_value());
      EXPECT_EQ(hit->addr, stop == 0 ? kRamBase + 8 : kRamBase + 9);
      EXPECT_FALSE(sys.cpu.takeWatchHit().has_value()) << "told once";
      if (stop == 1) EXPECT_EQ(sys.ramWord(kRamBase + 8) >> 8 & 0xFF, 7u) << "the store is done";
      sys.cpu.resume();
    }
    sys.runFor(millis(1));
    EXPECT_EQ(sys.cpu.reg(15), a.addressOf(end)) << "on to the BKPT";
    EXPECT_EQ(sys.cpu.reg(3), 1u);
    sys.cpu.setWatchpoint(c.addr, c.len, c.kind, false);
  }
}

TEST(Debugger, StepRunsOneInstructionOrTakesAPendingException) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.movs(r0, 7);
  a.ldrConst(r1, kRamBase);
  a.str(r0, r1, 0);
  CoreSystem::store(a, scs::ISER, 1);
  CoreSystem::store(a, scs::ISPR, 1);
  a.bkpt(1);
  auto h = a.here();
  a.movs(r3, 3);
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), h}});
  EXPECT_TRUE(sys.cpu.step());
  EXPECT_EQ(sys.cpu.reg(0), 7u);
  EXPECT_EQ(sys.cpu.instructions(), 1u);
  EXPECT_EQ(sys.cpu.cycles(), 1u);
  EXPECT_TRUE(sys.cpu.step());
  EXPECT_TRUE(sys.cpu.step());  // STR: 2 cycles
  EXPECT_EQ(sys.cpu.cycles(), 5u);
  EXPECT_EQ(sys.ramWord(kRamBase), 7u);
  for (int i = 0; i < 6; ++i) sys.cpu.step();  // the two register writes: IRQ 0 pending now
  EXPECT_TRUE(sys.cpu.step());  // entry, and the handler's first instruction
  EXPECT_EQ(sys.cpu.activeException(), irqExc(0));
  EXPECT_EQ(sys.cpu.reg(3), 3u);
}

TEST(Debugger, PeekAndPokeReachEveryKindOfMemory) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.bkpt(1);
  sys.load(a, main);
  uint32_t v = 0;
  EXPECT_TRUE(sys.cpu.peek(0, 4, v));
  EXPECT_EQ(v, kStackTop);  // the first vector
  EXPECT_TRUE(sys.cpu.peek(scs::CPUID, 4, v));
  EXPECT_EQ(v, 0x410CC601u);
  sys.data = 0x1234;
  EXPECT_TRUE(sys.cpu.peek(kDevBase, 4, v));
  EXPECT_EQ(v, 0x1234u);
  EXPECT_FALSE(sys.cpu.peek(0x50000000, 4, v));
  EXPECT_TRUE(sys.cpu.poke(kRamBase + 1, 2, 0xBEEF));  // unaligned inside a region is fine
  EXPECT_EQ(sys.ram[1], 0xEF);
  EXPECT_EQ(sys.ram[2], 0xBE);
  // A debugger loads flash; the core runs what was written.
  EXPECT_TRUE(sys.cpu.poke(kCodeBase, 2, movsImm(r2, 0x42)));
  EXPECT_TRUE(sys.cpu.poke(kCodeBase + 2, 2, bkpt(1)));
  ASSERT_TRUE(sys.runToBkpt());
  EXPECT_EQ(sys.cpu.reg(2), 0x42u);
}

TEST(ChangingCode, StoresIntoSramCodeTakeEffectOnTheNextRun) {
  CoreSystem sys;
  constexpr uint32_t kFn = kRamBase + 0x200;
  // fn: movs r0, #1; bx lr  (in SRAM)
  const uint16_t fn[] = {movsImm(r0, 1), bx(lr)};
  Asm a(kCodeBase);
  auto main = a.here();
  a.ldrConst(r4, kFn | 1);
  a.blx(r4);
  a.mov(r5, r0);
  a.ldrConst(r6, kFn);
  a.ldrConst(r7, movsImm(r0, 2));
  a.strh(r7, r6, 0);  // rewrite the first instruction
  a.blx(r4);
  a.bkpt(1);
  sys.load(a, main);
  std::memcpy(&sys.ram[kFn - kRamBase], fn, sizeof fn);
  ASSERT_TRUE(sys.runToBkpt());
  EXPECT_EQ(sys.cpu.reg(5), 1u);
  EXPECT_EQ(sys.cpu.reg(0), 2u);
}

TEST(ChangingCode, FlashReprogrammedByTheChipRunsAfterInvalidate) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.movs(r0, 1);
  a.bkpt(1);
  sys.load(a, main);
  ASSERT_TRUE(sys.runToBkpt());
  EXPECT_EQ(sys.cpu.reg(0), 1u);
  Asm b(kCodeBase);
  b.movs(r0, 9);
  sys.place(kCodeBase, b.bytes());  // writes the bytes and calls invalidate()
  sys.cpu.setReg(15, kCodeBase);
  sys.cpu.resume();
  ASSERT_TRUE(sys.runToBkpt());
  EXPECT_EQ(sys.cpu.reg(0), 9u);
}

TEST(SysTickCalibration, ReadsWhatTheChipSets) {
  CoreSystem sys;
  sys.cpu.setSysTickCalibration(0x40002EDF);
  uint32_t v = 0;
  ASSERT_TRUE(sys.cpu.peek(scs::SYST_CALIB, 4, v));
  EXPECT_EQ(v, 0x40002EDFu);
}

}  // namespace
}  // namespace lpcsim::test
