// Inside the Cortex-M0+ core: the state behind `Cpu`, shared by the interpreter (cpu.cpp), the
// decoder (decode.cpp) and the exception model with the private peripherals (system.cpp).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu.h"

namespace lpcsim {

// Handlers of the interpreter. The decoder turns each halfword address of a code region into an
// `Op` naming one of these; the interpreter's tables of labels (the address an Op carries, and
// the one instruction by instruction) are made from the same list, so they cannot disagree.
//   Decode      not decoded yet (or invalidated)
//   Refetch     past the end of a region: find the region of the PC again
//   Breakpoint  a debugger breakpoint sits on this address
//   FetchFault  the second halfword of a 32-bit instruction is outside the region
//   Undef       UNDEFINED on ARMv6-M
//   ...k        the PC as an operand, resolved at decode time to a constant
//   B<cond>, B, BL   near forms: the target is in the same region, reached by a displacement
//   BcondFar, BLFar  the target is elsewhere (absolute address)
#define LPCSIM_HANDLERS(X)                                                                      \
  X(Decode) X(Refetch) X(Breakpoint) X(FetchFault) X(Undef)                                     \
  X(LSLi) X(LSRi) X(ASRi) X(MOVSr) X(ADDSr) X(SUBSr) X(ADDSi3) X(SUBSi3)                        \
  X(MOVSi) X(CMPi) X(ADDSi8) X(SUBSi8)                                                          \
  X(ANDS) X(EORS) X(LSLSr) X(LSRSr) X(ASRSr) X(ADCS) X(SBCS) X(RORS)                            \
  X(TST) X(RSBS) X(CMPr) X(CMN) X(ORRS) X(MULS) X(BICS) X(MVNS)                                 \
  X(ADDhi) X(ADDk) X(ADDsp) X(ADDpc) X(CMPhi) X(MOVhi) X(MOVk) X(MOVsp) X(MOVpc) X(BX) X(BLX)   \
  X(LDRlit) X(STRr) X(STRHr) X(STRBr) X(LDRSBr) X(LDRr) X(LDRHr) X(LDRBr) X(LDRSHr)             \
  X(STRi) X(LDRi) X(STRBi) X(LDRBi) X(STRHi) X(LDRHi) X(STRsp) X(LDRsp)                         \
  X(ADDrsp) X(ADDspi) X(SUBspi) X(SXTH) X(SXTB) X(UXTH) X(UXTB) X(REV) X(REV16) X(REVSH)        \
  X(PUSH) X(POP) X(POPpc) X(STM) X(LDM)                                                         \
  X(CPSIE) X(CPSID) X(BKPT) X(NOP) X(WFE) X(WFI) X(SEV) X(UDF) X(SVC) X(MSR) X(MRS) X(Barrier)  \
  X(BEQ) X(BNE) X(BCS) X(BCC) X(BMI) X(BPL) X(BVS) X(BVC)                                       \
  X(BHI) X(BLS) X(BGE) X(BLT) X(BGT) X(BLE)                                                     \
  X(B) X(BL) X(BcondFar) X(BLFar)

enum Handler : uint8_t {
#define LPCSIM_ENUM(name) h##name,
  LPCSIM_HANDLERS(LPCSIM_ENUM)
#undef LPCSIM_ENUM
  hCount
};

// Pairs. Inside a run counted at once, an instruction of the first list followed by one of
// the second is done by a handler of its own for the two: the first's work, then a direct jump
// into the second's handler, which saves the jump through the second Op's address (the costly
// part of an instruction as simple as these). Instruction by instruction they stay two.
#define LPCSIM_PAIR_FIRST(X)                                                                  \
  X(MOVSr) X(LSLi) X(LSRi) X(ASRi) X(ADDSr) X(SUBSr) X(ADDSi3) X(SUBSi3) X(MOVSi) X(CMPi)     \
  X(ADDSi8) X(SUBSi8) X(ANDS) X(EORS) X(ORRS) X(BICS) X(TST) X(CMPr) X(MULS) X(ADCS) X(RORS)  \
  X(MOVhi) X(ADDhi) X(UXTB) X(UXTH) X(ADDrsp)
// Loads and stores at the head of a pair: after a slow-path access the second goes on
// instruction by instruction, as it would alone.
#define LPCSIM_PAIR_FIRST_MEM(X) X(LDRi) X(STRi)
// The second list, as M(first, second) for one first.
#define LPCSIM_PAIR_SECOND(M, f)                                                               \
  M(f, MOVSr) M(f, LSLi) M(f, LSRi) M(f, ASRi) M(f, ADDSr) M(f, SUBSr) M(f, ADDSi3)            \
  M(f, SUBSi3) M(f, MOVSi) M(f, CMPi) M(f, ADDSi8) M(f, SUBSi8) M(f, ANDS) M(f, EORS)          \
  M(f, ORRS) M(f, BICS) M(f, TST) M(f, CMPr) M(f, MULS) M(f, ADCS) M(f, RORS) M(f, MOVhi)      \
  M(f, ADDhi) M(f, UXTB) M(f, UXTH) M(f, ADDrsp)                                               \
  M(f, LDRlit) M(f, LDRi) M(f, LDRBi) M(f, LDRHi) M(f, LDRsp) M(f, LDRr) M(f, STRi)            \
  M(f, STRBi) M(f, STRHi) M(f, STRsp) M(f, PUSH) M(f, POP) M(f, POPpc)                         \
  M(f, BEQ) M(f, BNE) M(f, BCS) M(f, BCC) M(f, BMI) M(f, BPL) M(f, BHI) M(f, BLS) M(f, BGE)    \
  M(f, BLT) M(f, BGT) M(f, BLE) M(f, B) M(f, BL) M(f, BX)

namespace pairs {
#define LPCSIM_PAIR_H(name) h##name,
#define LPCSIM_PAIR_H2(f, name) h##name,
constexpr Handler kFirst[] = {LPCSIM_PAIR_FIRST(LPCSIM_PAIR_H) LPCSIM_PAIR_FIRST_MEM(LPCSIM_PAIR_H)};
constexpr Handler kSecond[] = {LPCSIM_PAIR_SECOND(LPCSIM_PAIR_H2, _)};
#undef LPCSIM_PAIR_H
#undef LPCSIM_PAIR_H2
constexpr unsigned kFirsts = sizeof kFirst / sizeof kFirst[0];
constexpr unsigned kSeconds = sizeof kSecond / sizeof kSecond[0];
constexpr unsigned kCount = kFirsts * kSeconds;
// Handler -> place in a list, or -1.
constexpr std::array<int8_t, hCount> places(const Handler* list, unsigned n) {
  std::array<int8_t, hCount> at{};
  for (auto& x : at) x = -1;
  for (unsigned i = 0; i < n; ++i) at[list[i]] = static_cast<int8_t>(i);
  return at;
}
constexpr auto kFirstAt = places(kFirst, kFirsts);
constexpr auto kSecondAt = places(kSecond, kSeconds);
// The pair's place among the interpreter's handler addresses (after the hCount single ones),
// or -1 when the two make no pair.
constexpr int code(Handler first, Handler second) {
  const int f = kFirstAt[first], s = kSecondAt[second];
  return f < 0 || s < 0 ? -1 : static_cast<int>(hCount + f * kSeconds + s);
}
}  // namespace pairs

// What ends a run of instructions counted at once: whatever may jump, stop the core, take an
// exception or ask for a look at pending exceptions afterwards; the 32-bit instructions (so a
// run moves by one halfword at a time); and what is not an instruction yet.
constexpr bool endsRun(Handler h) {
  switch (h) {
    case hDecode: case hRefetch: case hBreakpoint: case hFetchFault: case hUndef:
    case hADDpc: case hMOVpc: case hBX: case hBLX: case hPOPpc:
    case hCPSIE: case hBKPT: case hWFE: case hWFI: case hUDF: case hSVC:
    case hMSR: case hMRS: case hBarrier:
    case hBEQ: case hBNE: case hBCS: case hBCC: case hBMI: case hBPL: case hBVS: case hBVC:
    case hBHI: case hBLS: case hBGE: case hBLT: case hBGT: case hBLE:
    case hB: case hBL: case hBcondFar: case hBLFar:
      return true;
    default:
      return false;
  }
}

// PUSH and POP whose low registers form one range r<a>..r<a+b-1> (or none) have it in the Op;
// other lists have b = kNotARange.
constexpr uint8_t kNotARange = 0xFF;

// One predecoded instruction (32 bytes).
//
// Runs: the instructions from an Op up to the first one that may jump, stop or change what
// happens next (a branch, an exception, MSR, CPSIE, WFI, a not yet decoded Op) form its run;
// `runCyc` and `runN` sum the cycles and instructions of the whole run, that last instruction
// included. When the run cannot use up the cycle budget on the way (`runNeed`, its cycles and
// the most its data reads can add, stays below it) the interpreter counts it once on entering
// and executes it without looking at the budget after each instruction, every handler jumping
// straight to the next one's `code`; otherwise, and after any slow-path access, it goes
// instruction by instruction, through the handler that `h` names. An Op that is not decoded
// has sums that never fit.
//
// `code` is the address of the handler inside a run (Cpu::Impl::handlerCode): the one `h`
// names, or one that does this instruction and the conditional branch after it at once (a
// compare, test or count and its branch are one step there, while instruction by instruction
// they stay two).
struct Op {
  const void* code = nullptr;  // set with the handler (setHandler), never left null
  uint32_t imm = 0;  // immediate, Rm, register list (with its bytes in bits 31:16), displacement,
                     // absolute address or value
  uint32_t runCyc = ~0u;      // cycles of this Op's run, from here to its end
  uint32_t runNeed = ~0u;     // runCyc + runSlack: the budget the run must stay below
  uint16_t runSlack = 0xFFFF; // the most the run's data reads can add (flash wait states)
  uint16_t runN = 0;          // instructions of the run
  uint8_t h = hDecode;
  uint8_t cyc = 0;   // cycles when it completes the ordinary way, fetch wait state included;
                     // 0 for what does not complete (BKPT, UDF, undefined, breakpoints)
  uint8_t a = 0;     // Rd / Rt / condition / extra cycles of a taken branch
  uint8_t b = 0;     // Rn / Rm
};
// A memory region the core reaches directly.
struct Region {
  uint32_t base = 0;
  uint32_t size = 0;         // 0 for the placeholder of an empty address bucket
  uint8_t* data = nullptr;
  uint32_t ws = 0;           // wait states of a read or fetch (flash only)
  uint32_t wsize = 0;        // size of the fast write window: 0 when read-only or holding code
  uint32_t rsize = 0;        // size of the fast read window: 0 while a watchpoint watches reads
  bool writable = false;
  bool flash = false;
  bool holdsCode = false;    // instructions of a writable region were decoded: writes invalidate
  Region* next = nullptr;    // next region in the same 16 MB bucket
  std::unique_ptr<Op[]> ops; // size / 2 entries and one hRefetch sentinel (a run of its own)
};

// Why the interpreter returned to the slow path.
enum class Exit : uint8_t {
  Limit,       // cycle budget spent, or something asked for attention
  Fault,       // faultMsg says what; r[15] is the faulting instruction
  Undef,       // undefined instruction at r[15]; exitArg is the encoding
  Svc,         // SVC at r[15]; exitArg its immediate
  Bkpt,        // BKPT at r[15]; exitArg its immediate
  Breakpoint,  // debugger breakpoint at r[15]
  Wfi,         // r[15] is the next instruction
  Wfe,
  ExcReturn,   // exitArg is the EXC_RETURN value, r[15] the returning instruction
  InvState,    // branch to r[15] without the Thumb bit
  FetchFault,  // nothing to execute at r[15]
  Resync,      // a bus callback reset the core; the instruction was abandoned
};

struct Cpu::Impl {
  Impl(SystemBus& bus, Scheduler& sched);

