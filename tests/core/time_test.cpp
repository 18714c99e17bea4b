// Time: SysTick against the clock, sleeping without stepping, stalls, clock changes from inside
// a bus write, slices that end early for an event, resets from inside a bus callback.
#include <gtest/gtest.h>

#include "core/core_fixture.h"

namespace lpcsim::test {
namespace {

constexpr uint32_t kNow = kDevBase + 0x1C;

// Starts SysTick: reload `rvr`, counter cleared, CSR = `csr`.
void startSysTick(Asm& a, uint32_t rvr, uint32_t csr) {
  CoreSystem::store(a, scs::SYST_RVR, rvr);
  CoreSystem::store(a, scs::SYST_CVR, 0);
  CoreSystem::store(a, scs::SYST_CSR, csr);
}

TEST(SleepTime, TenSecondsOfWfiBetweenSysTicksTakeExactlyTheirCyclesAndAreNotStepped) {
  CoreSystem sys;  // 12 MHz
  Asm a(kCodeBase);
  auto main = a.here();
  a.movs(r4, 0);
  startSysTick(a, 12'000 - 1, 7);  // 1 ms, core clock, interrupt
  auto idle = a.here();
  a.wfi();
  a.b(idle);
  auto tick = a.here();
  a.adds(r4, 1);
  a.bx(lr);
  sys.load(a, main, {{kExcSysTick, tick}});
  sys.cpu.setBreakpoint(a.addressOf(idle), true);
  sys.runUntil(millis(1));
  ASSERT_EQ(sys.cpu.state(), Cpu::State::Halted);
  sys.cpu.setBreakpoint(a.addressOf(idle), false);
  sys.cpu.resume();
  const Ticks t0 = sys.cpu.now();
  const uint64_t c0 = sys.cpu.cycles(), i0 = sys.cpu.instructions();

  sys.runUntil(t0 + seconds(10) + micros(500));  // ends in the middle of a sleep

  EXPECT_EQ(sys.cpu.reg(4), 10'000u);
  // Per tick: entry 15, ADDS 1, BX LR 2, return 10, B 2, WFI 2; and the first WFI.
  EXPECT_EQ(sys.cpu.cycles() - c0, 2u + 10'000u * 32);
  EXPECT_EQ(sys.cpu.instructions() - i0, 1u + 10'000u * 4);
  EXPECT_EQ(sys.cpu.now(), t0 + seconds(10) + micros(500));
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Sleeping);
  EXPECT_GE(sys.cpu.sleptTicks(), seconds(10) - 320'002u * ticksPerCycle(12'000'000));
}

// A SysTick handler that appends the device's time to a table at kVars (r5 its index).
void timestampingTick(Asm& a, std::map<unsigned, Asm::Label>& h) {
  h[kExcSysTick] = a.here();
  a.ldrConst(r0, kNow);
  a.ldr(r1, r0, 0);
  a.ldrConst(r0, CoreSystem::kVars);
  a.lsls(r2, r5, 2);
  a.adds(r0, r0, r2);
  a.str(r1, r0, 0);
  a.adds(r5, 1);
  a.bx(lr);
}

std::vector<uint32_t> tickTimes(uint32_t rvr, uint32_t csr, uint32_t refHz, Ticks runFor) {
  CoreSystem sys;
  if (refHz) sys.cpu.setSysTickReference(refHz);
  Asm a(kCodeBase);
  auto main = a.here();
  a.movs(r5, 0);
  startSysTick(a, rvr, csr);
  auto idle = a.here();
  a.wfi();
  a.b(idle);
  std::map<unsigned, Asm::Label> h;
  timestampingTick(a, h);
  sys.load(a, main, h);
  sys.runFor(runFor);
  std::vector<uint32_t> t;
  for (unsigned i = 0; i < sys.cpu.reg(5); ++i) t.push_back(sys.var(i));
  return t;
}

TEST(SysTick, InterruptsEveryReloadPlusOneClocksOfTheChosenClock) {
  // Core clock at 12 MHz: 20 ticks a cycle. Reference clock 6 MHz: 40 ticks.
  struct Case {
    uint32_t rvr, csr, refHz;
    Ticks period;
  };
  for (const Case& c : {Case{999, 7, 0, 1000 * 20}, Case{499, 3, 6'000'000, 500 * 40}, Case{99, 7, 0, 100 * 20}}) {
    const std::vector<uint32_t> t = tickTimes(c.rvr, c.csr, c.refHz, 10 * c.period + 100);
    ASSERT_GE(t.size(), 9u) << c.rvr;
    for (size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i] - t[i - 1], c.period) << "rvr " << c.rvr << " tick " << i;
  }
}

TEST(SysTick, CurrentValueFollowsTimeAndCountFlagClearsOnRead) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  startSysTick(a, 999, 5);  // no interrupt
  a.ldrConst(r4, scs::SYST_CVR);
  a.ldr(r5, r4, 0);
  for (int i = 0; i < 10; ++i) a.nop();
  a.ldr(r6, r4, 0);  // 12 cycles later
  a.ldrConst(r4, scs::SYST_CSR);
  auto poll = a.here();
  a.ldr(r1, r4, 0);
  a.lsrs(r1, r1, 17);  // COUNTFLAG into C
  a.b(cc, poll);
  a.ldr(r7, r4, 0);  // read again: cleared
  a.bkpt(1);
  sys.load(a, main);
  ASSERT_TRUE(sys.runToBkpt());
  EXPECT_EQ(sys.cpu.reg(5) - sys.cpu.reg(6), 12u);
  EXPECT_LT(sys.cpu.reg(5), 1000u);
  EXPECT_EQ(sys.cpu.reg(7) & (1u << 16), 0u);
  EXPECT_EQ(sys.cpu.reg(7) & 7, 5u);
  // The flag came with the first wrap, 1000 cycles after the enable.
  EXPECT_GE(sys.cpu.cycles(), 1000u);
  EXPECT_LT(sys.cpu.cycles(), 1100u);
}

TEST(SysTick, KeepsTheNewRateAfterAClockChange) {
  CoreSystem sys;  // 12 MHz
  Asm a(kCodeBase);
  auto main = a.here();
  a.movs(r5, 0);
  startSysTick(a, 999, 7);
  auto idle = a.here();
  a.wfi();
  a.cmp(r5, 3);
  a.b(ne, idle);
  CoreSystem::store(a, kDevBase + 0x14, 24'000'000);  // the clock doubles
  auto idle2 = a.here();
  a.wfi();
  a.b(idle2);
  std::map<unsigned, Asm::Label> h;
  timestampingTick(a, h);
  sys.load(a, main, h);
  sys.runFor(millis(2));
  ASSERT_GE(sys.cpu.reg(5), 8u);
  EXPECT_EQ(sys.var(2) - sys.var(1), 20'000u);
  for (unsigned i = 5; i < sys.cpu.reg(5); ++i) EXPECT_EQ(sys.var(i) - sys.var(i - 1), 10'000u) << i;
  // The period of the change lies in between.
  EXPECT_GT(sys.var(3) - sys.var(2), 10'000u);
  EXPECT_LT(sys.var(3) - sys.var(2), 20'000u);
}

TEST(Stall, ABusStallHoldsInstructionsAndInterruptsUntilItEnds) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  CoreSystem::store(a, scs::ISER, 1);
  CoreSystem::store(a, kDevBase + 4, 2000);  // IRQ 0 in 2000 ticks: during the stall
  a.ldrConst(r4, kNow);
  a.ldr(r5, r4, 0);
  a.ldrConst(r6, kDevBase + 0x10);
  a.ldrConst(r7, 10'000);
  a.str(r7, r6, 0);  // stall 10000 ticks
  a.ldr(r6, r4, 0);
  a.bkpt(1);
  auto h = a.here();
  a.ldr(r7, r4, 0);
  CoreSystem::keep(a, 0, r7);
  CoreSystem::store(a, kDevBase + 0x0C, 0);
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), h}});
  ASSERT_TRUE(sys.runToBkpt());
  Ticks stallStart = 0;  // the STALL write
  for (const auto& x : sys.accesses)
    if (x.write && x.addr == kDevBase + 0x10) stallStart = x.when;
  ASSERT_GT(stallStart, 0u);
  const Ticks stallEnd = stallStart + 10'000;
  // The interrupt came during the stall and was taken after it, before the next load.
  EXPECT_GE(sys.var(0), stallEnd);
  EXPECT_GT(sys.cpu.reg(6), sys.var(0));
  EXPECT_GE(sys.cpu.sleptTicks(), 10'000u - 2 * 20);
  EXPECT_EQ(sys.cpu.stallEnd(), stallEnd);
}

TEST(ClockChange, CyclesBeforeABusWriteCountAtTheOldRate) {
  CoreSystem sys;  // 12 MHz: 20 ticks
  Asm a(kCodeBase);
  auto main = a.here();
  a.ldrConst(r4, kNow);
  a.ldrConst(r6, kDevBase + 0x14);
  a.ldrConst(r7, 24'000'000);  // 10 ticks
  a.ldr(r5, r4, 0);
  for (int i = 0; i < 10; ++i) a.nop();
  a.str(r7, r6, 0);
  for (int i = 0; i < 10; ++i) a.nop();
  a.ldr(r3, r4, 0);
  a.bkpt(1);
  sys.load(a, main);
  ASSERT_TRUE(sys.runToBkpt());
  // LDR 2 + 10 NOPs at 20 ticks, then the STR 2 + 10 NOPs at 10.
  EXPECT_EQ(sys.cpu.reg(3) - sys.cpu.reg(5), 12u * 20 + 12u * 10);
  EXPECT_EQ(sys.cpu.clockHz(), 24'000'000u);
}

TEST(Slices, ASliceEndsWhenABusWriteArmsAnEarlierEvent) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  CoreSystem::store(a, kDevBase + 4, 500);
  auto spin = a.here();
  a.b(spin);
  sys.load(a, main);
  sys.cpu.run(seconds(1));
  ASSERT_TRUE(sys.devEvent.armed());
  const Ticks due = sys.devEvent.when();
  EXPECT_GE(sys.cpu.now(), due);
  EXPECT_LT(sys.cpu.now(), due + 2 * 20);
  // The board fires it and goes on; the next slice runs to its end.
  sys.sched.runDue(sys.cpu.now());
  sys.cpu.run(millis(1));
  EXPECT_GE(sys.cpu.now(), millis(1));
}

TEST(Slices, ASliceEndsAtTheNextEventAndAnIdleCoreJumpsToIt) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.wfi();
  a.bkpt(1);
  sys.load(a, main);
  Event e{"other", nullptr};
  sys.sched.schedule(e, micros(300));
  sys.cpu.run(millis(5));
  EXPECT_EQ(sys.cpu.now(), micros(300));  // asleep: straight to the event
  EXPECT_EQ(sys.cpu.instructions(), 1u);
  sys.sched.runDue(sys.cpu.now());
  sys.cpu.run(millis(5));
  EXPECT_EQ(sys.cpu.now(), millis(5));
}

TEST(Slices, AHaltedCoreKeepsItsTime) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.bkpt(1);
  sys.load(a, main);
  sys.cpu.setDebuggerAttached(true);
  sys.cpu.run(millis(1));
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Halted);
  EXPECT_EQ(sys.cpu.now(), 0u);
}

TEST(Reset, AResetFromInsideABusWriteDropsTheRestOfTheInstruction) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  auto second = a.label();
  a.ldrConst(r4, CoreSystem::kVars);
  a.ldr(r5, r4, 0);
  a.adds(r5, 1);
  a.str(r5, r4, 0);
  a.cmp(r5, 2);
  a.b(eq, second);
  a.ldrConst(r0, kDevBase + 0x18);  // RESET, then NOW
  a.movs(r1, 1);
  a.movs(r2, 2);
  a.stm(r0, 0x06);
  a.movs(r6, 0xEE);
  a.str(r6, r4, 4);
  a.bkpt(9);
  a.bind(second);
  a.bkpt(1);
  sys.load(a, main);
  ASSERT_TRUE(sys.runToBkpt());
  EXPECT_EQ(sys.cpu.reg(15), a.addressOf(second));
  EXPECT_EQ(sys.var(0), 2u);
  EXPECT_EQ(sys.var(1), 0u);
  for (const auto& x : sys.accesses) EXPECT_FALSE(x.write && x.addr == kNow) << "the second STM write happened";
  EXPECT_EQ(sys.cpu.reg(0), 0u);  // no write-back either
}

