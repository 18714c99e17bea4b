// The exception model against the ARMv6-M rules: the stack frame, EXC_RETURN, MSP/PSP,
// priorities, pre-emption and tail-chaining, PRIMASK, sleep and events, VTOR, SYSRESETREQ,
// the system exceptions and the NVIC's level and pulse inputs.
#include <gtest/gtest.h>

#include "core/core_fixture.h"

namespace lpcsim::test {
namespace {

// Runs small Thumb programs on a simulated core and checks how it takes, nests and leaves
// exceptions. A test assembles a main routine that ends in BKPT, puts its handlers behind it, and
// passes both to load() with a map from exception number to handler. The programs leave evidence
// in RAM, as numbered variables written by keep() and read by var(), or as letters written by
// log() and read by logged(), so the order of the letters is the order of execution. logInit() has
// to come before the first log(). finish() must succeed before variables and registers mean
// anything, except where a test expects the core to stay asleep.
class Exceptions : public ::testing::Test {
 protected:
  CoreSystem sys;
  Asm a{kCodeBase};

  // Runs to the program's BKPT.
  void finish() { ASSERT_TRUE(sys.runToBkpt()) << "pc " << std::hex << sys.cpu.reg(15); }
};

// Known values go into the registers that the hardware stacks, the handler clobbers most of them,
// and both the frame in RAM and the registers after the return are checked against those values.
TEST_F(Exceptions, InterruptEntryStacksTheFrameAndReturnsThroughExcReturn) {
  auto main = a.here();
  CoreSystem::store(a, scs::ISER, 1u << 5);
  // The address and mask for the pending write are loaded before r0-r3, r12 and LR get their test
  // values, so that a single STR can pend the interrupt without disturbing them or the flags.
  a.ldrConst(r5, scs::ISPR);
  a.movs(r7, 1u << 5);
  a.movs(r0, 0x10);
  a.movs(r1, 0x11);
  a.movs(r2, 0x12);
  a.movs(r3, 0x13);
  a.movs(r4, 0x1C);
  a.mov(r12, r4);
  a.movs(r4, 0x1E);
  a.mov(lr, r4);
  // This comes after the last MOVS because MOVS changes N and Z. 0x10 - 0x11 is negative and
  // borrows, so N is set and C is clear; with the Thumb bit the stacked xPSR is 0x81000000.
  a.cmp(r0, r1);  // N set, Z C V clear
  a.str(r7, r5, 0);  // pends IRQ 5: taken after this instruction
  auto ret = a.here();
  a.bkpt(1);
  auto handler = a.here();
  // SP is copied first, while it still points at the frame. r4 is not part of the frame, so the
  // handler's value survives the return, and the checks leave r4 out.
  a.mov(r4, sp);
  CoreSystem::keep(a, 0, r4);
  a.mov(r4, lr);
  CoreSystem::keep(a, 1, r4);
  a.mrs(r4, kIpsr);
  CoreSystem::keep(a, 2, r4);
  a.movs(r0, 0);  // clobber what the frame restores
  a.movs(r1, 0);
  a.movs(r2, 0);
  a.movs(r3, 0);
  a.mov(r12, r0);
  a.bx(lr);
  sys.load(a, main, {{irqExc(5), handler}});
  finish();

  const uint32_t frame = kStackTop - 32;
  EXPECT_EQ(sys.var(0), frame);
  EXPECT_EQ(sys.var(1), 0xFFFFFFF9u);  // back to Thread mode on the main stack
  EXPECT_EQ(sys.var(2), irqExc(5));
  // Stacking order from the lowest address up: r0-r3, r12, LR, return address, xPSR. The return
  // address is that of the BKPT, the instruction after the STR.
  const uint32_t expected[8] = {0x10, 0x11, 0x12, 0x13, 0x1C, 0x1E, a.addressOf(ret), 0x81000000};
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(sys.ramWord(frame + 4 * i), expected[i]) << "frame word " << i;
  // All of it back after the return.
  EXPECT_EQ(sys.cpu.reg(0), 0x10u);
  EXPECT_EQ(sys.cpu.reg(3), 0x13u);
  EXPECT_EQ(sys.cpu.reg(12), 0x1Cu);
  EXPECT_EQ(sys.cpu.reg(14), 0x1Eu);
  EXPECT_EQ(sys.cpu.reg(13), kStackTop);
  EXPECT_EQ(sys.cpu.xpsr(), 0x81000000u);
  EXPECT_FALSE(sys.cpu.inHandler());
}

TEST_F(Exceptions, AStackPointerOffEightBytesGetsAPaddingWordAndXpsrBit9) {
  auto main = a.here();
  CoreSystem::store(a, scs::ISER, 1);
  // Four bytes below the aligned stack top, so SP is a multiple of 4 but not of 8 when the
  // interrupt arrives.
  a.ldrConst(r4, kStackTop - 4);
  a.mov(sp, r4);
  CoreSystem::store(a, scs::ISPR, 1);
  a.bkpt(1);
  auto handler = a.here();
  a.mov(r4, sp);
  CoreSystem::keep(a, 0, r4);
  // xPSR is the eighth word of the frame, hence offset 7 * 4 = 28.
  a.ldr(r4, sp, 28);  // stacked xPSR
  CoreSystem::keep(a, 1, r4);
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), handler}});
  finish();
  // The frame takes 32 bytes and is then aligned down to 8: kStackTop - 36 becomes kStackTop - 40.
  // Bit 9 of the stacked xPSR records the extra word, so the return can add it back.
  EXPECT_EQ(sys.var(0), (kStackTop - 4 - 32) & ~7u);
  EXPECT_TRUE(sys.var(1) & (1u << 9));
  EXPECT_EQ(sys.cpu.reg(13), kStackTop - 4);  // the padding word is taken back on return
}