  SystemBus& bus;
  Scheduler& sched;

  // ---- Registers -------------------------------------------------------------------------
  uint32_t r[16] = {};       // r[13] is the SP in use; r[15] is valid outside the interpreter
                             // and, during a slow-path access, the accessing instruction
  uint32_t altSp = 0;        // the banked stack pointer that is not in use
  // Flags kept as values: N = fn bit 31, Z = (fz == 0), C = fc (0 or 1), V = fv bit 31.
  uint32_t fn = 0, fz = 1, fc = 0, fv = 0;
  uint32_t ipsr = 0;
  bool tbit = true;          // EPSR.T
  uint32_t primask = 0;
  uint32_t spsel = 0;        // CONTROL.SPSEL
  bool event = false;        // the event register of WFE/SEV

  // ---- Time ------------------------------------------------------------------------------
  Ticks now = 0;             // board time up to the last fold
  uint64_t cyc = 0;          // cycles run since the last fold
  uint64_t lim = 0;          // cycle budget since the last fold before the interpreter stops
  Ticks limitTicks = 0;      // the time the slice in progress ends at
  uint32_t hz = 12'000'000;
  uint32_t tpc = ticksPerCycle(12'000'000);
  uint64_t totalCycles = 0;
  uint64_t instructions = 0;
  Ticks slept = 0;
  Cpu::State state = Cpu::State::Lockup;
  Ticks stallEnd = 0;
  bool attention = false;    // re-examine pending exceptions, resets and state before going on
  bool resetRequest = false; // AIRCR.SYSRESETREQ written
  uint64_t resetSerial = 0;  // counts resets, so that a bus callback that reset us is noticed
  bool stepping = false;     // step(): one instruction only
  bool runs = true;          // runs counted at once (Op); false: every instruction on its own