// A chip that stops the core's clock in deep sleep and starts it again on the way out.
class DeepSleepChip : public CoreSystem {
 public:
  void sleepEntered(bool deep) override {
    CoreSystem::sleepEntered(deep);
    if (deep) cpu.setClock(0);
  }
  void sleepExited() override {
    cpu.setClock(12'000'000);
    CoreSystem::sleepExited();
  }
};

TEST(Sleep, DeepSleepStopsTheClockAndTheChipRestoresItBeforeTheWakeUpInterrupt) {
  DeepSleepChip sys;
  Asm a(kCodeBase);
  auto main = a.here();
  CoreSystem::store(a, scs::SCR, 4);  // SLEEPDEEP
  CoreSystem::store(a, scs::ISER, 1);
  CoreSystem::store(a, kDevBase + 4, 50'000);
  a.wfi();
  a.bkpt(1);
  auto h = a.here();
  a.ldrConst(r4, kNow);
  a.ldr(r5, r4, 0);
  CoreSystem::keep(a, 0, r5);
  CoreSystem::store(a, kDevBase + 0x0C, 0);
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), h}});
  ASSERT_TRUE(sys.runToBkpt(millis(10)));
  ASSERT_EQ(sys.sleeps.size(), 2u);
  EXPECT_TRUE(sys.sleeps[0].deep);
  const Ticks woke = sys.sleeps[1].when;
  EXPECT_EQ(woke, sys.devEvent.when());
  EXPECT_GT(sys.var(0), woke);  // the handler ran at 12 MHz after the wake-up
  EXPECT_LT(sys.var(0), woke + 40 * 20);
  EXPECT_EQ(sys.cpu.clockHz(), 12'000'000u);
}

TEST(Stack, LowestStackPointerIncludesExceptionStacking) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.push(0xF0, true);  // top - 20
  CoreSystem::store(a, scs::ISER, 1);
  CoreSystem::store(a, scs::ISPR, 1);
  a.pop(0xF0);
  a.bkpt(1);
  auto h = a.here();
  a.push(0x03);
  a.pop(0x03);
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), h}});
  ASSERT_TRUE(sys.runToBkpt());
  // The frame below top - 20 is aligned to 8 (a padding word): top - 56; the handler's push 8.
  EXPECT_EQ(sys.cpu.lowestSp(), kStackTop - 64);
  EXPECT_EQ(sys.cpu.reg(13), kStackTop - 4);
  sys.cpu.resetStackWatermark();
  EXPECT_EQ(sys.cpu.lowestSp(), kStackTop - 4);
}

}  // namespace
}  // namespace lpcsim::test