TEST_F(Exceptions, ThreadOnTheProcessStackReturnsThroughFffffffdAndHandlersUseMsp) {
  constexpr uint32_t kProcessStack = kRamBase + 0x800;
  auto main = a.here();
  CoreSystem::store(a, scs::ISER, 1u << 3);
  a.ldrConst(r4, kProcessStack);
  a.msr(kPsp, r4);
  a.movs(r4, 2);
  a.msr(kControl, r4);  // SPSEL: thread mode on PSP
  // The barrier makes sure that the instructions after it use the stack pointer just selected.
  a.isb();
  a.movs(r5, 0x55);
  CoreSystem::store(a, scs::ISPR, 1u << 3);
  a.bkpt(1);
  auto handler = a.here();
  a.mov(r4, sp);
  CoreSystem::keep(a, 0, r4);
  a.mov(r4, lr);
  CoreSystem::keep(a, 1, r4);
  // PSP has to be read by name here, since SP in Handler mode is MSP.
  a.mrs(r4, kPsp);
  CoreSystem::keep(a, 2, r4);
  a.mrs(r4, kControl);
  CoreSystem::keep(a, 3, r4);
  a.bx(lr);
  sys.load(a, main, {{irqExc(3), handler}});
  finish();
  EXPECT_EQ(sys.var(0), kStackTop);       // the handler ran on MSP, which was untouched
  EXPECT_EQ(sys.var(1), 0xFFFFFFFDu);
  EXPECT_EQ(sys.var(2), kProcessStack - 32);       // the frame went on the process stack
  EXPECT_EQ(sys.var(3), 0u);              // SPSEL reads 0 in Handler mode
  // Nothing in the handler writes CONTROL; the return through 0xFFFFFFFD selects the process stack
  // again, so SPSEL is back at 1.
  EXPECT_EQ(sys.cpu.control(), 2u);
  EXPECT_EQ(sys.cpu.reg(13), kProcessStack);
  EXPECT_EQ(sys.cpu.psp(), kProcessStack);
  EXPECT_EQ(sys.cpu.msp(), kStackTop);
}