  // ---- Memory ----------------------------------------------------------------------------
  std::vector<std::unique_ptr<Region>> regions;
  Region empty;              // stands in for every 16 MB bucket without a region
  std::array<Region*, 256> map{};
  unsigned flashWs = 0;
  uint32_t ioBase = 0, ioSize = 0;  // the single-cycle I/O port
  std::string faultMsg;
  uint32_t exitArg = 0;

  // ---- Exceptions, NVIC, SCB -------------------------------------------------------------
  // Exception numbers: 1 Reset, 2 NMI, 3 HardFault, 11 SVCall, 14 PendSV, 15 SysTick, 16+n IRQ n.
  static constexpr unsigned kNmi = 2, kHardFault = 3, kSvc = 11, kPendSv = 14, kSysTick = 15;
  static constexpr unsigned kIrq0 = 16, kExceptions = 48;
  uint64_t pending = 0;      // bit per exception number
  uint64_t active = 0;
  uint32_t irqEnabled = 0;   // NVIC ISER
  uint32_t irqLevel = 0;     // device interrupt lines that are high
  bool nmiLevel = false;
  std::array<uint8_t, 32> irqPrio{};  // NVIC IPR bytes (bits 7:6 implemented)
  uint8_t prioSvc = 0, prioPendSv = 0, prioSysTick = 0;
  uint32_t vtor = 0;
  uint32_t scr = 0;

