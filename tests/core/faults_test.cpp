// Faults: every kind ends in HardFault, with a report naming the fault, the faulting
// instruction's address, LR, xPSR and the time; a fault in HardFault locks the core up.
#include <gtest/gtest.h>

#include <functional>

#include "core/core_fixture.h"

namespace lpcsim::test {
namespace {

// The value must differ from any LR the program would hold by itself, because the Thread-mode
// cases compare it exactly to show that the report took LR at the moment of the fault.
constexpr uint32_t kMarkLr = 0x0000ABCD;  // LR at the faulting instruction

// One row of the fault table: the program to emit and the report expected from it. The body runs
// first as main code, so a body that adds handlers must end its main part in a way that does not
// fall through into them.
struct FaultCase {
  // Also the source of the test's name, where everything but letters and digits becomes an
  // underscore; names must stay distinct after that.
  const char* name;
  // Emits the code; binds `at` on the faulting instruction. May add handlers.
  std::function<void(Asm&, Asm::Label& at, std::map<unsigned, Asm::Label>& handlers)> body;
  // Compared as a whole with the report's text, so addresses and opcodes in it must match digit
  // for digit.
  const char* reason;
  bool threadMode = true;     // the fault happens in Thread mode with LR = kMarkLr, N set
  // Zero means "use the label", so a jump to address 0 cannot be expressed here. The two cases
  // that set it leave `at` unbound, since the report names the target and not the BX.
  uint32_t faultPc = 0;       // when not the `at` instruction (a jump target)
};

// Sets LR and the flags the report must show, then the faulting instruction.
void mark(Asm& a) {
  // A literal load cannot target LR on ARMv6-M, so the value goes through r7. That clobbers r7:
  // cases keep their addresses in r1 or r2.
  a.ldrConst(r7, kMarkLr);
  a.mov(lr, r7);
  a.movs(r7, 0);
  // 0 - 1 gives 0xFFFFFFFF: N set, Z clear, C clear because of the borrow, V clear. The top four
  // xPSR bits are thus 0x8.
  a.subs(r7, 1);  // N set
}

// Each Thread-mode body prepares its registers before mark(), so LR and the flags stay as marked
// until the fault.
const FaultCase kCases[] = {
    {"UDF", [](Asm& a, Asm::Label& at, auto&) { mark(a); a.bind(at); a.udf(0); }, "undefined instruction 0xde00"},
    {"CBZ is not ARMv6-M", [](Asm& a, Asm::Label& at, auto&) { mark(a); a.bind(at); a.raw(0xB100); },
     "undefined instruction 0xb100"},
    {"IT is not ARMv6-M", [](Asm& a, Asm::Label& at, auto&) { mark(a); a.bind(at); a.raw(0xBF08); },
     "undefined instruction 0xbf08"},
    {"32-bit UDF", [](Asm& a, Asm::Label& at, auto&) { mark(a); a.bind(at); a.raw(Wide{0xF7F0, 0xA000}); },
     "undefined instruction 0xf7f0a000"},
    {"unaligned LDR",
     [](Asm& a, Asm::Label& at, auto&) { a.ldrConst(r1, 0x10000001); mark(a); a.bind(at); a.ldr(r0, r1, 0); },
     "unaligned word read at 0x10000001"},
    {"unaligned STRH",
     [](Asm& a, Asm::Label& at, auto&) { a.ldrConst(r1, 0x10000003); mark(a); a.bind(at); a.strh(r0, r1, 0); },
     "unaligned halfword write at 0x10000003"},
    {"unaligned LDM",
     [](Asm& a, Asm::Label& at, auto&) { a.ldrConst(r1, 0x10000002); mark(a); a.bind(at); a.ldm(r1, 0x0C); },
     "unaligned word read at 0x10000002"},
    {"unaligned STM",
     [](Asm& a, Asm::Label& at, auto&) { a.ldrConst(r2, 0x10000402); mark(a); a.bind(at); a.stm(r2, 0x03); },
     "unaligned word write at 0x10000402"},
    {"store to flash",
     [](Asm& a, Asm::Label& at, auto&) { a.ldrConst(r1, 0x100); mark(a); a.bind(at); a.str(r0, r1, 0); },
     "write to flash at 0x00000100"},
    {"store to ROM",
     [](Asm& a, Asm::Label& at, auto&) { a.ldrConst(r1, kRomBase); mark(a); a.bind(at); a.strb(r0, r1, 0); },
     "write to read-only memory at 0x1fff0000"},
    {"read outside the memory map",
     [](Asm& a, Asm::Label& at, auto&) { a.ldrConst(r1, 0x50000000); mark(a); a.bind(at); a.ldr(r0, r1, 0); },
     "bus error: word read at 0x50000000"},
    {"write no slave answers",
     [](Asm& a, Asm::Label& at, auto&) { a.ldrConst(r1, kDevBase + 0x200); mark(a); a.bind(at); a.strb(r0, r1, 0); },
     "bus error: byte write at 0x40000200"},
    {"unimplemented PPB register",
     [](Asm& a, Asm::Label& at, auto&) { a.ldrConst(r1, 0xE000E500); mark(a); a.bind(at); a.ldr(r0, r1, 0); },
     "bus error: word read at 0xe000e500"},
    {"byte write on the PPB",
     [](Asm& a, Asm::Label& at, auto&) { a.ldrConst(r1, 0xE000E400); mark(a); a.bind(at); a.strb(r0, r1, 0); },
     "bus error: byte write at 0xe000e400"},
    {"BKPT without a debugger", [](Asm& a, Asm::Label& at, auto&) { mark(a); a.bind(at); a.bkpt(7); },
     "BKPT #7 with no debugger attached"},
    {"SVC with PRIMASK set",
     [](Asm& a, Asm::Label& at, auto&) { a.cpsid(); mark(a); a.bind(at); a.svc(5); },
     "SVC #5 at priority 0, execution priority 0: SVCall cannot be taken"},
    {"execution outside memory",
     [](Asm& a, Asm::Label&, auto&) { a.ldrConst(r1, 0x30000001); mark(a); a.bx(r1); },
     "instruction fetch from 0x30000000, outside the code memory", true, 0x30000000},
    {"branch to ARM state",
     [](Asm& a, Asm::Label&, auto&) { a.ldrConst(r1, 0x200); mark(a); a.bx(r1); },
     "execution at 0x00000200 in ARM state (a branch or vector without the Thumb bit)", true, 0x200},
    {"bad EXC_RETURN",
     [](Asm& a, Asm::Label& at, auto& handlers) {
       CoreSystem::store(a, scs::ISER, 1);
       CoreSystem::store(a, scs::ISPR, 1);
       a.bkpt(9);
       handlers[irqExc(0)] = a.here();
       // ARMv6-M defines only 0xFFFFFFF1, 0xFFFFFFF9 and 0xFFFFFFFD as EXC_RETURN values, so this
       // one faults in the BX itself, still in Handler mode.
       a.ldrConst(r1, 0xFFFFFFF5);
       a.bind(at);
       a.bx(r1);
     },
     "bad EXC_RETURN 0xfffffff5", false},
    {"return to Thread mode with two exceptions active",
     [](Asm& a, Asm::Label& at, auto& handlers) {
       // Byte 1 holds IRQ 1's priority, 0xC0, while byte 0 leaves IRQ 0 at 0, the more urgent
       // level. Without the gap IRQ 0 could not preempt IRQ 1's handler.
       CoreSystem::store(a, scs::IPR(0), 0x0000C000);  // IRQ 1 below IRQ 0
       CoreSystem::store(a, scs::ISER, 3);
       CoreSystem::store(a, scs::ISPR, 2);
       a.bkpt(9);
       handlers[irqExc(1)] = a.here();
       // Pending IRQ 0 from inside IRQ 1's handler nests the two, so both are active when the
       // inner handler tries to return to Thread mode.
       CoreSystem::store(a, scs::ISPR, 1);
       a.bkpt(9);
       handlers[irqExc(0)] = a.here();
       a.ldrConst(r1, 0xFFFFFFF9);
       a.bind(at);
       a.bx(r1);
     },
     "EXC_RETURN 0xfffffff9 returns to Thread mode with 2 exceptions active", false},
    {"vector fetch",
     [](Asm& a, Asm::Label& at, auto&) {
       // IRQ 16 is exception 32, so its vector is at 0x1fff0300 + 4 * 32 = 0x1fff0380.
       CoreSystem::store(a, scs::VTOR, kRomBase + 0x300);  // IRQ 16 and up lie past the ROM
       CoreSystem::store(a, scs::ISER, 1u << 16);
       CoreSystem::store(a, scs::ISPR, 1u << 16);
       a.bind(at);  // the interrupted instruction
       a.bkpt(9);
     },
     "vector fetch for IRQ 16 failed at 0x1fff0380", false},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

// Places the case's code, a closing BKPT and a HardFault handler in one program, runs it for 100
// microseconds, then checks the fault three ways: the stored report, the callback's copy, and what
// the handler itself saw on its stack and in IPSR.
TEST_P(Faults, EndInHardFaultWithAReport) {
  const FaultCase& c = GetParam();
  CoreSystem sys;
  Asm a(kCodeBase);
  std::map<unsigned, Asm::Label> handlers;
  Asm::Label at = a.label();
  auto main = a.here();
  c.body(a, at, handlers);
  a.bkpt(9);  // not reached
  auto hardFault = a.here();
  // The frame is r0-r3, r12, LR, return address, xPSR, so the seventh word is at 6 * 4 = 24. This
  // holds only while the handler has pushed nothing.
  a.ldr(r4, sp, 24);  // the stacked return address
  CoreSystem::keep(a, 0, r4);
  a.mrs(r4, kIpsr);
  CoreSystem::keep(a, 1, r4);
  // Returning would run the faulting instruction again and add reports; spinning keeps the count
  // at one and the core in Running.
  auto spin = a.here();
  a.b(spin);
  handlers[kExcHardFault] = hardFault;
  sys.load(a, main, handlers);
  // The ROM's copy of the HardFault vector for the VTOR case.
  const uint32_t hf = a.addressOf(hardFault) | 1;
  // 0x300 must match the offset the vector fetch case puts in VTOR. Once VTOR has moved, HardFault
  // is fetched from there too, at 0x300 + 4 * 3 = 0x30c.
  std::memcpy(&sys.rom[0x300 + 4 * kExcHardFault], &hf, 4);
  sys.cpu.invalidate(kRomBase, kRomBase + kRomSize);

  std::vector<Cpu::FaultReport> seen;
  sys.cpu.onFault([&](const Cpu::FaultReport& f) { seen.push_back(f); });
  sys.runUntil(micros(100));

  // The label's address is asked for only when faultPc is zero, as it may be unbound otherwise.
  const uint32_t pc = c.faultPc ? c.faultPc : a.addressOf(at);
  ASSERT_EQ(sys.cpu.faults().size(), 1u) << (sys.cpu.faults().empty() ? "" : sys.cpu.faults()[0].reason);
  const Cpu::FaultReport& f = sys.cpu.faults()[0];
  EXPECT_EQ(f.reason, c.reason);
  EXPECT_EQ(f.pc, pc);
  EXPECT_FALSE(f.lockup);
  EXPECT_GT(f.when, 0u);
  EXPECT_LE(f.when, micros(100));
  if (c.threadMode) {
    EXPECT_EQ(f.lr, kMarkLr);
    // The mask keeps N, Z, C, V and the low six bits of the exception number, which is 0 in Thread
    // mode. The T bit is not checked.
    EXPECT_EQ(f.xpsr & 0xF000003F, 0x80000000u);  // N set, Thread mode
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].reason, f.reason);
  // The HardFault handler ran, returning to the faulting instruction.
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Running);
  EXPECT_EQ(sys.var(1), kExcHardFault);
  EXPECT_EQ(sys.var(0), pc);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Faults, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  // The cast matters because isalnum is undefined for negative char values.
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

// The handler's first instruction is itself undefined, and a fault at HardFault level has nowhere
// to escalate. The second report carries the lockup mark, not the first.
TEST(Lockup, AFaultInHardFaultLocksTheCoreUpAndTimeGoesOn) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  a.udf(1);
  auto hardFault = a.here();
  auto inHandler = a.here();
  a.udf(2);
  sys.load(a, main, {{kExcHardFault, hardFault}});
  sys.runUntil(millis(1));
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Lockup);
  EXPECT_EQ(sys.cpu.now(), millis(1));
  ASSERT_EQ(sys.cpu.faults().size(), 2u);
  EXPECT_FALSE(sys.cpu.faults()[0].lockup);
  EXPECT_TRUE(sys.cpu.faults()[1].lockup);
  EXPECT_EQ(sys.cpu.faults()[1].reason, "undefined instruction 0xde02 in HardFault: lockup");
  EXPECT_EQ(sys.cpu.faults()[1].pc, a.addressOf(inHandler));
  // In lockup the architecture shows the PC as 0xFFFFFFFE, so the faulting address is found only
  // in the report.
  EXPECT_EQ(sys.cpu.reg(15), 0xFFFFFFFEu);
  const uint64_t executed = sys.cpu.instructions();
  sys.runUntil(millis(5));
  EXPECT_EQ(sys.cpu.now(), millis(5));
  // Four more milliseconds passed without a single instruction being executed.
  EXPECT_EQ(sys.cpu.instructions(), executed);
}