TEST_F(Exceptions, AHigherPriorityInterruptPreemptsAndReturnsThroughFffffff1) {
  auto main = a.here();
  CoreSystem::logInit(a);
  // One byte per interrupt, the lowest byte for IRQ 0, and a smaller value is more urgent: 0x40
  // beats 0x80.
  CoreSystem::store(a, scs::IPR(0), 0x00004080);  // IRQ 0 at 0x80, IRQ 1 at 0x40
  CoreSystem::store(a, scs::ISER, 3);
  CoreSystem::store(a, scs::ISPR, 1);
  a.bkpt(1);
  auto low = a.here();
  CoreSystem::log(a, 'a');
  CoreSystem::store(a, scs::ISPR, 2);  // IRQ 1 pre-empts at once
  CoreSystem::log(a, 'A');
  a.bx(lr);
  auto high = a.here();
  CoreSystem::log(a, 'b');
  a.mov(r4, lr);
  CoreSystem::keep(a, 0, r4);
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), low}, {irqExc(1), high}});
  finish();
  // 'b' between 'a' and 'A' shows that the second handler ran inside the first. Its EXC_RETURN
  // ends in 1 because it goes back to Handler mode, not to Thread mode.
  EXPECT_EQ(sys.logged(), "abA");
  EXPECT_EQ(sys.var(0), 0xFFFFFFF1u);
}

TEST_F(Exceptions, PendingInterruptsRunByPriorityThenLowestNumberFirst) {
  struct Case {
    const char* name;
    uint32_t ipr[3];  // IPR0..2: IRQ 0-11
    const char* order;
  };
  // IRQs 3, 8, 9, 10 pending together (as I2C, SCT, MRT are on the LPC81x).
  const Case cases[] = {
      {"equal priorities: lowest number first", {0, 0, 0}, "389A"},
      {"IRQ 10 highest", {0x40000000, 0, 0x00004040}, "A389"},
      {"IRQ 9 lowest", {0, 0, 0x0000C000}, "38A9"},
  };
  // Every case gets a fresh system and assembler, so no priority, pending bit or log carries over;
  // the fixture's own sys and a stay unused.
  for (const Case& c : cases) {
    CoreSystem s;
    Asm p(kCodeBase);
    auto main = p.here();
    CoreSystem::logInit(p);
    for (unsigned i = 0; i < 3; ++i) CoreSystem::store(p, scs::IPR(i), c.ipr[i]);
    // With PRIMASK set, all four are enabled and pending before CPSIE lets the core choose, so the
    // order depends on priority and number only.
    p.cpsid();
    // 0x708 is bits 3, 8, 9 and 10.
    CoreSystem::store(p, scs::ISER, 0x708);
    CoreSystem::store(p, scs::ISPR, 0x708);
    p.cpsie();
    p.bkpt(1);
    std::map<unsigned, Asm::Label> handlers;
    const char names[] = {'3', '8', '9', 'A'};
    const unsigned irqs[] = {3, 8, 9, 10};
    for (unsigned i = 0; i < 4; ++i) {
      handlers[irqExc(irqs[i])] = p.here();
      CoreSystem::log(p, names[i]);
      p.bx(lr);
    }
    s.load(p, main, handlers);
    ASSERT_TRUE(s.runToBkpt()) << c.name;
    EXPECT_EQ(s.logged(), c.order) << c.name;
  }
}