  // ---- SysTick ---------------------------------------------------------------------------
  uint32_t stCtrl = 0;       // ENABLE, TICKINT, CLKSOURCE (COUNTFLAG separately)
  bool stCountFlag = false;
  uint32_t stReload = 0;
  uint32_t stValue = 0;      // the counter while it does not count
  uint32_t stCalib = 0;
  uint32_t stRefHz = 0;
  bool stRunning = false;    // counting: value follows from stAnchor/stAnchorValue
  Ticks stAnchor = 0;        // a clock edge at which the counter held stAnchorValue
  uint32_t stAnchorValue = 0;
  uint32_t stTpc = 0;        // ticks per SysTick clock while counting
  Event stEvent{"SysTick", nullptr};

  // ---- Faults and debugging --------------------------------------------------------------
  std::vector<Cpu::FaultReport> faults;
  std::function<void(const Cpu::FaultReport&)> faultHook;
  bool debugger = false;
  std::function<bool(unsigned)> bkptHook;
  unsigned minIrqLatency = 0;  // cycles from an interrupt's entry to its handler, at least
  uint32_t remapSize = 0, remapTo = 0;  // vector fetches below remapSize read from remapTo + address
  std::vector<uint32_t> breakpoints;
  struct Watchpoint {
    uint32_t addr, len;
    Cpu::Watch kind;
  };
  std::vector<Watchpoint> watchpoints;  // while any is set, every data access takes the slow path
  std::optional<Cpu::WatchHit> watchHit;
  bool haltPending = false;
  void checkWatch(uint32_t a, unsigned size, bool write);
  void updateFastWindows();
  uint32_t skipBreakpoint = ~0u;  // the breakpoint the core resumes from, not hit again once
  uint32_t lowestSp = ~0u;