TEST(Lockup, StackingIntoNothingLocksUp) {
  CoreSystem sys;
  Asm a(kCodeBase);
  auto main = a.here();
  CoreSystem::store(a, scs::ISER, 1);
  a.ldrConst(r1, 0x30000000);
  // An eight-word frame below 0x30000000 starts at 0x2fffffe0, where nothing is mapped. HardFault
  // stacks at the same place and fails too, so the handler never runs.
  a.mov(sp, r1);
  CoreSystem::store(a, scs::ISPR, 1);
  a.bkpt(9);
  auto h = a.here();
  a.bx(lr);
  sys.load(a, main, {{irqExc(0), h}, {kExcHardFault, h}});
  sys.runUntil(micros(100));
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Lockup);
  ASSERT_EQ(sys.cpu.faults().size(), 2u);
  EXPECT_EQ(sys.cpu.faults()[0].reason, "stacking for IRQ 0 failed at 0x2fffffe0");
  EXPECT_EQ(sys.cpu.faults()[1].reason, "stacking for HardFault failed at 0x2fffffe0: lockup");
}

TEST(Lockup, AFailingResetVectorLocksUp) {
  CoreSystem sys;
  // The vector table is read during reset, so the core is locked up at once, with no program
  // loaded and no time run.
  sys.cpu.reset(0x50000000);
  EXPECT_EQ(sys.cpu.state(), Cpu::State::Lockup);
  ASSERT_EQ(sys.cpu.faults().size(), 1u);
  EXPECT_EQ(sys.cpu.faults()[0].reason, "reset vector fetch failed at 0x50000000: lockup");
}

}  // namespace
}  // namespace lpcsim::test