// Both interrupts have priority 0. The number only decides between pending interrupts and gives no
// right to pre-empt, so IRQ 3 waits until the IRQ 8 handler has logged '.' and returned.
TEST_F(Exceptions, AnInterruptOfEqualPriorityWaitsEvenWithALowerNumber) {
  auto main = a.here();
  CoreSystem::logInit(a);
  CoreSystem::store(a, scs::ISER, (1u << 8) | (1u << 3));
  CoreSystem::store(a, scs::ISPR, 1u << 8);
  a.bkpt(1);
  auto h8 = a.here();
  CoreSystem::log(a, '8');
  CoreSystem::store(a, scs::ISPR, 1u << 3);
  CoreSystem::log(a, '.');
  a.bx(lr);
  auto h3 = a.here();
  CoreSystem::log(a, '3');
  a.bx(lr);
  sys.load(a, main, {{irqExc(8), h8}, {irqExc(3), h3}});
  finish();
  EXPECT_EQ(sys.logged(), "8.3");
}

TEST_F(Exceptions, TailChainingKeepsTheFrameWhereItIs) {
  auto main = a.here();
  CoreSystem::store(a, scs::ISER, 3);
  // One write pends both, and at equal priority IRQ 0 goes first, which leaves IRQ 1 pending when
  // the first handler returns.
  CoreSystem::store(a, scs::ISPR, 3);
  a.bkpt(1);
  auto h0 = a.here();
  a.mov(r4, sp);
  CoreSystem::keep(a, 0, r4);
  a.mov(r4, lr);
  CoreSystem::keep(a, 1, r4);
  a.subSp(16);  // the handler's own stack use is gone by the time it returns
  a.addSp(16);
  a.bx(lr);
  auto h1 = a.here();
  a.mov(r4, sp);
  CoreSystem::keep(a, 2, r4);
  a.mov(r4, lr);
  CoreSystem::keep(a, 3, r4);
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), h0}, {irqExc(1), h1}});
  finish();
  EXPECT_EQ(sys.var(0), kStackTop - 32);
  // The second handler sees the same frame address as the first, and the same EXC_RETURN, because
  // it too will return to Thread mode.
  EXPECT_EQ(sys.var(2), kStackTop - 32);
  EXPECT_EQ(sys.var(1), 0xFFFFFFF9u);
  EXPECT_EQ(sys.var(3), 0xFFFFFFF9u);
  EXPECT_EQ(sys.cpu.reg(13), kStackTop);
}

TEST_F(Exceptions, PrimaskHoldsInterruptsUntilCpsie) {
  auto main = a.here();
  CoreSystem::logInit(a);
  a.cpsid();
  CoreSystem::store(a, scs::ISER, 1);
  CoreSystem::store(a, scs::ISPR, 1);
  CoreSystem::log(a, 'm');
  a.cpsie();
  CoreSystem::log(a, 'e');
  a.bkpt(1);
  auto h = a.here();
  CoreSystem::log(a, 'H');
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), h}});
  finish();
  // 'H' before 'e': the pending interrupt is taken before the code after CPSIE gets to log.
  EXPECT_EQ(sys.logged(), "mHe");
}

TEST_F(Exceptions, NmiIgnoresPrimask) {
  auto main = a.here();
  CoreSystem::logInit(a);
  a.cpsid();
  // Taken at once although CPSID has run, so 'N' is logged before 'm'.
  CoreSystem::store(a, scs::ICSR, 1u << 31);  // NMIPENDSET
  CoreSystem::log(a, 'm');
  a.bkpt(1);
  auto nmi = a.here();
  CoreSystem::log(a, 'N');
  a.mrs(r4, kIpsr);
  CoreSystem::keep(a, 0, r4);
  a.bx(lr);
  sys.load(a, main, {{kExcNmi, nmi}});
  finish();
  EXPECT_EQ(sys.logged(), "Nm");
  EXPECT_EQ(sys.var(0), kExcNmi);
}