  // ---- Interpreter (cpu.cpp) -------------------------------------------------------------
  Exit execute();
  // The addresses of the interpreter's handlers inside a run, by Handler (Op::code): the
  // constructor's call of execute() hands them out while this is still null.
  const void* const* handlerCode = nullptr;
  void setHandler(Op& op, Handler h) const {
    op.h = h;
    op.code = handlerCode[h];
  }
  Op blankOp() const {
    Op op;
    op.code = handlerCode[hDecode];
    return op;
  }
  void fold() {
    now += cyc * tpc;
    totalCycles += cyc;
    lim = lim > cyc ? lim - cyc : 0;
    cyc = 0;
  }
  void addCycles(uint64_t n) {
    now += n * tpc;
    totalCycles += n;
  }
  // The interpreter returns at least this often (and `run` goes on), so that an Op that is
  // not decoded, whose run sums to more than this, never counts as fitting.
  static constexpr uint64_t kMaxBudget = uint64_t{1} << 31;
  void recomputeLimit() {
    if (attention || stepping || tpc == 0 || now >= limitTicks) lim = 0;
    else lim = std::min<uint64_t>((limitTicks - now + tpc - 1) / tpc, kMaxBudget);
  }
  void requestAttention() {
    attention = true;
    lim = 0;
  }
  // After a bus access: an event armed sooner than the slice end shortens the slice.
  void checkEarlier() {
    Ticks t = sched.nextTime();
    if (t < limitTicks) {
      limitTicks = t;
      recomputeLimit();
    }
  }
  // Slow paths of the interpreter's loads and stores: 1 done, 2 done on the single-cycle I/O
  // port, 0 fault (faultMsg set), -1 the core was reset by a bus callback.
  int slowRead(uint32_t addr, unsigned size, uint32_t& v);
  int slowWrite(uint32_t addr, unsigned size, uint32_t v);
  Region* findRegion(uint32_t addr) const {
    for (Region* g = map[addr >> 24]; g; g = g->next)
      if (addr - g->base < g->size) return g;
    return nullptr;
  }
  void markCode(Region& g) {
    if (g.writable && !g.holdsCode) {
      g.holdsCode = true;
      g.wsize = 0;
    }
  }
  // Drops the Ops of [begin, end) and those of every run that reaches into it.
  void invalidateOps(uint32_t begin, uint32_t end);
  void invalidateAllOps();
  bool isBreakpoint(uint32_t addr) const;

