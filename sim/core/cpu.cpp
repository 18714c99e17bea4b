// The ARMv6-M interpreter and the run loop of the core.
//
// Hot loop: code regions hold one predecoded Op per halfword (decode.cpp); inside a run the loop
// jumps from handler to handler through the label address each Op carries (a pair's handler
// jumps straight into the second's), instruction by instruction through a table of labels by
// handler. The registers are in memory (`r`), the flags and the budget in locals, which go to
// the core's state around every call out of the loop. Cycles are folded into board time
// only at slow-path accesses (the bus, the private peripheral bus) and when the loop ends, so
// that a peripheral that asks the time from inside an access gets it exactly. Anything that
// needs a look between instructions (an interrupt made pending, PRIMASK cleared, a clock
// change, a stall) zeroes the cycle budget, and the loop ends after the instruction in progress.
//
// The loop ends early too when an event is armed on the scheduler earlier than the end of the
// slice (checked after every slow-path access), so that the board fires it in time.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/cpu_impl.h"

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
// The fast path of a memory access: the slow one (the bus, faults) is rare enough that the
// compiler should keep nothing in registers for it.
#define FAST(x) __builtin_expect_with_probability(!!(x), 1, 0.9999)

namespace lpcsim {
namespace {

// memcpy instead of a pointer cast keeps the byte buffers free of alignment and aliasing rules;
// with a constant size it becomes a plain load.
inline uint32_t ld32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t ld16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void st32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void st16(uint8_t* p, uint32_t v) {
  uint16_t h = static_cast<uint16_t>(v);
  std::memcpy(p, &h, 2);
}
inline uint32_t ld8(const uint8_t* p) { return *p; }
inline void st8(uint8_t* p, uint32_t v) { *p = static_cast<uint8_t>(v); }

// The fast path of a 4-, 2- or 1-byte access at offset `o` into a region window of `window`
// bytes: in range and aligned (the rotation moves misaligned low bits to the top, so one
// compare checks both; region bases are word-aligned).
inline bool fits4(uint32_t o, uint32_t window) { return std::rotr(o, 2) < (window >> 2); }
// With a 0x1000-byte window, offset 3 rotates to 0x80000001 and fails, while 0xFFE becomes 0x7FF
// and passes. An address below the region base wraps to a large offset and fails too, and a window
// of 0 fails for every offset, which is how the fast path is switched off.
inline bool fits2(uint32_t o, uint32_t window) { return std::rotr(o, 1) < (window >> 1); }
inline bool fits1(uint32_t o, uint32_t window) { return o < window; }

// Evaluates a condition code on the lazy flags of the interpreter: N and V live in bit 31 of their
// words, Z is set when its word is zero, and C is 0 or 1. The near branches have their tests built
// in, so the caller here is L_BcondFar.
bool conditionHolds(unsigned c, uint32_t N, uint32_t Z, uint32_t C, uint32_t V) {
  const bool n = static_cast<int32_t>(N) < 0, z = Z == 0, v = static_cast<int32_t>(V) < 0;
  switch (c) {
    case 0: return z;
    case 1: return !z;
    case 2: return C;
    case 3: return !C;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return C && !z;
    case 9: return !C || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    default: return true;
  }
}

const char* sizeName(unsigned size) {
  return size == 4 ? "word" : size == 2 ? "halfword" : "byte";
}

}  // namespace

static_assert(sizeof(Op) == 32);
// PUSH and POP whose low registers are one range keep it in the Op (first in `a`, count in
// `b`); any other list has `b` = kNotARange.
static_assert(std::endian::native == std::endian::little, "regions are read as little-endian words");

Cpu::Impl::Impl(SystemBus& b, Scheduler& s) : bus(b), sched(s), pollOn(Cpu::defaultPollSkip()) {
  map.fill(&empty);
  const char* e = std::getenv("LPCSIM_CORE_BY_INSTRUCTION");
  runs = !(e && std::strcmp(e, "1") == 0);
  execute();  // hands out handlerCode
  stEvent.setAction([this](Ticks when) { systickWrap(when); });
}

// ------------------------------------------------------------------------------------------
// Slow paths of loads and stores.

void Cpu::Impl::checkWatch(uint32_t a, unsigned size, bool write) {
  // Called for aligned accesses before they are carried out. The access itself still completes: a
  // match asks for a halt that takes effect after the instruction, and the first match ends the
  // search.
  for (const Watchpoint& w : watchpoints) {
    // In the kind, bit 0 selects writes and bit 1 selects reads, so a watchpoint with both bits
    // set reacts to either.
    if (!(static_cast<unsigned>(w.kind) & (write ? 1u : 2u))) continue;
    if (a + size <= w.addr || a >= w.addr + w.len) continue;
    // An earlier hit is kept until takeWatchHit collects it. The address reported is the first
    // watched byte touched: a word access at 0x10000000 against a one-byte watchpoint at
    // 0x10000002 reports 0x10000002.
    if (!watchHit) watchHit = Cpu::WatchHit{std::max(a, w.addr), w.kind};
    haltPending = true;
    requestAttention();
    return;
  }
}

// A window of zero sends accesses through slowRead or slowWrite. With watchpoints set that is
// needed for every region, so that checkWatch sees each access; a region that holds code needs it
// for writes, because slowWrite must discard the ops decoded from the old bytes. Run it again
// whenever one of these conditions changes.
void Cpu::Impl::updateFastWindows() {
  const bool watching = !watchpoints.empty();
  for (auto& g : regions) {
    g->rsize = watching ? 0 : g->size;
    g->wsize = watching || !g->writable || g->holdsCode ? 0 : g->size;
  }
}

int Cpu::Impl::slowRead(uint32_t a, unsigned size, uint32_t& v) {
  if (a & (size - 1)) {
    faultMsg = std::string("unaligned ") + sizeName(size) + " read at " + hex32(a);
    return 0;
  }
  if (!watchpoints.empty()) checkWatch(a, size, false);
  if (Region* g = findRegion(a)) {
    const uint8_t* p = g->data + (a - g->base);
    v = size == 4 ? ld32(p) : size == 2 ? ld16(p) : ld8(p);
    cyc += g->ws;
    if (recording) recorded.push_back({a, static_cast<uint8_t>(size), false, v, false, recordInsn});
    return 1;
  }
  fold();
  if ((a >> 20) == 0xE00) {
    recordSpoiled = true;  // the core's own registers: SysTick counts, COUNTFLAG clears on read
    if (size != 4 || !ppbRead(a, v)) {
      faultMsg = std::string("bus error: ") + sizeName(size) + " read at " + hex32(a);
      return 0;
    }
    return 1;
  }
  const uint64_t serial = resetSerial;
  const bool ok = bus.read(a, size, v);
  if (resetSerial != serial) return -1;
  if (!ok) {
    faultMsg = std::string("bus error: ") + sizeName(size) + " read at " + hex32(a);
    return 0;
  }
  if (size == 1) v &= 0xFF;
  else if (size == 2) v &= 0xFFFF;
  if (recording) {
    const bool counting = bus.readCountsDown(a, size);
    recorded.push_back({a, static_cast<uint8_t>(size), true, v, counting, recordInsn});
    if (!counting && !bus.readSteady(a, size)) recordSpoiled = true;
  } else if (pollOn) {
    notePollRead();
  }
  checkEarlier();
  return a - ioBase < ioSize ? 2 : 1;
}

int Cpu::Impl::slowWrite(uint32_t a, unsigned size, uint32_t v) {
  if (a & (size - 1)) {
    faultMsg = std::string("unaligned ") + sizeName(size) + " write at " + hex32(a);
    return 0;
  }
  if (!watchpoints.empty()) checkWatch(a, size, true);
  recordSpoiled = true;  // a turn that writes is not a polling loop
  pollHits = 0;
  if (Region* g = findRegion(a)) {
    if (!g->writable) {
      faultMsg = std::string(g->flash ? "write to flash at " : "write to read-only memory at ") + hex32(a);
      return 0;
    }
    uint8_t* p = g->data + (a - g->base);
    if (size == 4) st32(p, v);
    else if (size == 2) st16(p, v);
    else st8(p, v);
    if (g->holdsCode) invalidateOps(a, a + size);
    return 1;
  }
  fold();
  if ((a >> 20) == 0xE00) {
    if (size != 4 || !ppbWrite(a, v)) {
      faultMsg = std::string("bus error: ") + sizeName(size) + " write at " + hex32(a);
      return 0;
    }
    checkEarlier();
    return 1;
  }
  const uint64_t serial = resetSerial;
  const bool ok = bus.write(a, size, v);
  if (resetSerial != serial) return -1;
  if (!ok) {
    faultMsg = std::string("bus error: ") + sizeName(size) + " write at " + hex32(a);
    return 0;
  }
  checkEarlier();
  return a - ioBase < ioSize ? 2 : 1;
}

void Cpu::Impl::invalidateOps(uint32_t begin, uint32_t end) {
  if (end <= begin) return;
  loop.valid = false;  // the recorded turn may run through the changed code
  for (auto& up : regions) {
    Region& g = *up;
    // A 32-bit instruction that begins just below `begin` includes its first halfword.
    uint64_t lo = std::max<uint64_t>(begin >= 2 ? begin - 2 : 0, g.base);
    uint64_t hi = std::min<uint64_t>(end, uint64_t{g.base} + g.size);
    if (lo >= hi) continue;
    for (uint64_t a = lo & ~uint64_t{1}; a < hi; a += 2) g.ops[(a - g.base) >> 1] = blankOp();
    // The runs that reach into the range begin at the decoded instructions just before it
    // that do not end a run.
    for (uint32_t i = static_cast<uint32_t>(((lo & ~uint64_t{1}) - g.base) >> 1); i-- > 0;) {
      Op& op = g.ops[i];
      if (endsRun(static_cast<Handler>(op.h))) break;  // hDecode included
      op = blankOp();
    }
  }
}

void Cpu::Impl::invalidateAllOps() {
  const Op blank = blankOp();
  for (auto& up : regions) std::fill_n(up->ops.get(), up->size / 2, blank);
}

// ------------------------------------------------------------------------------------------
// The interpreter. Runs from r[15] until the cycle budget `lim` is spent or an instruction
// needs the slow path; returns why.

// GCC would merge every `goto *` into one shared jump (and spill the flags into vector
// registers); a dispatch of its own at the end of each handler lets the branch predictor learn
// the sequence of handlers. The sanitizers leave this one function out (without them the
// attribute does nothing): every handler's jump may reach any other, millions of edges in its
// flow graph, and instrumenting them took GCC three and a half minutes for this file instead of
// five seconds. The sanitized build checks all the code around it, the slow paths and every
// peripheral access included; the lockstep campaign against Unicorn checks the interpreter.
__attribute__((optimize("no-gcse", "no-tree-slp-vectorize", "no-crossjumping"), no_sanitize("address", "undefined")))
Exit Cpu::Impl::execute() {
  static const void* const kLabels[hCount + pairs::kCount] = {
#define LPCSIM_LABEL(name) &&L_##name,
#define LPCSIM_PAIR_LABEL(f, s) &&P_##f##_##s,
#define LPCSIM_PAIR_ROW(f) LPCSIM_PAIR_SECOND(LPCSIM_PAIR_LABEL, f)
      LPCSIM_HANDLERS(LPCSIM_LABEL)
      LPCSIM_PAIR_FIRST(LPCSIM_PAIR_ROW)
      LPCSIM_PAIR_FIRST_MEM(LPCSIM_PAIR_ROW)
#undef LPCSIM_PAIR_ROW
#undef LPCSIM_PAIR_LABEL
#undef LPCSIM_LABEL
  };

  // Instruction by instruction: the handlers that go on to `step`, which looks at the budget
  // (the register-only ones have a copy of their own for this; the others know the mode).
  static const void* const kStep[hCount] = {
#define LPCSIM_STEP(name) &&S_##name,
      LPCSIM_HANDLERS(LPCSIM_STEP)
#undef LPCSIM_STEP
  };
  if (UNLIKELY(!handlerCode)) {  // made once by the constructor
    handlerCode = kLabels;
    return Exit::Limit;
  }

  // The registers are reached through `this`, and the code region's bounds through `cur`,
  // so that the compiler keeps the locals of every instruction (flags, cycles) in registers.
  uint32_t (&R)[16] = r;
  uint64_t& n = instructions;  // counted in the core's state
  // The budget as what is left of it (lim - cyc), so that one register counts and compares;
  // `lim` itself is read and changed only at slow paths.
  int64_t left = static_cast<int64_t>(lim - cyc);
  // N and Z in one value: N is bit 63, Z is (low word == 0). A result v is kept sign-extended,
  // so one move sets both; the word pair (fn, fz) of the core's state fits as it is.
  int64_t NZ_ = static_cast<int64_t>((uint64_t{fn} << 32) | fz);
  uint32_t C_ = fc, V_ = fv;
  uint32_t tgt;
  // Instruction by instruction (handlers reached through kStep), or inside a run counted at
  // once (handlers reached through Op::code).
  bool stepMode = true;

  if (!tbit) return Exit::InvState;
  Region* cur = findRegion(r[15]);
  if (!cur) {
    exitArg = r[15];
    return Exit::FetchFault;
  }
  markCode(*cur);
  Op* ip = cur->ops.get() + ((r[15] - cur->base) >> 1);

#define PCOF(p) (cur->base + static_cast<uint32_t>((p) - cur->ops.get()) * 2u)
  // Every instruction's own cycles and count are added before it executes: at the entry of its
  // run for the whole run, or by `step` for it alone. A taken branch adds its extra cycles,
  // a flash read its wait states, as they happen.
  // The next instruction: register-only handlers have one copy for each mode (ALU below);
  // the others look at the mode.
#define NEXT()                      \
  do {                              \
    ++ip;                           \
    if (UNLIKELY(stepMode)) goto step; \
    goto* ip->code;                 \
  } while (0)
  // A load or store whose body (BODY_name) also begins pairs; it looks at the mode.
#define MEM(name) \
  L_##name:       \
  S_##name:       \
  BODY_##name     \
  NEXT();
  // A handler that touches only registers and flags, once for each mode: inside a run it goes
  // straight on to the next instruction's handler, instruction by instruction to `step`.
#define ALU(name)       \
  L_##name:             \
  alu_##name(ip);       \
  ++ip;                 \
  goto* ip->code;       \
  S_##name:             \
  alu_##name(ip);       \
  ++ip;                 \
  goto step;
  // After an instruction that ends a run: into the run at ip, counted at once if it fits.
#define ENTER()                                                  \
  do {                                                           \
    if (LIKELY(static_cast<int64_t>(ip->runNeed) < left)) {      \
      left -= ip->runCyc;                                        \
      n += ip->runN;                                             \
      stepMode = false;                                          \
      goto* ip->code;                                            \
    }                                                            \
    goto step;                                                   \
  } while (0)
#define SAVE()                                   \
  do {                                           \
    cyc = lim - static_cast<uint64_t>(left);     \
    FLAGS_OUT();                                 \
  } while (0)
#define LEAVE(code, pcval) \
  do {                     \
    r[15] = (pcval);       \
    SAVE();                \
    return code;           \
  } while (0)
#define SYNC_OUT() (cyc = lim - static_cast<uint64_t>(left))
#define SYNC_IN() (left = static_cast<int64_t>(lim - cyc))
#define N_WORD() static_cast<uint32_t>(static_cast<uint64_t>(NZ_) >> 32)
#define Z_WORD() static_cast<uint32_t>(NZ_)
#define FLAGS_OUT() (fn = N_WORD(), fz = Z_WORD(), fc = C_, fv = V_)
#define FLAGS_IN() (NZ_ = static_cast<int64_t>((uint64_t{fn} << 32) | fz), C_ = fc, V_ = fv)
  // A bus callback reset the core: its state is new, the instruction is dropped.
#define RESYNC()            \
  do {                      \
    return Exit::Resync;    \
  } while (0)
  // Around a call out of the interpreter: the flags go to the core's state and come back (the
  // budget does so through cyc), so that nothing of the hot loop but `ip` and the region is kept
  // across the call (which leaves the registers of the compiler free for them in the handlers).
#define PARK() FLAGS_OUT()
#define UNPARK() FLAGS_IN()
  // Around a slow-path access (r[15] the accessing instruction): the instruction leaves its run (what the run counted from here
  // on is taken back, and the rest goes instruction by instruction, since the access may
  // shorten the budget, stall, reset or rewrite code), and the time the access sees excludes
  // the instruction's own cycles, as on the bus: it completes after its access.
#define SLOW_BEGIN()                                   \
  const uint32_t ownCyc_ = ip->cyc, ownN_ = ownCyc_ != 0; \
  if (!stepMode) {                                     \
    left += ip->runCyc;                                 \
    n -= ip->runN;                                     \
    stepMode = true;                                   \
  } else {                                             \
    left += ownCyc_;                                    \
    n -= ownN_;                                        \
  }                                                    \
  r[15] = PCOF(ip);                                    \
  SYNC_OUT();                                          \
  PARK()
#define SLOW_END(rc)                                        \
  do {                                                      \
    SYNC_IN();                                              \
    UNPARK();                                               \
    if (UNLIKELY((rc) <= 0)) {                              \
      if ((rc) < 0) goto access_reset;                      \
      goto access_fault;                                    \
    }                                                       \
    if ((rc) == 2) ++left; /* single-cycle I/O port */       \
    left -= ownCyc_;                                         \
    n += ownN_;                                             \
  } while (0)
#define READ(SIZE, ADDR, OUT)                                              \
  do {                                                                     \
    const uint32_t a_ = (ADDR);                                            \
    const Region* g_ = map[a_ >> 24];                                      \
    const uint32_t o_ = a_ - g_->base;                                     \
    if (FAST(fits##SIZE(o_, g_->rsize))) {                                  \
      OUT = ld##SIZE##x(g_->data + o_);                                    \
      left -= g_->ws;                                                       \
    } else {                                                               \
      uint32_t v_ = 0;                                                     \
      SLOW_BEGIN();                                                        \
      const int rc_ = slowRead(a_, SIZE, v_);                              \
      SLOW_END(rc_);                                                       \
      OUT = v_;                                                            \
    }                                                                      \
  } while (0)
#define WRITE(SIZE, ADDR, VAL)                                             \
  do {                                                                     \
    const uint32_t a_ = (ADDR);                                            \
    const uint32_t v_ = (VAL);                                             \
    const Region* g_ = map[a_ >> 24];                                      \
    const uint32_t o_ = a_ - g_->base;                                     \
    if (FAST(fits##SIZE(o_, g_->wsize))) {                                  \
      st##SIZE##x(g_->data + o_, v_);                                      \
    } else {                                                               \
      SLOW_BEGIN();                                                        \
      const int rc_ = slowWrite(a_, SIZE, v_);                             \
      SLOW_END(rc_);                                                       \
    }                                                                      \
  } while (0)
  // A jump to a run-time address (bit 0 already clear): near, or through far_jump.
#define JUMP(T)                                       \
  do {                                                \
    const uint32_t t_ = (T);                          \
    const uint32_t o_ = t_ - cur->base;               \
    if (LIKELY(o_ < cur->size)) {                     \
      ip = cur->ops.get() + (o_ >> 1);                \
      left -= cur->ws & (0u - ((t_ >> 1) & 1u));       \
      ENTER();                                        \
    }                                                 \
    tgt = t_;                                         \
    goto far_jump_arrive;                             \
  } while (0)
#define SETNZ(v) (NZ_ = static_cast<int32_t>(v))
  // Carry and overflow of v = x + y and of v = x - y (carry = no borrow); V_ keeps bit 31.
#define ADD_FLAGS(x, y, v) (C_ = (v) < (x), V_ = ((x) ^ (v)) & ((y) ^ (v)))
#define SUB_FLAGS(x, y, v) (C_ = (x) >= (y), V_ = ((x) ^ (y)) & ((x) ^ (v)))
  // Multiple transfers that lie in one region's fast window are done at once (the registers
  // of `list`, lowest first, at ascending addresses); otherwise word by word through READ and
  // WRITE, which fault precisely.
#define BLOCK_STORE(FAST, BASE, BYTES, LIST)                                         \
  bool FAST = false;                                                                 \
  do {                                                                               \
    const Region* g_ = map[(BASE) >> 24];                                            \
    const uint32_t o_ = (BASE) - g_->base;                                           \
    if (!(fits4(o_, g_->wsize) && o_ + (BYTES) <= g_->wsize)) break;                 \
    uint8_t* p_ = g_->data + o_;                                                     \
    for (uint32_t l_ = (LIST); l_; l_ &= l_ - 1, p_ += 4) st32(p_, R[std::countr_zero(l_)]); \
    FAST = true;                                                                     \
  } while (0)
#define BLOCK_LOAD(FAST, BASE, BYTES, LIST)                                          \
  bool FAST = false;                                                                 \
  do {                                                                               \
    const Region* g_ = map[(BASE) >> 24];                                            \
    const uint32_t o_ = (BASE) - g_->base;                                           \
    if (!(fits4(o_, g_->rsize) && o_ + (BYTES) <= g_->rsize)) break;                 \
    const uint8_t* p_ = g_->data + o_;                                               \
    for (uint32_t l_ = (LIST); l_; l_ &= l_ - 1, p_ += 4) R[std::countr_zero(l_)] = ld32(p_); \
    left -= g_->ws * ((BYTES) / 4);                                                   \
    FAST = true;                                                                     \
  } while (0)

  auto ld4x = [](const uint8_t* p) { return ld32(p); };
  auto ld2x = [](const uint8_t* p) { return ld16(p); };
  auto ld1x = [](const uint8_t* p) { return ld8(p); };
  auto st4x = [](uint8_t* p, uint32_t v) { st32(p, v); };
  auto st2x = [](uint8_t* p, uint32_t v) { st16(p, v); };
  auto st1x = [](uint8_t* p, uint32_t v) { st8(p, v); };
  // The instructions that touch only registers and flags, each written once here; ALU()
  // below makes their handlers from them (and pairs of them with what follows).
#define ALU_BODY(name) auto alu_##name = [&](const Op* ip) __attribute__((always_inline))
  ALU_BODY(MOVSr) {
    const uint32_t v = R[ip->b];
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(LSLi) {  // imm 1..31
    const uint32_t x = R[ip->b], s = ip->imm;
    C_ = (x >> (32 - s)) & 1;
    const uint32_t v = x << s;
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(LSRi) {  // imm 1..32
    const uint64_t x = R[ip->b];
    const uint32_t s = ip->imm;
    C_ = static_cast<uint32_t>(x >> (s - 1)) & 1;
    const uint32_t v = static_cast<uint32_t>(x >> s);
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(ASRi) {  // imm 1..32
    const int64_t x = static_cast<int32_t>(R[ip->b]);
    const uint32_t s = ip->imm;
    C_ = static_cast<uint32_t>(x >> (s - 1)) & 1;
    const uint32_t v = static_cast<uint32_t>(x >> s);
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(ADDSr) {
    const uint32_t x = R[ip->b], y = R[ip->imm], v = x + y;
    ADD_FLAGS(x, y, v);
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(SUBSr) {
    const uint32_t x = R[ip->b], y = R[ip->imm], v = x - y;
    SUB_FLAGS(x, y, v);
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(ADDSi3) {
    const uint32_t x = R[ip->b], y = ip->imm, v = x + y;
    ADD_FLAGS(x, y, v);
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(SUBSi3) {
    const uint32_t x = R[ip->b], y = ip->imm, v = x - y;
    SUB_FLAGS(x, y, v);
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(MOVSi) {
    const uint32_t v = ip->imm;
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(CMPi) {
    const uint32_t x = R[ip->a], y = ip->imm, v = x - y;
    SUB_FLAGS(x, y, v);
    SETNZ(v);
  };
  ALU_BODY(ADDSi8) {
    const uint32_t x = R[ip->a], y = ip->imm, v = x + y;
    ADD_FLAGS(x, y, v);
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(SUBSi8) {
    const uint32_t x = R[ip->a], y = ip->imm, v = x - y;
    SUB_FLAGS(x, y, v);
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(ANDS) {
    const uint32_t v = R[ip->a] & R[ip->b];
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(EORS) {
    const uint32_t v = R[ip->a] ^ R[ip->b];
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(ORRS) {
    const uint32_t v = R[ip->a] | R[ip->b];
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(BICS) {
    const uint32_t v = R[ip->a] & ~R[ip->b];
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(MVNS) {
    const uint32_t v = ~R[ip->b];
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(TST) {
    const uint32_t v = R[ip->a] & R[ip->b];
    SETNZ(v);
  };
  ALU_BODY(MULS) {  // C and V unchanged
    const uint32_t v = R[ip->a] * R[ip->b];
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(LSLSr) {
    const uint32_t x = R[ip->a], s = R[ip->b] & 0xFF;
    uint32_t v = x;
    if (s) {
      const uint64_t w = static_cast<uint64_t>(x) << std::min(s, 33u);
      C_ = static_cast<uint32_t>(w >> 32) & 1;
      v = static_cast<uint32_t>(w);
    }
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(LSRSr) {
    const uint64_t x = R[ip->a];
    const uint32_t s = R[ip->b] & 0xFF;
    uint32_t v = static_cast<uint32_t>(x);
    if (s) {
      const uint32_t k = std::min(s, 33u);
      C_ = static_cast<uint32_t>(x >> (k - 1)) & 1;
      v = static_cast<uint32_t>(x >> k);
    }
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(ASRSr) {
    const int64_t x = static_cast<int32_t>(R[ip->a]);
    const uint32_t s = R[ip->b] & 0xFF;
    uint32_t v = static_cast<uint32_t>(x);
    if (s) {
      const uint32_t k = std::min(s, 32u);
      C_ = static_cast<uint32_t>(x >> (k - 1)) & 1;
      v = static_cast<uint32_t>(x >> k);
    }
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(RORS) {
    const uint32_t x = R[ip->a], s = R[ip->b] & 0xFF;
    uint32_t v = x;
    if (s) {
      v = std::rotr(x, static_cast<int>(s & 31));
      C_ = v >> 31;
    }
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(ADCS) {
    const uint32_t x = R[ip->a], y = R[ip->b];
    const uint64_t w = uint64_t{x} + y + C_;
    const uint32_t v = static_cast<uint32_t>(w);
    C_ = static_cast<uint32_t>(w >> 32);
    V_ = (x ^ v) & (y ^ v);
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(SBCS) {
    const uint32_t x = R[ip->a], y = R[ip->b];
    const uint64_t w = uint64_t{x} + uint32_t{~y} + C_;
    const uint32_t v = static_cast<uint32_t>(w);
    C_ = static_cast<uint32_t>(w >> 32);
    V_ = (x ^ y) & (x ^ v);
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(RSBS) {
    const uint32_t x = R[ip->b], v = 0u - x;
    C_ = x == 0;
    V_ = x & v;
    R[ip->a] = v;
    SETNZ(v);
  };
  ALU_BODY(CMPr) {
    const uint32_t x = R[ip->a], y = R[ip->b], v = x - y;
    SUB_FLAGS(x, y, v);
    SETNZ(v);
  };
  ALU_BODY(CMN) {
    const uint32_t x = R[ip->a], y = R[ip->b], v = x + y;
    ADD_FLAGS(x, y, v);
    SETNZ(v);
  };
  ALU_BODY(ADDhi) {
    R[ip->a] += R[ip->b];
  };
  ALU_BODY(ADDk) {
    R[ip->a] += ip->imm;
  };
  ALU_BODY(ADDsp) {
    const uint32_t sp = (R[13] + R[ip->b]) & ~3u;
    R[13] = sp;
    noteSp(sp);
  };
  ALU_BODY(CMPhi) {
    const uint32_t x = R[ip->a], y = R[ip->b], v = x - y;
    SUB_FLAGS(x, y, v);
    SETNZ(v);
  };
  ALU_BODY(MOVhi) {
    R[ip->a] = R[ip->b];
  };
  ALU_BODY(MOVk) {
    R[ip->a] = ip->imm;
  };
  ALU_BODY(MOVsp) {
    const uint32_t sp = R[ip->b] & ~3u;
    R[13] = sp;
    noteSp(sp);
  };
  ALU_BODY(ADDrsp) {
    R[ip->a] = R[13] + ip->imm;
  };
  ALU_BODY(ADDspi) {
    R[13] += ip->imm;
  };
  ALU_BODY(SUBspi) {
    const uint32_t sp = R[13] - ip->imm;
    R[13] = sp;
    noteSp(sp);
  };
  ALU_BODY(SXTH) {
    R[ip->a] = static_cast<uint32_t>(static_cast<int16_t>(R[ip->b]));
  };
  ALU_BODY(SXTB) {
    R[ip->a] = static_cast<uint32_t>(static_cast<int8_t>(R[ip->b]));
  };
  ALU_BODY(UXTH) {
    R[ip->a] = R[ip->b] & 0xFFFF;
  };
  ALU_BODY(UXTB) {
    R[ip->a] = R[ip->b] & 0xFF;
  };
  ALU_BODY(REV) {
    R[ip->a] = __builtin_bswap32(R[ip->b]);
  };
  ALU_BODY(REV16) {
    const uint32_t x = R[ip->b];
    R[ip->a] = ((x & 0xFF00FF00u) >> 8) | ((x & 0x00FF00FFu) << 8);
  };
  ALU_BODY(REVSH) {
    const uint32_t x = R[ip->b];
    R[ip->a] = static_cast<uint32_t>(static_cast<int16_t>(((x & 0xFF) << 8) | ((x >> 8) & 0xFF)));
  };
  ALU_BODY(CPSID) {
    primask = 1;
  };
  ALU_BODY(NOP) {};
  ALU_BODY(SEV) {
    event = true;
  };
#undef ALU_BODY

  // The first instruction executes whatever the budget (a debugger's single step has none).
  goto step_any_budget;

  // ---- Instruction by instruction --------------------------------------------------------
step:
  if (UNLIKELY(left <= 0)) goto out;
step_any_budget:
  if (static_cast<int64_t>(ip->runNeed) < left) {  // the run from here fits again
    left -= ip->runCyc;
    n += ip->runN;
    stepMode = false;
    goto* ip->code;
  }
  stepMode = true;
  left -= ip->cyc;
  n += ip->cyc != 0;
  goto* kStep[ip->h];

  // ---- Bookkeeping ------------------------------------------------------------------------
L_Decode:  // not an instruction yet: nothing was counted for it
S_Decode:
  PARK();
  decodeRun(*cur, PCOF(ip));
  UNPARK();
  goto step_any_budget;
L_Refetch:
S_Refetch:
  tgt = PCOF(ip);
  goto far_jump;
L_Breakpoint:
S_Breakpoint:
  LEAVE(Exit::Breakpoint, PCOF(ip));
L_FetchFault:
S_FetchFault:
  exitArg = ip->imm;
  LEAVE(Exit::FetchFault, PCOF(ip));
L_Undef:
S_Undef:
  exitArg = ip->imm;
  LEAVE(Exit::Undef, PCOF(ip));

  // ---- Shifts by immediate, add/sub, moves and compares ------------------------------------
ALU(MOVSr)
ALU(LSLi)
ALU(LSRi)
ALU(ASRi)
ALU(ADDSr)
ALU(SUBSr)
ALU(ADDSi3)
ALU(SUBSi3)
ALU(MOVSi)
ALU(CMPi)
ALU(ADDSi8)
ALU(SUBSi8)

  // ---- Data processing ---------------------------------------------------------------------
ALU(ANDS)
ALU(EORS)
ALU(ORRS)
ALU(BICS)
ALU(MVNS)
ALU(TST)
ALU(MULS)
// Shifts by a register: the bottom byte of Rm counts; 0 leaves C alone, 32 and more shift
// everything out (ASR fills with the sign, ROR rotates modulo 32).
ALU(LSLSr)
ALU(LSRSr)
ALU(ASRSr)
ALU(RORS)
ALU(ADCS)
ALU(SBCS)
ALU(RSBS)
ALU(CMPr)
ALU(CMN)

  // ---- High registers ----------------------------------------------------------------------
ALU(ADDhi)
ALU(ADDk)
ALU(ADDsp)
ALU(CMPhi)
ALU(MOVhi)
ALU(MOVk)
ALU(MOVsp)
L_ADDpc:  // a branch: ALUWritePC ignores bit 0
S_ADDpc: {
  const uint32_t t = (PCOF(ip) + 4 + R[ip->b]) & ~1u;
  JUMP(t);
}
L_MOVpc:
S_MOVpc: {
  const uint32_t t = R[ip->b] & ~1u;
  JUMP(t);
}
L_BX:
S_BX: {
  const uint32_t t = ip->b == 15 ? ip->imm : R[ip->b];
  if (UNLIKELY((t >> 28) == 0xF) && ipsr != 0) {
    exitArg = t;
    LEAVE(Exit::ExcReturn, PCOF(ip));
  }
  if (UNLIKELY(!(t & 1))) LEAVE(Exit::InvState, t);
  JUMP(t & ~1u);
}
L_BLX:
S_BLX: {
  const uint32_t t = ip->b == 15 ? ip->imm : R[ip->b];
  R[14] = (PCOF(ip) + 2) | 1;
  if (UNLIKELY(!(t & 1))) LEAVE(Exit::InvState, t);
  JUMP(t & ~1u);
}

  // ---- Loads and stores --------------------------------------------------------------------
#define BODY_LDRlit       \
  {                       \
    uint32_t v;           \
    READ(4, ip->imm, v);  \
    R[ip->a] = v;         \
  }
MEM(LDRlit)
L_LDRr:
S_LDRr: {
  uint32_t v;
  READ(4, R[ip->b] + R[ip->imm], v);
  R[ip->a] = v;
  NEXT();
}
L_LDRHr:
S_LDRHr: {
  uint32_t v;
  READ(2, R[ip->b] + R[ip->imm], v);
  R[ip->a] = v;
  NEXT();
}
L_LDRBr:
S_LDRBr: {
  uint32_t v;
  READ(1, R[ip->b] + R[ip->imm], v);
  R[ip->a] = v;
  NEXT();
}
L_LDRSHr:
S_LDRSHr: {
  uint32_t v;
  READ(2, R[ip->b] + R[ip->imm], v);
  R[ip->a] = static_cast<uint32_t>(static_cast<int16_t>(v));
  NEXT();
}
L_LDRSBr:
S_LDRSBr: {
  uint32_t v;
  READ(1, R[ip->b] + R[ip->imm], v);
  R[ip->a] = static_cast<uint32_t>(static_cast<int8_t>(v));
  NEXT();
}
L_STRr:
S_STRr:
  WRITE(4, R[ip->b] + R[ip->imm], R[ip->a]);
  NEXT();
L_STRHr:
S_STRHr:
  WRITE(2, R[ip->b] + R[ip->imm], R[ip->a]);
  NEXT();
L_STRBr:
S_STRBr:
  WRITE(1, R[ip->b] + R[ip->imm], R[ip->a]);
  NEXT();
#define BODY_LDRi                    \
  {                                  \
    uint32_t v;                      \
    READ(4, R[ip->b] + ip->imm, v);  \
    R[ip->a] = v;                    \
  }
MEM(LDRi)
L_LDRHi:
S_LDRHi: {
  uint32_t v;
  READ(2, R[ip->b] + ip->imm, v);
  R[ip->a] = v;
  NEXT();
}
#define BODY_LDRBi                   \
  {                                  \
    uint32_t v;                      \
    READ(1, R[ip->b] + ip->imm, v);  \
    R[ip->a] = v;                    \
  }
MEM(LDRBi)
#define BODY_LDRsp                \
  {                               \
    uint32_t v;                   \
    READ(4, R[13] + ip->imm, v);  \
    R[ip->a] = v;                 \
  }
MEM(LDRsp)
#define BODY_STRi                            \
  {                                          \
    WRITE(4, R[ip->b] + ip->imm, R[ip->a]);  \
  }
MEM(STRi)
L_STRHi:
S_STRHi:
  WRITE(2, R[ip->b] + ip->imm, R[ip->a]);
  NEXT();
#define BODY_STRBi                           \
  {                                          \
    WRITE(1, R[ip->b] + ip->imm, R[ip->a]);  \
  }
MEM(STRBi)
#define BODY_STRsp                        \
  {                                       \
    WRITE(4, R[13] + ip->imm, R[ip->a]);  \
  }
MEM(STRsp)

  // ---- SP arithmetic, extends, byte reversal ------------------------------------------------
ALU(ADDrsp)
ALU(ADDspi)
ALU(SUBspi)
ALU(SXTH)
ALU(SXTB)
ALU(UXTH)
ALU(UXTB)
ALU(REV)
ALU(REV16)
ALU(REVSH)

  // ---- Stack and multiple transfers (ascending addresses, lowest register first) -----------
#define BODY_PUSH                                                                          \
  {                                                                                        \
    const uint32_t list = ip->imm & 0xFFFF, n4 = ip->imm >> 16;                            \
    const uint32_t base = R[13] - n4;                                                      \
    bool fast = false;                                                                     \
    if (ip->b != kNotARange) {  /* r<a>..r<a+b-1>, then LR if listed */                    \
      const Region* g = map[base >> 24];                                                   \
      const uint32_t o = base - g->base;                                                   \
      if (FAST(fits4(o, g->wsize) && o + n4 <= g->wsize)) {                                 \
        uint8_t* p = g->data + o;                                                          \
        const uint32_t* from = R + ip->a;                                                  \
        for (uint32_t i = 0, k = ip->b; i < k; ++i) st32(p + 4 * i, from[i]);              \
        if (list & 0x4000) st32(p + 4 * ip->b, R[14]);                                     \
        fast = true;                                                                       \
      }                                                                                    \
    } else {                                                                               \
      BLOCK_STORE(any, base, n4, list);                                                    \
      fast = any;                                                                          \
    }                                                                                      \
    if (!fast) {                                                                           \
      uint32_t a = base;                                                                   \
      for (uint32_t l = list; l; l &= l - 1, a += 4) WRITE(4, a, R[std::countr_zero(l)]);  \
    }                                                                                      \
    R[13] = base;                                                                          \
    noteSp(base);                                                                          \
  }
MEM(PUSH)
L_POP:
S_POP: {
  const uint32_t list = ip->imm & 0xFFFF;
  const uint32_t base = R[13], n4 = ip->imm >> 16;
  bool fast = false;
  if (ip->b != kNotARange) {  // r<a>..r<a+b-1>
    const Region* g = map[base >> 24];
    const uint32_t o = base - g->base;
    if (FAST(fits4(o, g->rsize) && o + n4 <= g->rsize)) {
      const uint8_t* p = g->data + o;
      uint32_t* to = R + ip->a;
      for (uint32_t i = 0, k = ip->b; i < k; ++i) to[i] = ld32(p + 4 * i);
      left -= g->ws * ip->b;
      fast = true;
    }
  } else {
    BLOCK_LOAD(any, base, n4, list);
    fast = any;
  }
  if (!fast) {
    uint32_t a = base;
    for (uint32_t l = list; l; l &= l - 1, a += 4) {
      uint32_t v;
      READ(4, a, v);
      R[std::countr_zero(l)] = v;
    }
  }
  R[13] = base + n4;
  NEXT();
}
L_POPpc:
S_POPpc: {
  const uint32_t list = ip->imm & 0xFF;
  const uint32_t base = R[13], n4 = (ip->imm >> 16) - 4;  // the registers but PC
  uint32_t t;
  bool fast = false;
  if (ip->b != kNotARange) {  // r<a>..r<a+b-1>, then PC
    const Region* g = map[base >> 24];
    const uint32_t o = base - g->base;
    if (FAST(fits4(o, g->rsize) && o + n4 + 4 <= g->rsize)) {
      const uint8_t* p = g->data + o;
      uint32_t* to = R + ip->a;
      for (uint32_t i = 0, k = ip->b; i < k; ++i) to[i] = ld32(p + 4 * i);
      R[15] = ld32(p + n4);
      left -= g->ws * (ip->b + 1u);
      fast = true;
    }
  } else {
    BLOCK_LOAD(any, base, n4 + 4, list | 0x8000);
    fast = any;
  }
  if (!fast) {
    uint32_t a = base;
    for (uint32_t l = list; l; l &= l - 1, a += 4) {
      uint32_t v;
      READ(4, a, v);
      R[std::countr_zero(l)] = v;
    }
    READ(4, a, t);
  } else {
    t = R[15];  // the block load put the PC word into r[15], which is free inside the loop
  }
  R[13] = base + n4 + 4;
  if (UNLIKELY((t >> 28) == 0xF) && ipsr != 0) {
    exitArg = t;
    LEAVE(Exit::ExcReturn, PCOF(ip));
  }
  if (UNLIKELY(!(t & 1))) LEAVE(Exit::InvState, t);
  JUMP(t & ~1u);
}
L_STM:
S_STM: {
  const uint32_t list = ip->imm & 0xFFFF;
  const uint32_t base = R[ip->b], n4 = ip->imm >> 16;
  BLOCK_STORE(fast, base, n4, list);
  if (!fast) {
    uint32_t a = base;
    for (uint32_t l = list; l; l &= l - 1, a += 4) WRITE(4, a, R[std::countr_zero(l)]);
  }
  R[ip->b] = base + n4;
  NEXT();
}
L_LDM:
S_LDM: {
  const uint32_t list = ip->imm & 0xFFFF, rn = ip->b, wb = ip->a;
  const uint32_t base = R[rn], n4 = ip->imm >> 16;
  BLOCK_LOAD(fast, base, n4, list);
  if (!fast) {
    uint32_t a = base;
    for (uint32_t l = list; l; l &= l - 1, a += 4) {
      uint32_t v;
      READ(4, a, v);
      R[std::countr_zero(l)] = v;
    }
  }
  if (wb) R[rn] = base + n4;
  NEXT();
}

  // ---- System --------------------------------------------------------------------------------
L_CPSIE:
S_CPSIE:
  if (primask) {
    primask = 0;
    left -= static_cast<int64_t>(lim);  // the budget becomes 0, the cycles stay
    requestAttention();  // a pending interrupt may be taken after this instruction
  }
  ++ip;
  ENTER();
ALU(CPSID)
ALU(NOP)
ALU(SEV)

  // ---- Pairs (cpu_impl.h): the first instruction, then straight into the second's handler ----
#define PAIR(f, s)  \
  P_##f##_##s:      \
  alu_##f(ip);      \
  ++ip;             \
  goto L_##s;
#define PAIR_ROW(f) LPCSIM_PAIR_SECOND(PAIR, f)
  LPCSIM_PAIR_FIRST(PAIR_ROW)
#undef PAIR_ROW
#undef PAIR
#define MEM_PAIR(f, s)                 \
  P_##f##_##s:                         \
  BODY_##f                             \
  ++ip;                                \
  if (UNLIKELY(stepMode)) goto step;   \
  goto L_##s;
#define MEM_PAIR_ROW(f) LPCSIM_PAIR_SECOND(MEM_PAIR, f)
  LPCSIM_PAIR_FIRST_MEM(MEM_PAIR_ROW)
#undef MEM_PAIR_ROW
#undef MEM_PAIR
L_WFI:
S_WFI:
  LEAVE(Exit::Wfi, PCOF(ip) + 2);
L_WFE:
S_WFE:
  LEAVE(Exit::Wfe, PCOF(ip) + 2);
L_BKPT:
S_BKPT:
  exitArg = ip->imm;
  LEAVE(Exit::Bkpt, PCOF(ip));
L_UDF:
S_UDF:
  exitArg = ip->imm;
  LEAVE(Exit::Undef, PCOF(ip));
L_SVC:
S_SVC:
  exitArg = ip->imm;
  LEAVE(Exit::Svc, PCOF(ip));
L_MRS:
S_MRS:
  FLAGS_OUT();
  R[ip->a] = readSpecial(ip->imm);
  ip += 2;
  ENTER();
L_MSR:  // the write sees the time before the instruction's own cycles, as a bus access does
S_MSR:
  FLAGS_OUT();
  left += ip->cyc;
  SYNC_OUT();
  writeSpecial(ip->imm, R[ip->a]);
  SYNC_IN();
  left -= ip->cyc;
  FLAGS_IN();
  ip += 2;
  ENTER();
L_Barrier:
S_Barrier:
  ip += 2;
  ENTER();

  // ---- Branches ------------------------------------------------------------------------------
#define BCOND(name, test)                                   \
  L_##name:                                                 \
  S_##name:                                                 \
  if (test) {                                               \
    left -= ip->a;                                           \
    ip += static_cast<int32_t>(ip->imm);                    \
    ENTER();                                                \
  }                                                         \
  ++ip;                                                     \
  ENTER();
  BCOND(BEQ, Z_WORD() == 0)
  BCOND(BNE, Z_WORD() != 0)
  BCOND(BCS, C_)
  BCOND(BCC, !C_)
  BCOND(BMI, NZ_ < 0)
  BCOND(BPL, NZ_ >= 0)
  BCOND(BVS, static_cast<int32_t>(V_) < 0)
  BCOND(BVC, static_cast<int32_t>(V_) >= 0)
  BCOND(BHI, C_ && Z_WORD() != 0)
  BCOND(BLS, !C_ || Z_WORD() == 0)
  BCOND(BGE, static_cast<int32_t>(N_WORD() ^ V_) >= 0)
  BCOND(BLT, static_cast<int32_t>(N_WORD() ^ V_) < 0)
  BCOND(BGT, Z_WORD() != 0 && static_cast<int32_t>(N_WORD() ^ V_) >= 0)
  BCOND(BLE, Z_WORD() == 0 || static_cast<int32_t>(N_WORD() ^ V_) < 0)
#undef BCOND
L_B:
S_B:
  ip += static_cast<int32_t>(ip->imm);
  ENTER();
L_BL:
S_BL:
  R[14] = (PCOF(ip) + 4) | 1;
  ip += static_cast<int32_t>(ip->imm);
  ENTER();
L_BcondFar:
S_BcondFar:
  if (conditionHolds(ip->a, N_WORD(), Z_WORD(), C_, V_)) {
    left -= ip->b;
    tgt = ip->imm;
    goto far_jump;
  }
  ++ip;
  ENTER();
L_BLFar:
S_BLFar:
  R[14] = (PCOF(ip) + 4) | 1;
  tgt = ip->imm;
  goto far_jump;

  // ---- Jumps out of the current region ---------------------------------------------------
far_jump_arrive:
  if (Region* g = findRegion(tgt)) left -= (tgt & 2) ? g->ws : 0;
far_jump: {
  Region* g = findRegion(tgt);
  if (UNLIKELY(!g)) {
    exitArg = tgt;
    LEAVE(Exit::FetchFault, tgt);
  }
  markCode(*g);
  cur = g;
  ip = g->ops.get() + ((tgt - g->base) >> 1);
  ENTER();
}

out:
  LEAVE(Exit::Limit, PCOF(ip));
  // A slow-path access faulted (faultMsg says why), or a bus callback reset the core.
access_fault:
  LEAVE(Exit::Fault, PCOF(ip));
access_reset:
  RESYNC();

#undef PCOF
#undef NEXT
#undef ALU
#undef MEM
#undef ENTER
#undef SLOW_BEGIN
#undef SAVE
#undef LEAVE
#undef SYNC_OUT
#undef SYNC_IN
#undef FLAGS_OUT
#undef FLAGS_IN
#undef N_WORD
#undef Z_WORD
#undef RESYNC
#undef SLOW_END
#undef PARK
#undef UNPARK
#undef READ
#undef WRITE
#undef JUMP
#undef SETNZ
#undef BLOCK_STORE
#undef BLOCK_LOAD
}

// ------------------------------------------------------------------------------------------
// The public face.

Cpu::Cpu(SystemBus& bus, Scheduler& sched) : impl_(new Impl(bus, sched)) {}
Cpu::~Cpu() { delete impl_; }

// Accesses in this window that go over the bus cost one cycle less, through the return value 2 of
// the slow paths. A size of 0 turns the window off.
void Cpu::setIoPort(uint32_t base, uint32_t size) {
  impl_->ioBase = base;
  impl_->ioSize = size;
}

void Cpu::addRegion(const MemRegion& r) {
  Impl& m = *impl_;
  if (r.base & 3) throw std::invalid_argument("Cpu::addRegion: base not word-aligned");
  auto g = std::make_unique<Region>();
  g->base = r.base;
  g->size = r.size & ~3u;
  g->data = r.data;
  g->writable = r.writable;
  g->flash = r.flash;
  g->ws = r.flash ? m.flashWs : 0;
  g->wsize = r.writable && m.watchpoints.empty() ? g->size : 0;
  g->rsize = m.watchpoints.empty() ? g->size : 0;
  g->ops = std::make_unique<Op[]>(g->size / 2 + 1);
  std::fill_n(g->ops.get(), g->size / 2, m.blankOp());
  Op& sentinel = g->ops[g->size / 2];
  m.setHandler(sentinel, hRefetch);  // a run of its own, of nothing
  sentinel.runCyc = sentinel.runNeed = m.runs ? 0 : ~0u;
  sentinel.runSlack = 0;
  Region* p = g.get();
  m.regions.push_back(std::move(g));
  if (p->size == 0) return;
  for (uint32_t t = p->base >> 24; t <= (p->base + p->size - 1) >> 24; ++t) {
    if (m.map[t] == &m.empty) {
      m.map[t] = p;
    } else {
      Region* q = m.map[t];
      while (q->next) q = q->next;
      q->next = p;
    }
    if (t == 255) break;
  }
}

// For memory whose contents change other than by a store of the CPU or by poke, both of which
// discard the decoded ops themselves.
void Cpu::invalidate(uint32_t begin, uint32_t end) { impl_->invalidateOps(begin, end); }

void Cpu::setRunsCountedAtOnce(bool on) {
  Impl& m = *impl_;
  if (on == m.runs) return;
  m.runs = on;
  m.invalidateAllOps();
  for (auto& g : m.regions) g->ops[g->size / 2].runCyc = g->ops[g->size / 2].runNeed = on ? 0 : ~0u;
}
bool Cpu::runsCountedAtOnce() const { return impl_->runs; }

void Cpu::reset(uint32_t vectorTable) { impl_->reset(vectorTable); }

void Cpu::run(Ticks until) {
  Impl& m = *impl_;
  for (;;) {
    const Ticks limit = std::min(until, m.sched.nextTime());
    switch (m.state) {
      case State::Halted:
        return;
      case State::Lockup:
        if (m.now < limit) m.now = limit;
        return;
      case State::Sleeping:
        if (m.sleepShouldEnd()) {
          m.wake();
          continue;
        }
        if (m.now < limit) {
          m.slept += limit - m.now;
          m.now = limit;
        }
        return;
      case State::Stalled: {
        const Ticks t = std::min(limit, m.stallEnd);
        if (m.now < t) {
          m.slept += t - m.now;
          m.now = t;
        }
        if (m.now >= m.stallEnd) {
          m.state = State::Running;
          continue;
        }
        return;
      }
      case State::Running:
        break;
    }
    if (m.attention) {
      m.service();
      continue;
    }
    if (m.now >= limit) return;
    if (m.tpc == 0) {  // the clock is stopped: nothing executes
      m.now = limit;
      return;
    }
    m.limitTicks = limit;
    if (m.pollAllowed() && (m.loop.valid || m.pollCandidate)) {
      if (m.loop.valid && m.pollResume()) continue;
      if (m.pollCandidate && m.pollRecord()) continue;
    }
    const bool skipping = m.skipBreakpoint != ~0u;
    if (skipping) m.stepping = true;
    m.recomputeLimit();
    const Exit e = m.execute();
    m.fold();
    if (skipping) {
      m.stepping = false;
      m.invalidateOps(m.skipBreakpoint, m.skipBreakpoint + 2);
      m.skipBreakpoint = ~0u;
    }
    m.handleExit(e);
  }
}

bool Cpu::step() {
  // Executes one instruction, or enters one exception, and returns false if the core is asleep,
  // stalled or locked up.
  Impl& m = *impl_;
  if (m.state == State::Halted) m.state = State::Running;
  if (m.state != State::Running) return false;
  if (m.attention) m.service();
  if (m.state != State::Running) return true;  // the exception entry was the step
  m.stepping = true;
  // Set even where there is no breakpoint, so that one at the current PC cannot block the step.
  // The slot is reset before and after, as an op decoded earlier may carry the breakpoint and the
  // one decoded now ignores it.
  m.skipBreakpoint = m.r[15];
  m.invalidateOps(m.skipBreakpoint, m.skipBreakpoint + 2);
  m.limitTicks = kNever;
  m.recomputeLimit();
  // With the clock stopped no instruction runs; the call still counts as a completed step.
  const Exit e = m.tpc ? m.execute() : Exit::Limit;
  m.fold();
  m.stepping = false;
  m.invalidateOps(m.skipBreakpoint, m.skipBreakpoint + 2);
  m.skipBreakpoint = ~0u;
  m.handleExit(e);
  m.haltPending = false;  // the step ends here anyway
  return true;
}

void Cpu::debugHalt() {
  Impl& m = *impl_;
  if (m.state == State::Running || m.state == State::Sleeping) {
    m.state = State::Halted;
    m.attention = true;  // what is pending is taken once it runs again
  } else if (m.state == State::Stalled) {
    m.haltPending = true;
  }
}

void Cpu::requestHalt() {
  // The halt is not immediate: a running loop finishes its current instruction, and the request is
  // then served by run.
  impl_->haltPending = true;
  impl_->requestAttention();
}

void Cpu::setWatchpoint(uint32_t addr, uint32_t len, Watch kind, bool on) {
  Impl& m = *impl_;
  auto same = [&](const Impl::Watchpoint& w) { return w.addr == addr && w.len == len && w.kind == kind; };
  auto it = std::find_if(m.watchpoints.begin(), m.watchpoints.end(), same);
  // A watchpoint is identified by address, length and kind together. Setting the same one twice
  // stores it once, a length of 0 is ignored, and removal needs all three to match.
  if (on && it == m.watchpoints.end() && len > 0) m.watchpoints.push_back({addr, len, kind});
  if (!on && it != m.watchpoints.end()) m.watchpoints.erase(it);
  m.updateFastWindows();
}

std::optional<Cpu::WatchHit> Cpu::takeWatchHit() {
  // Reading clears the hit, which lets checkWatch record the next one.
  std::optional<WatchHit> h = impl_->watchHit;
  impl_->watchHit.reset();
  return h;
}

void Cpu::resume() {
  Impl& m = *impl_;
  m.haltPending = false;
  if (m.state != State::Halted) return;
  m.state = State::Running;
  // Leaving a debugger breakpoint: its instruction runs once before the breakpoint is armed
  // again. (A BKPT instruction is the program's own and halts again: the debugger moves PC.)
  if (m.isBreakpoint(m.r[15])) {
    // The slot may hold an op decoded with the breakpoint, so it is reset and decoded again with
    // the skip in force; run restores it after one instruction.
    m.skipBreakpoint = m.r[15];
    m.invalidateOps(m.r[15], m.r[15] + 2);
  }
}

Cpu::State Cpu::state() const { return impl_->state; }
Ticks Cpu::quietUntil() const {
  // Gives the time before which the core needs no attention: now() when it can act at once, kNever
  // when only something from outside can change its state.
  Impl& m = *impl_;
  switch (m.state) {
    case State::Halted:
    case State::Lockup: return kNever;
    // The wake-up condition of sleepShouldEnd, without consuming the event register.
    case State::Sleeping: return m.pendingToTake(false) || (m.sleepWfe && m.event) ? now() : kNever;
    case State::Stalled: return m.stallEnd;
    case State::Running: break;
  }
  return m.tpc == 0 ? kNever : now();
}
// Cycles not yet folded are included, so the time is right between folds as well.
Ticks Cpu::now() const { return impl_->now + impl_->cyc * impl_->tpc; }
void Cpu::setNow(Ticks t) {
  Impl& m = *impl_;
  // The anchor moves by the same distance as the clock: anchor 100 at time 150, set to 1150,
  // becomes 1100. It has to be computed before m.now is replaced.
  if (m.stRunning) m.stAnchor = m.stAnchor + t - m.now;  // the counter keeps its phase
  m.now = t;
  if (m.stRunning) m.systickSchedule();
}

void Cpu::setClock(uint32_t hz) {
  Impl& m = *impl_;
  // The cycles run so far must be converted at the old tick rate before tpc changes.
  m.fold();
  // Bit 2 of the SysTick control register selects the core clock. A timer on the reference clock
  // is unaffected by this change and is handled in setSysTickReference.
  const bool coreClocked = m.stCtrl & 4;
  m.hz = hz;
  m.tpc = ticksPerCycle(hz);
  if (coreClocked) m.systickClockChanged();
  m.recomputeLimit();
}
uint32_t Cpu::clockHz() const { return impl_->hz; }

void Cpu::setSysTickReference(uint32_t hz) {
  Impl& m = *impl_;
  m.fold();
  m.stRefHz = hz;
  if (!(m.stCtrl & 4)) m.systickClockChanged();
}

void Cpu::setSysTickCalibration(uint32_t calib) { impl_->stCalib = calib; }

void Cpu::setMinInterruptLatency(unsigned cycles) { impl_->minIrqLatency = cycles; }
void Cpu::setVectorRemap(uint32_t size, uint32_t to) {
  impl_->remapSize = size;
  impl_->remapTo = to;
}

void Cpu::setFlashWaitStates(unsigned ws) {
  Impl& m = *impl_;
  // Setting the same value again returns early, which spares throwing away all decoded ops.
  if (ws == m.flashWs) return;
  m.flashWs = ws;
  for (auto& g : m.regions)
    if (g->flash) g->ws = ws;
  m.invalidateAllOps();  // the wait states are part of each decoded instruction's cycles
}

void Cpu::stallUntil(Ticks t) {
  Impl& m = *impl_;
  m.fold();
  m.stallEnd = t;
  if (t <= m.now) {  // a stall that has ended already (or a release of one held open)
    if (m.state == State::Stalled) m.state = State::Running;
    return;
  }
  // Asleep, the core is not executing; it stays held once an interrupt wakes it (wake()).
  if (m.state == State::Running || m.state == State::Stalled) m.state = State::Stalled;
  // The stall may be requested from inside a bus access; this ends the loop after that
  // instruction.
  m.requestAttention();
}
Ticks Cpu::stallEnd() const { return impl_->stallEnd; }

void Cpu::setIrq(unsigned n, bool level) {
  Impl& m = *impl_;
  if (n >= 32) return;
  const uint32_t bit = 1u << n;
  if (level) {
    // Besides saving work, this keeps a line that stays high from being made pending again by
    // repeated calls.
    if (m.irqLevel & bit) return;  // already high: its pending state is up to date
    m.irqLevel |= bit;
    // While the handler of this interrupt is active the level is just recorded. Dropping the line
    // clears the level but not a pending state already set.
    if (!(m.active & (uint64_t{1} << (Impl::kIrq0 + n)))) m.setIrqPending(n);
  } else {
    m.irqLevel &= ~bit;
  }
}

void Cpu::pulseIrq(unsigned n) {
  // Makes the interrupt pending without touching the recorded level, as an edge does.
  if (n < 32) impl_->setIrqPending(n);
}

void Cpu::setNmi(bool level) {
  Impl& m = *impl_;
  // NMI reacts to the rising edge: holding the line high does not repeat it.
  const bool rising = level && !m.nmiLevel;
  m.nmiLevel = level;
  if (rising && !(m.active & (uint64_t{1} << Impl::kNmi))) m.setPending(Impl::kNmi);
}

void Cpu::signalEvent() {
  Impl& m = *impl_;
  m.event = true;
  m.requestAttention();
}

uint32_t Cpu::reg(unsigned n) const { return impl_->r[n & 15]; }
void Cpu::setReg(unsigned n, uint32_t v) {
  Impl& m = *impl_;
  n &= 15;
  if (n == 13) {
    v &= ~3u;
    m.noteSp(v);
  }
  if (n == 15) v &= ~1u;
  m.r[n] = v;
}
uint32_t Cpu::xpsr() const { return impl_->xpsr(); }
void Cpu::setXpsr(uint32_t v) {
  // Flags and the Thumb bit; the exception number belongs to the exception model.
  impl_->setApsr(v);
  impl_->tbit = (v >> 24) & 1;
}
uint32_t Cpu::msp() const { return impl_->usingPsp() ? impl_->altSp : impl_->r[13]; }
uint32_t Cpu::psp() const { return impl_->usingPsp() ? impl_->r[13] : impl_->altSp; }
uint32_t Cpu::primask() const { return impl_->primask; }
uint32_t Cpu::control() const { return impl_->spsel << 1; }
void Cpu::setMsp(uint32_t v) { impl_->writeSpecial(8, v); }
void Cpu::setPsp(uint32_t v) { impl_->writeSpecial(9, v); }
void Cpu::setPrimask(uint32_t v) { impl_->writeSpecial(16, v); }
void Cpu::setControl(uint32_t v) { impl_->writeSpecial(20, v); }
bool Cpu::inHandler() const { return impl_->ipsr != 0; }
unsigned Cpu::activeException() const { return impl_->ipsr; }

bool Cpu::peek(uint32_t addr, unsigned size, uint32_t& value) {
  Impl& m = *impl_;
  if (size != 1 && size != 2 && size != 4) return false;
  Region* g = m.findRegion(addr);
  // Memory in a region is read directly, with no cycles, wait states or watch hits. Going byte by
  // byte allows any alignment: 78 56 34 12 gives 0x12345678. An access that crosses the end of the
  // region goes to readMem.
  if (g && addr - g->base + size <= g->size) {
    value = 0;
    for (unsigned i = 0; i < size; ++i) value |= uint32_t{g->data[addr - g->base + i]} << (8 * i);
    return true;
  }
  return m.readMem(addr, size, value);
}

bool Cpu::poke(uint32_t addr, unsigned size, uint32_t value) {
  Impl& m = *impl_;
  if (size != 1 && size != 2 && size != 4) return false;
  Region* g = m.findRegion(addr);
  if (g && addr - g->base + size <= g->size) {
    // A debugger writes flash too (loading an image, as a probe's flash loader does), but not
    // read-only memory that is no flash: a boot ROM is mask ROM.
    if (!g->writable && !g->flash) return false;
    for (unsigned i = 0; i < size; ++i) g->data[addr - g->base + i] = static_cast<uint8_t>(value >> (8 * i));
    m.invalidateOps(addr, addr + size);
    return true;
  }
  return m.writeMem(addr, size, value);
}

void Cpu::setPollSkip(bool on) {
  impl_->pollOn = on;
  impl_->loop.valid = false;
}
bool Cpu::pollSkip() const { return impl_->pollOn; }
Ticks Cpu::polledTicks() const { return impl_->polled; }
bool Cpu::polling() {
  Impl& m = *impl_;
  uint64_t turn = 0;
  const int at = m.pollAllowed() ? m.pollPoint(turn) : -1;
  if (at < 0) return false;
  if (!m.loop.counting) return true;
  // A counting loop waits so only if its last turn known to go the same way is past the next
  // event: before it, the loop may end and the core act.
  const uint64_t toEnd = (m.loop.horizon - turn) * m.loop.cycles, from = m.loop.points[static_cast<size_t>(at)].cycles;
  return toEnd > from && m.now + (toEnd - from) * m.tpc >= m.sched.nextTime();
}

uint64_t Cpu::instructions() const { return impl_->instructions; }
uint64_t Cpu::cycles() const { return impl_->totalCycles + impl_->cyc; }
Ticks Cpu::sleptTicks() const { return impl_->slept; }
uint32_t Cpu::lowestSp() const { return impl_->lowestSp; }
// Measurement restarts from the present SP, not from the top of the stack.
void Cpu::resetStackWatermark() { impl_->lowestSp = impl_->r[13]; }

void Cpu::onFault(std::function<void(const FaultReport&)> f) { impl_->faultHook = std::move(f); }
const std::vector<Cpu::FaultReport>& Cpu::faults() const { return impl_->faults; }

void Cpu::setDebuggerAttached(bool attached) { impl_->debugger = attached; }
void Cpu::onBkpt(std::function<bool(unsigned)> f) { impl_->bkptHook = std::move(f); }
void Cpu::setBreakpoint(uint32_t addr, bool on) {
  Impl& m = *impl_;
  addr &= ~1u;
  auto it = std::find(m.breakpoints.begin(), m.breakpoints.end(), addr);
  if (on && it == m.breakpoints.end()) m.breakpoints.push_back(addr);
  if (!on && it != m.breakpoints.end()) m.breakpoints.erase(it);
  m.invalidateOps(addr, addr + 2);
}

}  // namespace lpcsim