TEST_F(Exceptions, WfiWakesOnAnInterruptWithPrimaskSetAndDoesNotTakeIt) {
  auto main = a.here();
  CoreSystem::logInit(a);
  a.cpsid();
  CoreSystem::store(a, scs::ISER, 1);
  CoreSystem::store(a, kDevBase + 4, 1200);  // the device raises IRQ 0 in 1200 ticks
  // An enabled pending interrupt ends WFI even when PRIMASK keeps it from being taken, so 'w' is
  // logged first and the handler runs only after CPSIE.
  a.wfi();
  CoreSystem::log(a, 'w');
  a.cpsie();
  CoreSystem::log(a, 'e');
  a.bkpt(1);
  auto h = a.here();
  CoreSystem::log(a, 'H');
  // The line is a level: left high, it would make the interrupt run again after the return.
  CoreSystem::store(a, kDevBase + 0x0C, 0);  // line low
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), h}});
  finish();
  EXPECT_EQ(sys.logged(), "wHe");
  // An assertion, because the checks below index both records: one for falling asleep and one for
  // waking.
  ASSERT_EQ(sys.sleeps.size(), 2u);
  EXPECT_TRUE(sys.sleeps[0].entered);
  EXPECT_FALSE(sys.sleeps[0].deep);
  EXPECT_FALSE(sys.sleeps[1].entered);
  EXPECT_EQ(sys.sleeps[1].when, sys.devEvent.when());  // woke when the line rose
}

TEST_F(Exceptions, WfiDoesNotWakeForADisabledInterrupt) {
  auto main = a.here();
  CoreSystem::logInit(a);
  CoreSystem::store(a, kDevBase + 4, 1200);  // IRQ 0, never enabled
  a.wfi();
  CoreSystem::log(a, 'w');
  a.bkpt(1);
  sys.load(a, main);
  sys.cpu.setDebuggerAttached(true);
  // Runs for a fixed time instead of calling finish(), since the program is expected never to
  // reach its BKPT.
  sys.runFor(millis(1));
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Sleeping);
  EXPECT_EQ(sys.logged(), "");
}

TEST_F(Exceptions, SleepOnExitSleepsAgainAfterEachHandlerWithoutRunningThreadCode) {
  for (bool sleepOnExit : {true, false}) {
    CoreSystem s;
    Asm p(kCodeBase);
    auto main = p.here();
    CoreSystem::logInit(p);
    // SCR bit 1 is SLEEPONEXIT: returning from a handler to Thread mode goes to sleep instead of
    // resuming the thread.
    if (sleepOnExit) CoreSystem::store(p, scs::SCR, 2);
    CoreSystem::store(p, scs::ISER, 1);
    CoreSystem::store(p, kDevBase + 4, 1000);
    p.wfi();
    CoreSystem::log(p, 'T');
    auto idle = p.here();
    p.wfi();
    p.b(idle);
    auto h = p.here();
    CoreSystem::log(p, 'H');
    CoreSystem::store(p, kDevBase + 0x0C, 0);     // line low
    // The handler arms the device again, so interrupts keep coming for the whole run.
    CoreSystem::store(p, kDevBase + 4, 1000);     // next one
    p.bx(lr);
    s.load(p, main, {{irqExc(0), h}});
    s.runFor(20000);
    const std::string log = s.logged();
    // At least four entries prove that sleep and wake repeated, and they keep log.size() - 2 below
    // from wrapping around.
    ASSERT_GE(log.size(), 4u);
    // With the bit set, thread code never logs. Without it, 'T' appears once after the first
    // handler and the idle loop logs nothing, so five entries read "HTHHH".
    if (sleepOnExit) EXPECT_EQ(log, std::string(log.size(), 'H'));
    else EXPECT_EQ(log, "HT" + std::string(log.size() - 2, 'H'));
  }
}

TEST_F(Exceptions, WfeConsumesTheEventOfSevAndSleepsUntilTheNextEvent) {
  auto main = a.here();
  CoreSystem::logInit(a);
  a.sev();
  a.wfe();  // the event register is set: no sleep, the event is used up
  CoreSystem::log(a, 'a');
  a.wfe();  // sleeps
  CoreSystem::log(a, 'b');
  a.bkpt(1);
  sys.load(a, main);
  sys.cpu.setDebuggerAttached(true);
  sys.runFor(millis(1));
  // Only the second WFE sleeps: the first used up the event left by SEV. The event signalled from
  // outside then lets the program run on to its BKPT, which halts the core.
  EXPECT_EQ(sys.logged(), "a");
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Sleeping);
  sys.cpu.signalEvent();
  sys.runFor(millis(1));
  EXPECT_EQ(sys.logged(), "ab");
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Halted);
}