  // ---- Polling loops at the speed of sleep (pollskip.cpp) ----------------------------------
  // A loop that reads only steady values (SystemBus::readSteady, or memory it does not write),
  // writes nothing and comes back to the same state after one turn does the same turn again
  // until the next event: the core records one turn, instruction by instruction, and then
  // moves along it in whole cycles up to where stepping would have stopped, every register as
  // stepping would leave it. Bus reads at one instruction coming round again without a bus
  // write between them make a loop a candidate. A loop that reads a down-counter of the core's
  // clock (SystemBus::readCountsDown) comes back with the registers fed from the count moved by
  // a whole turn's cycles: such a loop runs in closed form too, each register moving by its
  // slope a turn, for as many turns as every branch it takes is sure to go the same way.
  struct PollPoint {
    uint32_t r[16];
    uint32_t flags;    // N Z C V in bits 3..0
    uint64_t cycles;   // from the head of the turn to this instruction
  };
  struct PollRead {
    uint32_t addr;
    uint8_t size;
    bool bus;          // through the system bus (else a memory region)
    uint32_t value;    // in the recorded turn
    bool counting = false;  // a down-counter of the core's clock
    uint16_t insn = 0;      // the instruction of the turn that read it
  };
  // What sets the flags at a point of a counting loop: an instruction of the turn (`setter`,
  // from the turn before when `lag`), or nothing in the turn (-1: as recorded).
  struct FlagSource {
    int16_t setter = -1;
    bool lag = false;
  };
  // An instruction of the turn that sets flags: from x - y, x + y, or a result v (= x).
  struct FlagSetter {
    enum Kind : uint8_t { Fixed, Sub, Add, Logic } kind = Fixed;
    uint32_t x = 0, xs = 0, y = 0, ys = 0;  // operands in the recorded turn and a turn's change
    uint32_t after = 0;                     // the flags after it in the recorded turn (Fixed)
  };
  struct PollLoop {
    std::vector<PollPoint> points;  // one per instruction of the turn; points[0] is its head
    std::vector<PollRead> reads;
    uint64_t cycles = 0;            // of one turn
    // A counting loop: per point each register's change a turn and the flags' sources; the
    // setters; how many turns after the recorded one go the same way (else all slopes are 0,
    // the flags as recorded, and there is no such bound).
    bool counting = false;
    std::vector<std::array<uint32_t, 16>> slopes;
    std::vector<std::array<FlagSource, 4>> flagSources;  // N Z C V
    std::vector<FlagSetter> setters;                     // one per instruction
    uint64_t horizon = ~uint64_t{0};
    uint32_t primask = 0, spsel = 0, altSp = 0, ipsr = 0;
    bool event = false;
    bool valid = false;
  };
  bool pollOn = true;              // LPCSIM_NO_POLL_SKIP=1 turns it off
  bool pollCandidate = false;      // stop after this instruction and try to record a turn
  uint32_t pollAnchor = 0;         // the instruction whose bus reads are counted
  unsigned pollHits = 0, pollMisses = 0;
  unsigned pollNeeded = 2;         // hits before a try; doubles after each failed try
  bool recording = false;          // every access of the turn goes through the slow paths
  bool recordSpoiled = false;      // the turn wrote, or read what is not steady
  uint16_t recordInsn = 0;         // the instruction of the turn being recorded
  std::vector<PollRead> recorded;
  PollLoop loop;
  uint32_t pollFlags() const {
    return ((fn >> 31) << 3) | (fz == 0 ? 4u : 0u) | (fc ? 2u : 0u) | (fv >> 31);
  }
  bool pollAllowed() const {
    return pollOn && breakpoints.empty() && watchpoints.empty() && !stepping && skipBreakpoint == ~0u;
  }
  void notePollRead() {
    if (recording) return;
    if (r[15] == pollAnchor) {
      pollMisses = 0;
      if (++pollHits >= pollNeeded) {
        pollCandidate = true;
        requestAttention();
      }
    } else if (++pollMisses > 8) {
      pollAnchor = r[15];
      pollHits = pollMisses = 0;
    }
  }
  Ticks polled = 0;                // board time moved along polling loops
  bool pollRecord();               // records a turn from here and moves along it
  // The recorded point the core is at (and in which turn after the recorded one), what the loop
  // reads being as it would be there; -1 when it is not in the loop.
  int pollPoint(uint64_t& turn);
  bool pollResume();               // at a point of the recorded loop, its reads as they were
  void pollAlong(size_t at, uint64_t turn);  // along the loop from point `at` of `turn`
  bool pollMatches(const PollPoint& p) const;
  // Makes the recorded turn a counting loop if it is one (`end`: the registers after it).
  bool pollCounting(const std::vector<PollPoint>& points, const uint32_t (&end)[16], uint64_t cycles);
  static bool pollSame(const FlagSetter& s, uint32_t bits, uint64_t turns);
  // The registers and flags at point `at` of `turn`.
  void pollState(size_t at, uint64_t turn, uint32_t (&regs)[16], uint32_t& flags) const;

  // ---- Decoder (decode.cpp) --------------------------------------------------------------
  void decode(Region& g, uint32_t pc, Op& op);
  // Decodes the Op at `pc` and the rest of its run, and sums the run into each of them.
  void decodeRun(Region& g, uint32_t pc);