TEST_F(Exceptions, SevOnPendWakesWfeForADisabledInterrupt) {
  auto main = a.here();
  CoreSystem::logInit(a);
  // With this bit an interrupt that becomes pending counts as an event even while disabled. WFE
  // therefore wakes, and as the interrupt stays disabled no handler is needed.
  CoreSystem::store(a, scs::SCR, 0x10);       // SEVONPEND
  CoreSystem::store(a, kDevBase + 4, 1000);   // IRQ 0 pends, disabled
  a.wfe();
  CoreSystem::log(a, 'w');
  a.bkpt(1);
  sys.load(a, main);
  finish();
  EXPECT_EQ(sys.logged(), "w");
  EXPECT_GE(sys.cpu.now(), sys.devEvent.when());
}

TEST_F(Exceptions, VtorMovesTheVectorTable) {
  constexpr uint32_t kTable = kRamBase + 0x400;  // 256-byte aligned
  auto main = a.here();
  CoreSystem::logInit(a);
  CoreSystem::store(a, scs::VTOR, kTable);
  CoreSystem::store(a, scs::ISER, 1u << 7);
  CoreSystem::store(a, scs::ISPR, 1u << 7);
  a.bkpt(1);
  auto flashHandler = a.here();
  CoreSystem::log(a, 'F');
  a.bx(lr);
  auto ramHandler = a.here();
  CoreSystem::log(a, 'R');
  a.mrs(r4, kIpsr);
  CoreSystem::keep(a, 0, r4);
  a.bx(lr);
  sys.load(a, main, {{irqExc(7), flashHandler}});
  // The RAM table needs only the one entry used, at 4 times the exception number. Bit 0 must be
  // set, as vectors carry the Thumb bit. The table in flash still names the other handler, so a
  // lookup in the wrong table would log 'F'.
  sys.setRamWord(kTable + 4 * irqExc(7), a.addressOf(ramHandler) | 1);
  finish();
  EXPECT_EQ(sys.logged(), "R");
  EXPECT_EQ(sys.var(0), irqExc(7));
}

TEST_F(Exceptions, SysResetRequestResetsThroughTheBusAfterTheWrite) {
  auto main = a.here();
  auto done = a.label();
  // The program starts over after every reset and counts its runs here: runs 1 and 2 request a
  // reset, and run 3 compares equal to 3 and branches to done. That makes two requests.
  a.ldrConst(r4, CoreSystem::kVars);  // a counter in RAM, which the reset keeps
  a.ldr(r5, r4, 0);
  a.adds(r5, 1);
  a.str(r5, r4, 0);
  a.cmp(r5, 3);
  a.b(eq, done);
  CoreSystem::store(a, scs::AIRCR, 0x00000004);  // no VECTKEY: ignored
  CoreSystem::store(a, scs::AIRCR, 0x05FA0004);
  // Writes a marker to the second variable if execution goes on past the reset request; the check
  // that it is 0 relies on this.
  a.movs(r6, 0xEE);  // never runs
  a.str(r6, r4, 4);
  a.bkpt(2);
  a.bind(done);
  a.bkpt(1);
  sys.load(a, main);
  finish();
  EXPECT_EQ(sys.var(0), 3u);
  EXPECT_EQ(sys.resetRequests, 2);
  EXPECT_EQ(sys.var(1), 0u);
  EXPECT_EQ(sys.cpu.reg(15), a.addressOf(done));
}

TEST_F(Exceptions, SvcTakesItsHandlerAndPendSvRunsWhenItIsDone) {
  auto main = a.here();
  CoreSystem::logInit(a);
  // PendSV's priority is in bits 16-23. SVCall keeps priority 0, so PendSV cannot pre-empt its
  // handler.
  CoreSystem::store(a, scs::SHPR3, 0x00C00000);  // PendSV lowest
  a.svc(42);
  CoreSystem::log(a, 'm');
  a.bkpt(1);
  auto svc = a.here();
  // The return address is the seventh word of the frame, at 6 * 4 = 24. Two bytes before it is the
  // SVC halfword, whose low byte, first in little-endian order, holds the immediate 42.
  a.ldr(r4, sp, 24);  // stacked return address: after the SVC
  a.subs(r4, r4, 2);
  a.ldrb(r4, r4, 0);  // the SVC's immediate
  CoreSystem::keep(a, 0, r4);
  CoreSystem::store(a, scs::ICSR, 1u << 28);  // PENDSVSET: lower priority, waits
  CoreSystem::log(a, 'S');
  a.bx(lr);
  auto pendsv = a.here();
  CoreSystem::log(a, 'P');
  a.bx(lr);
  sys.load(a, main, {{kExcSvc, svc}, {kExcPendSv, pendsv}});
  finish();
  EXPECT_EQ(sys.var(0), 42u);
  // PendSV runs between the end of the SVC handler and the next thread instruction, so 'P' comes
  // before 'm'.
  EXPECT_EQ(sys.logged(), "SPm");
}

TEST_F(Exceptions, IcsrShowsActivePendingAndClearsPendingSystemExceptions) {
  auto main = a.here();
  CoreSystem::store(a, scs::ISER, (1u << 2) | (1u << 7));
  CoreSystem::store(a, scs::ISPR, 1u << 2);
  a.ldrConst(r4, scs::ICSR);
  a.ldr(r5, r4, 0);
  CoreSystem::keep(a, 1, r5);  // in Thread mode, nothing pending
  a.movs(r5, 1);
  a.lsls(r5, r5, 26);  // PENDSTSET
  a.str(r5, r4, 0);    // SysTick pends and, with priority 0, is taken: its handler clears...
  a.bkpt(1);
  auto h2 = a.here();
  CoreSystem::store(a, scs::ISPR, 1u << 7);  // equal priority: stays pending
  a.ldrConst(r4, scs::ICSR);
  a.ldr(r5, r4, 0);
  CoreSystem::keep(a, 0, r5);
  // IRQ 7 has no handler in this program, so its pending bit must be cleared before the return.
  CoreSystem::store(a, scs::ICPR, 1u << 7);
  a.bx(lr);
  auto systick = a.here();
  a.ldrConst(r4, scs::ICSR);
  a.ldr(r5, r4, 0);
  CoreSystem::keep(a, 2, r5);
  a.bx(lr);
  sys.load(a, main, {{irqExc(2), h2}, {kExcSysTick, systick}});
  finish();
  const uint32_t inIrq2 = sys.var(0);
  EXPECT_EQ(inIrq2 & 0x3F, irqExc(2));                 // VECTACTIVE
  // VECTPENDING holds an exception number, not an IRQ number: IRQ 7 shows as 16 + 7 = 23.
  EXPECT_EQ((inIrq2 >> 12) & 0x1FF, irqExc(7));        // VECTPENDING
  EXPECT_TRUE(inIrq2 & (1u << 22));                    // ISRPENDING
  EXPECT_EQ(sys.var(1), 0u);
  EXPECT_EQ(sys.var(2) & 0x3F, kExcSysTick);
  EXPECT_FALSE(sys.var(2) & (1u << 26));               // PENDSTSET reads 0 once it is taken
}