  // ---- Memory for the exception model and debuggers (system.cpp) -------------------------
  // Reads and writes outside the interpreter: regions, the private peripheral bus, the bus.
  // `ws` gets the wait states of the access.
  bool readMem(uint32_t addr, unsigned size, uint32_t& v, uint32_t* ws = nullptr);
  bool writeMem(uint32_t addr, unsigned size, uint32_t v);
  bool ppbRead(uint32_t addr, uint32_t& v);
  bool ppbWrite(uint32_t addr, uint32_t v);
  // The private peripheral bus as a declared register map (system.cpp).
  struct PpbRegister {
    uint32_t addr;
    const char* name;
    uint32_t (*read)(Impl&);
    void (*write)(Impl&, uint32_t);  // null: read-only, writes are ignored
  };
  static const PpbRegister* findPpb(uint32_t addr);
  static uint32_t icsrRead(Impl& m);
  static void icsrWrite(Impl& m, uint32_t v);
  static uint32_t systCsrRead(Impl& m);
  static void systCsrWrite(Impl& m, uint32_t v);
  static void systRvrWrite(Impl& m, uint32_t v);
  static void systCvrWrite(Impl& m, uint32_t v);
  template <unsigned N> static uint32_t iprRead(Impl& m);
  template <unsigned N> static void iprWrite(Impl& m, uint32_t v);

  // ---- Exception model (system.cpp) ------------------------------------------------------
  uint32_t xpsr() const {
    return (fn & 0x80000000u) | (fz == 0 ? 0x40000000u : 0) | (fc << 29) |
           ((fv >> 31) << 28) | (tbit ? 0x01000000u : 0) | ipsr;
  }
  void setApsr(uint32_t v) {
    fn = v & 0x80000000u;
    fz = (v & 0x40000000u) ? 0 : 1;
    fc = (v >> 29) & 1;
    fv = (v << 3) & 0x80000000u;
  }
  void noteSp(uint32_t sp) {
    if (sp < lowestSp) lowestSp = sp;
  }
  bool usingPsp() const { return spsel && ipsr == 0; }
  void setSpsel(uint32_t v);          // CONTROL.SPSEL, swapping the banked SP
  int priorityOf(unsigned exc) const; // -2 NMI, -1 HardFault, 0..192 configurable
  int executionPriority(bool withPrimask = true) const;
  int pendingToTake(bool withPrimask = true) const;  // exception number or 0
  void setPending(unsigned exc);
  void setIrqPending(unsigned n);
  void deactivate(unsigned exc);
  void reset(uint32_t vectorTable);
  // Entry: stacks the frame and vectors. `ret` is the return address of the frame.
  void takeException(unsigned exc, uint32_t ret);
  // Vectors to the handler of `exc`; false (and `why`) when the vector cannot be read.
  bool enterHandler(unsigned exc, uint32_t excReturn, unsigned cycles, std::string& why, unsigned minCycles = 0);
  void exceptionReturn(uint32_t excReturn, uint32_t insnPc);
  void fault(const std::string& reason, uint32_t pc);
  void lockup(const std::string& reason, uint32_t pc);
  void service();                     // between instructions: resets, pending exceptions
  void handleExit(Exit e);
  bool sleepWfe = false;             // asleep in WFE (events wake it too), else WFI
  bool sleepShouldEnd();              // the wake-up condition of the sleep in progress
  void sleep(bool wfe);
  void wake();
  uint32_t arrivalWs(uint32_t pc) const;  // fetch wait state of a jump to `pc`
  uint32_t readSpecial(uint32_t sysm) const;
  void writeSpecial(uint32_t sysm, uint32_t v);

  // ---- SysTick (system.cpp) --------------------------------------------------------------
  uint32_t systickTpc() const;
  uint32_t systickValue();
  void systickCatchUp();
  void systickWrap(Ticks when);
  void systickRestart(uint32_t value);  // counting from `value` at the current time
  void systickFreeze();
  void systickSchedule();
  void systickClockChanged();
};

std::string hex32(uint32_t v);

}  // namespace lpcsim