TEST_F(Exceptions, ALevelInterruptRunsAgainWhileItsLineIsHighAndAPulseOnce) {
  auto main = a.here();
  CoreSystem::store(a, scs::ISER, 0x3);
  CoreSystem::store(a, kDevBase + 8, 0);  // IRQ 0 line high
  CoreSystem::store(a, kDevBase + 0x20, 1);  // a pulse on IRQ 1
  a.bkpt(1);
  auto h0 = a.here();  // counts; drops the line on the third run
  a.ldrConst(r4, CoreSystem::kVars);
  a.ldr(r5, r4, 0);
  a.adds(r5, 1);
  a.str(r5, r4, 0);
  // The line stays high for the first two runs, so the interrupt is taken again after each; the
  // third run lowers it. A count of 3 shows both the repeats and the stop.
  a.cmp(r5, 3);
  auto keepHigh = a.label();
  a.b(ne, keepHigh);
  CoreSystem::store(a, kDevBase + 0x0C, 0);
  a.bind(keepHigh);
  a.bx(lr);
  auto h1 = a.here();
  a.ldrConst(r4, CoreSystem::kVars + 4);
  a.ldr(r5, r4, 0);
  a.adds(r5, 1);
  a.str(r5, r4, 0);
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), h0}, {irqExc(1), h1}});
  finish();
  EXPECT_EQ(sys.var(0), 3u);
  // The pulse leaves no level behind, so its handler counts one run.
  EXPECT_EQ(sys.var(1), 1u);
}

TEST_F(Exceptions, HandlerModeIgnoresWritesToSpsel) {
  auto main = a.here();
  CoreSystem::store(a, scs::ISER, 1);
  CoreSystem::store(a, scs::ISPR, 1);
  a.bkpt(1);
  auto h = a.here();
  a.movs(r4, 2);
  a.msr(kControl, r4);
  // If the write to SPSEL had taken effect, SP would now be PSP and not the frame address on the
  // main stack.
  a.mov(r4, sp);
  CoreSystem::keep(a, 0, r4);
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), h}});
  finish();
  EXPECT_EQ(sys.var(0), kStackTop - 32);
  EXPECT_EQ(sys.cpu.control(), 0u);
  EXPECT_EQ(sys.cpu.reg(13), kStackTop);
}

TEST_F(Exceptions, SystemControlRegistersReadAsACortexM0Plus) {
  auto main = a.here();
  const uint32_t regs[] = {scs::CPUID, scs::CCR, scs::AIRCR, scs::SHPR2, scs::SHPR3, scs::VTOR};
  for (unsigned i = 0; i < 6; ++i) {
    a.ldrConst(r4, regs[i]);
    a.ldr(r5, r4, 0);
    CoreSystem::keep(a, i, r5);
  }
  // All ones are written to find out which bits exist: the rest read back as 0. Only the top two
  // bits of a priority byte stay, giving 0xC0.
  CoreSystem::store(a, scs::SHPR3, 0xFFFFFFFF);
  a.ldrConst(r4, scs::SHPR3);
  a.ldr(r5, r4, 0);
  CoreSystem::keep(a, 6, r5);
  CoreSystem::store(a, scs::IPR(1), 0xFFFFFFFF);
  a.ldrConst(r4, scs::IPR(1));
  a.ldr(r5, r4, 0);
  CoreSystem::keep(a, 7, r5);
  a.bkpt(1);
  sys.load(a, main);
  finish();
  EXPECT_EQ(sys.var(0), 0x410CC601u);
  EXPECT_EQ(sys.var(1), 0x00000208u);  // STKALIGN, UNALIGN_TRP
  // The upper half reads 0xFA05, which differs from the key 0x05FA that a write must carry.
  EXPECT_EQ(sys.var(2), 0xFA050000u);
  EXPECT_EQ(sys.var(3), 0u);
  EXPECT_EQ(sys.var(4), 0u);
  EXPECT_EQ(sys.var(5), 0u);
  EXPECT_EQ(sys.var(6), 0xC0C00000u);  // two priority bits each for PendSV and SysTick
  EXPECT_EQ(sys.var(7), 0xC0C0C0C0u);
}

}  // namespace
}  // namespace lpcsim::test
