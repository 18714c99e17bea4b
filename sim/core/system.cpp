// The ARMv6-M exception model and the core's private peripherals: NVIC, SysTick and the System
// Control Block on the private peripheral bus (0xE0000000-0xE00FFFFF).
//
// Exception timing (Cortex-M0+ with zero wait-state memory): the entry latency is the commonly
// quoted 15 cycles from the end of the interrupted instruction to the first instruction of the
// handler (ARM's Cortex-M0+ product documentation and Joseph Yiu's "The Definitive Guide to ARM
// Cortex-M0 and Cortex-M0+ Processors"): eight words stacked, the vector read, the handler's
// first fetch. No published figure fixes the return, so the model counts what the hardware must
// do after the returning instruction (BX LR 2, POP {..,PC} 3+N): unstack eight words and refill
// the pipeline at the return address, 10 cycles. A tail-chained exception skips the unstacking
// and the stacking: 15 - 8 = 7 cycles after the returning instruction. Wait states add to the
// vector read when the table is in flash, and to the first fetch as for any jump.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "core/cpu_impl.h"

namespace lpcsim {
namespace {

constexpr unsigned kEntryCycles = 15;
constexpr unsigned kReturnCycles = 10;
constexpr unsigned kTailChainCycles = 7;
constexpr int kThreadPriority = 256;  // below every configurable priority (0, 64, 128, 192)
constexpr size_t kMaxFaultReports = 1000;

constexpr uint32_t kCpuid = 0x410CC601;  // ARM, Cortex-M0+ r0p1
constexpr uint32_t kCcr = 0x00000208;    // STKALIGN and UNALIGN_TRP, read-only on ARMv6-M

// SCR bits
constexpr uint32_t kSleepOnExit = 1u << 1, kSleepDeep = 1u << 2, kSevOnPend = 1u << 4;
// SYST_CSR bits
constexpr uint32_t kStEnable = 1u << 0, kStTickInt = 1u << 1, kStClkSource = 1u << 2;

uint64_t bit(unsigned exc) { return uint64_t{1} << exc; }

std::string excName(unsigned exc) {
  switch (exc) {
    case 2: return "NMI";
    case 3: return "HardFault";
    case 11: return "SVCall";
    case 14: return "PendSV";
    case 15: return "SysTick";
    default:
      if (exc >= 16) return "IRQ " + std::to_string(exc - 16);
      return "exception " + std::to_string(exc);
  }
}

}  // namespace

template <unsigned N>
uint32_t Cpu::Impl::iprRead(Impl& m) {
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= uint32_t{m.irqPrio[4 * N + i]} << (8 * i);
  return v;
}
template <unsigned N>
void Cpu::Impl::iprWrite(Impl& m, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) m.irqPrio[4 * N + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xC0);
  m.requestAttention();
}

const Cpu::Impl::PpbRegister* Cpu::Impl::findPpb(uint32_t addr) {
  static const PpbRegister kPpb[] = {
    {0xE000E010, "SYST_CSR", systCsrRead, systCsrWrite},
    {0xE000E014, "SYST_RVR", [](Impl& m) { return m.stReload; }, systRvrWrite},
    {0xE000E018, "SYST_CVR", [](Impl& m) { return m.systickValue(); }, systCvrWrite},
    {0xE000E01C, "SYST_CALIB", [](Impl& m) { return m.stCalib; }, nullptr},
    {0xE000E100, "NVIC_ISER", [](Impl& m) { return m.irqEnabled; },
     [](Impl& m, uint32_t v) { m.irqEnabled |= v; m.requestAttention(); }},
    {0xE000E180, "NVIC_ICER", [](Impl& m) { return m.irqEnabled; },
     [](Impl& m, uint32_t v) { m.irqEnabled &= ~v; }},
    {0xE000E200, "NVIC_ISPR", [](Impl& m) { return static_cast<uint32_t>(m.pending >> 16); },
     [](Impl& m, uint32_t v) {
       for (uint32_t l = v; l; l &= l - 1) m.setIrqPending(static_cast<unsigned>(std::countr_zero(l)));
     }},
    {0xE000E280, "NVIC_ICPR", [](Impl& m) { return static_cast<uint32_t>(m.pending >> 16); },
     [](Impl& m, uint32_t v) {
       m.pending &= ~(uint64_t{v} << 16);
       // A line still high on an interrupt that is not active makes it pending again at once.
       const uint32_t again = v & m.irqLevel & ~static_cast<uint32_t>(m.active >> 16);
       m.pending |= uint64_t{again} << 16;
     }},
    {0xE000E400, "NVIC_IPR0", iprRead<0>, iprWrite<0>},
    {0xE000E404, "NVIC_IPR1", iprRead<1>, iprWrite<1>},
    {0xE000E408, "NVIC_IPR2", iprRead<2>, iprWrite<2>},
    {0xE000E40C, "NVIC_IPR3", iprRead<3>, iprWrite<3>},
    {0xE000E410, "NVIC_IPR4", iprRead<4>, iprWrite<4>},
    {0xE000E414, "NVIC_IPR5", iprRead<5>, iprWrite<5>},
    {0xE000E418, "NVIC_IPR6", iprRead<6>, iprWrite<6>},
    {0xE000E41C, "NVIC_IPR7", iprRead<7>, iprWrite<7>},
    {0xE000ED00, "CPUID", [](Impl&) { return kCpuid; }, nullptr},
    {0xE000ED04, "ICSR", icsrRead, icsrWrite},
    {0xE000ED08, "VTOR", [](Impl& m) { return m.vtor; },
     [](Impl& m, uint32_t v) { m.vtor = v & 0xFFFFFF00u; }},  // 48 vectors: 256-byte aligned
    {0xE000ED0C, "AIRCR", [](Impl&) { return 0xFA050000u; },
     [](Impl& m, uint32_t v) {
       if ((v >> 16) != 0x05FA) return;  // VECTKEY
       if (v & 4) {                      // SYSRESETREQ: the chip resets after this instruction
         m.resetRequest = true;
         m.requestAttention();
       }
     }},
    {0xE000ED10, "SCR", [](Impl& m) { return m.scr; },
     [](Impl& m, uint32_t v) { m.scr = v & (kSleepOnExit | kSleepDeep | kSevOnPend); }},
    {0xE000ED14, "CCR", [](Impl&) { return kCcr; }, nullptr},
    {0xE000ED1C, "SHPR2", [](Impl& m) { return uint32_t{m.prioSvc} << 24; },
     [](Impl& m, uint32_t v) { m.prioSvc = (v >> 24) & 0xC0; m.requestAttention(); }},
    {0xE000ED20, "SHPR3",
     [](Impl& m) { return (uint32_t{m.prioSysTick} << 24) | (uint32_t{m.prioPendSv} << 16); },
     [](Impl& m, uint32_t v) {
       m.prioPendSv = (v >> 16) & 0xC0;
       m.prioSysTick = (v >> 24) & 0xC0;
       m.requestAttention();
     }},
    {0xE000ED24, "SHCSR",
     [](Impl& m) { return (m.pending & bit(kSvc)) ? 0x8000u : 0u; },
     [](Impl& m, uint32_t v) {
       if (v & 0x8000) m.setPending(kSvc);
       else m.pending &= ~bit(kSvc);
     }},
  };
  for (const PpbRegister& r : kPpb)
    if (r.addr == addr) return &r;
  return nullptr;
}

// ICSR: NMIPENDSET 31, PENDSVSET 28, PENDSVCLR 27, PENDSTSET 26, PENDSTCLR 25, ISRPENDING 22,
// VECTPENDING 20:12, VECTACTIVE 5:0.
uint32_t Cpu::Impl::icsrRead(Impl& m) {
  uint32_t v = m.ipsr;
  // VECTPENDING: the pending exception that would be taken next, whatever the masking.
  int best = 1 << 30;
  unsigned which = 0;
  uint64_t cand = m.pending & ~(uint64_t{~m.irqEnabled} << 16);
  for (uint64_t l = cand; l; l &= l - 1) {
    unsigned e = static_cast<unsigned>(std::countr_zero(l));
    if (m.priorityOf(e) < best) {
      best = m.priorityOf(e);
      which = e;
    }
  }
  v |= (which & 0x1FF) << 12;
  if (m.pending >> 16) v |= 1u << 22;
  if (m.pending & bit(kSysTick)) v |= 1u << 26;
  if (m.pending & bit(kPendSv)) v |= 1u << 28;
  if (m.pending & bit(kNmi)) v |= 1u << 31;
  return v;
}

void Cpu::Impl::icsrWrite(Impl& m, uint32_t v) {
  if (v & (1u << 31)) m.setPending(kNmi);
  if (v & (1u << 28)) m.setPending(kPendSv);
  else if (v & (1u << 27)) m.pending &= ~bit(kPendSv);
  if (v & (1u << 26)) m.setPending(kSysTick);
  else if (v & (1u << 25)) m.pending &= ~bit(kSysTick);
}

// ---- SysTick ------------------------------------------------------------------------------
// A 24-bit down-counter. Counting from 1 to 0 sets COUNTFLAG and pends the SysTick exception
// (with TICKINT); the clock after reaching 0 reloads SYST_RVR, so the period is RVR+1 clocks.
// The counter is never stepped: while it counts, its value follows from a clock edge at which
// it held a known value (the anchor), and each 1-to-0 transition is a scheduler event, so that
// a core asleep in WFI wakes at the right time.

uint32_t Cpu::Impl::systCsrRead(Impl& m) {
  m.systickCatchUp();
  uint32_t v = m.stCtrl | (m.stCountFlag ? 1u << 16 : 0);
  m.stCountFlag = false;  // COUNTFLAG clears on read
  return v;
}

void Cpu::Impl::systCsrWrite(Impl& m, uint32_t v) {
  m.systickCatchUp();
  const uint32_t value = m.systickValue();
  const bool wasRunning = m.stRunning;
  if (wasRunning) {
    m.stAnchor += (m.now - m.stAnchor) / m.stTpc * m.stTpc;  // keep the phase of the clock
    m.stAnchorValue = value;
  }
  m.stCtrl = v & (kStEnable | kStTickInt | kStClkSource);
  if (!(m.stCtrl & kStEnable)) {
    m.systickFreeze();
    m.stValue = value;
    return;
  }
  m.stTpc = m.systickTpc();
  if (m.stTpc == 0) {
    m.systickFreeze();
    m.stValue = value;
    return;
  }
  if (!wasRunning) m.systickRestart(value);
  else m.systickSchedule();
}

void Cpu::Impl::systRvrWrite(Impl& m, uint32_t v) {
  m.systickCatchUp();
  if (m.stRunning) {
    const uint32_t value = m.systickValue();
    m.stAnchor += (m.now - m.stAnchor) / m.stTpc * m.stTpc;
    m.stAnchorValue = value;
  }
  m.stReload = v & 0x00FFFFFF;
  if (m.stRunning) m.systickSchedule();
}

void Cpu::Impl::systCvrWrite(Impl& m, uint32_t) {
  m.systickCatchUp();
  m.stCountFlag = false;  // any write clears the counter and COUNTFLAG
  if (m.stRunning) m.systickRestart(0);
  else m.stValue = 0;
}

uint32_t Cpu::Impl::systickTpc() const {
  return (stCtrl & kStClkSource) ? tpc : ticksPerCycle(stRefHz);
}

uint32_t Cpu::Impl::systickValue() {
  if (!stRunning) return stValue;
  systickCatchUp();
  const uint64_t k = (now - stAnchor) / stTpc;
  if (k <= stAnchorValue) return static_cast<uint32_t>(stAnchorValue - k);
  if (stReload == 0) return 0;
  return static_cast<uint32_t>(stReload - (k - stAnchorValue - 1) % (uint64_t{stReload} + 1));
}

void Cpu::Impl::systickCatchUp() {
  // A wrap due at or before now whose event the board has not fired yet (the core ran a few
  // cycles past it inside one instruction).
  while (stEvent.armed() && stEvent.when() <= now) systickWrap(stEvent.when());
}

void Cpu::Impl::systickWrap(Ticks when) {
  if (!stRunning) return;
  stCountFlag = true;
  if (stCtrl & kStTickInt) setPending(kSysTick);
  stAnchor = when;
  stAnchorValue = 0;
  systickSchedule();
}

void Cpu::Impl::systickRestart(uint32_t value) {
  stTpc = systickTpc();
  stRunning = (stCtrl & kStEnable) && stTpc != 0;
  if (!stRunning) {
    stValue = value;
    sched.cancel(stEvent);
    return;
  }
  stAnchor = now;
  stAnchorValue = value;
  systickSchedule();
}

void Cpu::Impl::systickFreeze() {
  if (stRunning) stValue = systickValue();
  stRunning = false;
  sched.cancel(stEvent);
}

void Cpu::Impl::systickSchedule() {
  if (!stRunning) {
    sched.cancel(stEvent);
    return;
  }
  // The next 1-to-0 transition: after the anchor value's count, or a full period from 0.
  uint64_t k = stAnchorValue;
  if (k == 0) {
    if (stReload == 0) {  // a reload of 0 stops the counter at 0 without further wraps
      sched.cancel(stEvent);
      return;
    }
    k = uint64_t{stReload} + 1;
  }
  sched.schedule(stEvent, stAnchor + k * stTpc);
}

void Cpu::Impl::systickClockChanged() {
  // Called once the new clock is in place; stTpc still holds the old period.
  if (!(stCtrl & kStEnable)) return;
  uint32_t value = stValue;
  if (stRunning) {
    systickCatchUp();
    value = systickValue();
    stAnchor += (now - stAnchor) / stTpc * stTpc;
  }
  const uint32_t t = systickTpc();
  if (t == 0) {
    stRunning = false;
    stValue = value;
    sched.cancel(stEvent);
    return;
  }
  if (!stRunning) stAnchor = now;
  stAnchorValue = value;
  stTpc = t;
  stRunning = true;
  systickSchedule();
}

// ---- Memory outside the interpreter -------------------------------------------------------

bool Cpu::Impl::readMem(uint32_t addr, unsigned size, uint32_t& v, uint32_t* ws) {
  if (ws) *ws = 0;
  if (addr & (size - 1)) return false;
  if (Region* g = findRegion(addr)) {
    const uint8_t* p = g->data + (addr - g->base);
    v = 0;
    std::memcpy(&v, p, size);
    if (ws) *ws = g->ws;
    return true;
  }
  if ((addr >> 20) == 0xE00) return size == 4 && ppbRead(addr, v);
  if (!bus.read(addr, size, v)) return false;
  if (size < 4) v &= (1u << (8 * size)) - 1;
  return true;
}

bool Cpu::Impl::writeMem(uint32_t addr, unsigned size, uint32_t v) {
  if (addr & (size - 1)) return false;
  if (Region* g = findRegion(addr)) {
    if (!g->writable) return false;
    std::memcpy(g->data + (addr - g->base), &v, size);
    if (g->holdsCode) invalidateOps(addr, addr + size);
    return true;
  }
  if ((addr >> 20) == 0xE00) return size == 4 && ppbWrite(addr, v);
  return bus.write(addr, size, v);
}

bool Cpu::Impl::ppbRead(uint32_t addr, uint32_t& v) {
  const PpbRegister* reg = findPpb(addr);
  if (!reg) return false;
  v = reg->read(*this);
  return true;
}

bool Cpu::Impl::ppbWrite(uint32_t addr, uint32_t v) {
  const PpbRegister* reg = findPpb(addr);
  if (!reg) return false;
  if (reg->write) reg->write(*this, v);
  return true;
}

// ---- Priorities and pending state ---------------------------------------------------------

int Cpu::Impl::priorityOf(unsigned exc) const {
  switch (exc) {
    case kNmi: return -2;
    case kHardFault: return -1;
    case kSvc: return prioSvc;
    case kPendSv: return prioPendSv;
    case kSysTick: return prioSysTick;
    default: return exc >= kIrq0 ? irqPrio[exc - kIrq0] : kThreadPriority;
  }
}

int Cpu::Impl::executionPriority(bool withPrimask) const {
  int p = kThreadPriority;
  for (uint64_t l = active; l; l &= l - 1) p = std::min(p, priorityOf(static_cast<unsigned>(std::countr_zero(l))));
  if (withPrimask && primask && p > 0) p = 0;
  return p;
}

int Cpu::Impl::pendingToTake(bool withPrimask) const {
  // Highest priority first; among equal priorities the lowest exception number. An exception
  // pre-empts only with a priority strictly higher than the execution priority.
  const uint64_t cand = pending & ~(uint64_t{~irqEnabled} << kIrq0);
  if (!cand) return 0;
  int best = executionPriority(withPrimask);
  int which = 0;
  for (uint64_t l = cand; l; l &= l - 1) {
    const unsigned e = static_cast<unsigned>(std::countr_zero(l));
    if (priorityOf(e) < best) {
      best = priorityOf(e);
      which = static_cast<int>(e);
    }
  }
  return which;
}

void Cpu::Impl::setPending(unsigned exc) {
  if (pending & bit(exc)) return;  // nothing changes
  pending |= bit(exc);
  if (scr & kSevOnPend) event = true;
  requestAttention();
}

void Cpu::Impl::setIrqPending(unsigned n) { setPending(kIrq0 + n); }

void Cpu::Impl::deactivate(unsigned exc) {
  active &= ~bit(exc);
  // Level inputs: a line still high makes its interrupt pending again.
  if (exc >= kIrq0 && (irqLevel & (1u << (exc - kIrq0)))) setPending(exc);
  if (exc == kNmi && nmiLevel) setPending(kNmi);
}

void Cpu::Impl::setSpsel(uint32_t v) {
  v &= 1;
  if (v != spsel) std::swap(r[13], altSp);
  spsel = v;
}

// ---- Special registers (MRS/MSR) ----------------------------------------------------------

uint32_t Cpu::Impl::readSpecial(uint32_t sysm) const {
  switch (sysm >> 3) {
    case 0: {
      uint32_t v = 0;
      if (sysm & 1) v |= ipsr;
      // EPSR reads as zero.
      if (!(sysm & 4)) v |= xpsr() & 0xF0000000u;
      return v;
    }
    case 1:
      if (sysm == 8) return usingPsp() ? altSp : r[13];
      if (sysm == 9) return usingPsp() ? r[13] : altSp;
      return 0;
    case 2:
      if (sysm == 16) return primask;
      if (sysm == 20) return spsel << 1;
      return 0;
    default:
      return 0;
  }
}

void Cpu::Impl::writeSpecial(uint32_t sysm, uint32_t v) {
  switch (sysm >> 3) {
    case 0:
      if (!(sysm & 4)) setApsr(v);
      break;
    case 1:
      if (sysm == 8) {
        (usingPsp() ? altSp : r[13]) = v & ~3u;
        noteSp(v & ~3u);
      } else if (sysm == 9) {
        (usingPsp() ? r[13] : altSp) = v & ~3u;
        noteSp(v & ~3u);
      }
      break;
    case 2:
      if (sysm == 16) {
        const uint32_t was = primask;
        primask = v & 1;
        if (was && !primask) requestAttention();
      } else if (sysm == 20) {
        // SPSEL only, and only in Thread mode (no unprivileged mode on this core).
        if (ipsr == 0) setSpsel((v >> 1) & 1);
      }
      break;
    default:
      break;
  }
}

// ---- Reset, entry, return, faults ---------------------------------------------------------

void Cpu::Impl::reset(uint32_t vectorTable) {
  ++resetSerial;
  loop.valid = false;
  pollCandidate = false;
  pollHits = 0;
  std::memset(r, 0, sizeof r);
  altSp = 0;
  fn = 0;
  fz = 1;
  fc = 0;
  fv = 0;
  ipsr = 0;
  primask = 0;
  spsel = 0;
  event = false;
  pending = 0;
  active = 0;
  irqEnabled = 0;
  irqPrio.fill(0);
  prioSvc = prioPendSv = prioSysTick = 0;
  vtor = vectorTable;
  scr = 0;
  stCtrl = 0;
  stCountFlag = false;
  stReload = 0;
  stValue = 0;
  stRunning = false;
  sched.cancel(stEvent);
  stallEnd = 0;
  resetRequest = false;
  stepping = false;
  sleepWfe = false;
  state = Cpu::State::Running;
  // Device lines still high are seen again.
  pending |= uint64_t{irqLevel} << kIrq0;
  if (nmiLevel) pending |= bit(kNmi);
  requestAttention();

  uint32_t sp = 0, pc = 0;
  if (!readMem(vectorTable, 4, sp) || !readMem(vectorTable + 4, 4, pc)) {
    r[15] = 0;
    lockup("reset vector fetch failed at " + hex32(vectorTable), vectorTable);
    return;
  }
  r[13] = sp & ~3u;
  lowestSp = r[13];
  r[14] = 0xFFFFFFFF;
  r[15] = pc & ~1u;
  tbit = pc & 1;
}

void Cpu::Impl::takeException(unsigned exc, uint32_t ret) {
  // The frame: R0-R3, R12, LR, return address, xPSR; 8-byte aligned, xPSR bit 9 telling
  // whether a padding word was inserted.
  const uint32_t sp = r[13];
  const bool pad = sp & 4;
  const uint32_t frame = (sp - 32) & ~7u;
  const uint32_t words[8] = {r[0], r[1], r[2], r[3], r[12], r[14], ret & ~1u, xpsr() | (pad ? 0x200u : 0)};
  for (unsigned i = 0; i < 8; ++i) {
    if (!writeMem(frame + 4 * i, 4, words[i])) {
      const std::string why = "stacking for " + excName(exc) + " failed at " + hex32(frame + 4 * i);
      if (exc == kHardFault || exc == kNmi) lockup(why, ret);
      else fault(why, ret);
      return;
    }
  }
  r[13] = frame;
  noteSp(frame);
  const uint32_t excReturn = ipsr != 0 ? 0xFFFFFFF1u : (spsel ? 0xFFFFFFFDu : 0xFFFFFFF9u);
  std::string why;
  // An interrupt (not a fault or SVC) takes at least the chip's minimum latency, so that its
  // handler starts the same number of cycles after the request whatever the memory's waits.
  const bool interrupt = exc == kNmi || exc >= kPendSv;
  if (!enterHandler(exc, excReturn, kEntryCycles, why, interrupt ? minIrqLatency : 0)) {
    if (exc == kHardFault || exc == kNmi) lockup(why, ret);
    else fault(why, ret);
  }
}

bool Cpu::Impl::enterHandler(unsigned exc, uint32_t excReturn, unsigned cycles, std::string& why,
                             unsigned minCycles) {
  r[14] = excReturn;
  setSpsel(0);  // handlers run on the main stack
  ipsr = exc;
  active |= bit(exc);
  pending &= ~bit(exc);
  uint32_t vector = 0, ws = 0;
  uint32_t where = vtor + 4 * exc;
  if (where < remapSize) where += remapTo;  // the chip's memory remap
  if (!readMem(where, 4, vector, &ws)) {
    why = "vector fetch for " + excName(exc) + " failed at " + hex32(where);
    return false;
  }
  r[15] = vector & ~1u;
  tbit = vector & 1;  // a vector without the Thumb bit faults on the handler's first instruction
  addCycles(std::max(cycles + ws + arrivalWs(r[15]), minCycles));
  return true;
}

void Cpu::Impl::exceptionReturn(uint32_t excReturn, uint32_t insnPc) {
  const uint32_t kind = excReturn & 0xF;
  if ((excReturn & 0x0FFFFFF0u) != 0x0FFFFFF0u || (kind != 0x1 && kind != 0x9 && kind != 0xD)) {
    fault("bad EXC_RETURN " + hex32(excReturn), insnPc);
    return;
  }
  const bool toThread = kind != 0x1;
  const int nActive = std::popcount(active);
  if (toThread && nActive != 1) {
    fault("EXC_RETURN " + hex32(excReturn) + " returns to Thread mode with " +
              std::to_string(nActive) + " exceptions active",
          insnPc);
    return;
  }
  if (!toThread && nActive < 2) {
    fault("EXC_RETURN " + hex32(excReturn) + " returns to Handler mode with no exception to return to", insnPc);
    return;
  }
  // The frame, on the stack the EXC_RETURN names (handler mode runs on MSP, r[13]).
  const bool toPsp = kind == 0xD;
  const uint32_t frame = toPsp ? altSp : r[13];
  uint32_t w[8];
  for (unsigned i = 0; i < 8; ++i) {
    if (!readMem(frame + 4 * i, 4, w[i])) {
      fault("unstacking failed at " + hex32(frame + 4 * i), insnPc);
      return;
    }
  }
  deactivate(ipsr);
  event = true;  // an exception return sets the event register

  // Tail-chaining: an exception pending with a priority above the context being returned to
  // is entered at once, the frame staying where it is.
  int retPrio = kThreadPriority;
  for (uint64_t l = active; l; l &= l - 1) retPrio = std::min(retPrio, priorityOf(static_cast<unsigned>(std::countr_zero(l))));
  if (primask && retPrio > 0) retPrio = 0;
  {
    const uint64_t cand = pending & ~(uint64_t{~irqEnabled} << kIrq0);
    int best = retPrio, which = 0;
    for (uint64_t l = cand; l; l &= l - 1) {
      const unsigned e = static_cast<unsigned>(std::countr_zero(l));
      if (priorityOf(e) < best) {
        best = priorityOf(e);
        which = static_cast<int>(e);
      }
    }
    if (which) {
      std::string why;
      if (!enterHandler(static_cast<unsigned>(which), excReturn, kTailChainCycles, why)) {
        if (which == kHardFault || which == kNmi) lockup(why, w[6]);
        else fault(why, w[6]);
      }
      return;
    }
  }

  r[0] = w[0];
  r[1] = w[1];
  r[2] = w[2];
  r[3] = w[3];
  r[12] = w[4];
  r[14] = w[5];
  r[15] = w[6] & ~1u;
  const uint32_t psr = w[7];
  const uint32_t sp = frame + 32 + ((psr & 0x200) ? 4 : 0);
  if (toPsp) altSp = sp;
  else r[13] = sp;
  ipsr = toThread ? 0 : (psr & 0x3F);
  setSpsel(toPsp ? 1 : 0);
  setApsr(psr);
  tbit = (psr >> 24) & 1;
  addCycles(kReturnCycles + arrivalWs(r[15]));
  requestAttention();
  if (toThread && (scr & kSleepOnExit) && !pendingToTake(false)) sleep(false);
}

void Cpu::Impl::fault(const std::string& reason, uint32_t pc) {
  if (executionPriority(false) < 0) {  // in HardFault or NMI: nothing can take the fault
    lockup(reason, pc);
    return;
  }
  Cpu::FaultReport rep{reason, pc, r[14], xpsr(), now, false};
  if (faults.size() < kMaxFaultReports) faults.push_back(rep);
  if (faultHook) faultHook(rep);
  takeException(kHardFault, pc);
}

void Cpu::Impl::lockup(const std::string& reason, uint32_t pc) {
  const std::string where = (active & bit(kNmi)) ? "NMI" : (active & bit(kHardFault)) ? "HardFault" : "";
  Cpu::FaultReport rep{where.empty() ? reason + ": lockup" : reason + " in " + where + ": lockup",
                       pc, r[14], xpsr(), now, true};
  if (faults.size() < kMaxFaultReports) faults.push_back(rep);
  state = Cpu::State::Lockup;
  r[15] = 0xFFFFFFFE;  // the address a locked-up Cortex-M0+ shows
  if (faultHook) faultHook(rep);
}

// ---- Between instructions -----------------------------------------------------------------

void Cpu::Impl::service() {
  attention = false;
  if (resetRequest) {
    resetRequest = false;
    bus.systemResetRequest();  // the chip resets itself and this core with it
  }
  if (haltPending) {
    haltPending = false;
    if (state == Cpu::State::Running) {
      state = Cpu::State::Halted;
      attention = true;  // what is pending is taken once it runs again
      return;
    }
  }
  if (state != Cpu::State::Running) return;
  while (state == Cpu::State::Running) {
    const int exc = pendingToTake();
    if (!exc) break;
    takeException(static_cast<unsigned>(exc), r[15]);
  }
}

bool Cpu::Impl::sleepShouldEnd() {
  // WFI: an exception that would pre-empt were PRIMASK clear (it is then taken only if PRIMASK
  // allows). WFE: also the event register, which the wake-up consumes.
  if (pendingToTake(false)) return true;
  if (sleepWfe && event) {
    event = false;
    return true;
  }
  return false;
}

void Cpu::Impl::sleep(bool wfe) {
  sleepWfe = wfe;
  state = Cpu::State::Sleeping;
  bus.sleepEntered((scr & kSleepDeep) != 0);
}

void Cpu::Impl::wake() {
  // A stall asked for while asleep (a reset pin held low) still holds the core.
  state = stallEnd > now ? Cpu::State::Stalled : Cpu::State::Running;
  attention = true;
  bus.sleepExited();
}

void Cpu::Impl::handleExit(Exit e) {
  switch (e) {
    case Exit::Limit:
    case Exit::Resync:
      break;
    case Exit::Fault:
      fault(faultMsg, r[15]);
      break;
    case Exit::Undef: {
      char buf[48];
      if (exitArg > 0xFFFF) std::snprintf(buf, sizeof buf, "undefined instruction 0x%08x", exitArg);
      else std::snprintf(buf, sizeof buf, "undefined instruction 0x%04x", exitArg);
      fault(buf, r[15]);
      break;
    }
    case Exit::FetchFault:
      fault("instruction fetch from " + hex32(exitArg) + ", outside the code memory", r[15]);
      break;
    case Exit::InvState:
      tbit = false;
      fault("execution at " + hex32(r[15]) + " in ARM state (a branch or vector without the Thumb bit)", r[15]);
      break;
    case Exit::Svc: {
      const int prio = executionPriority();
      if (priorityOf(kSvc) < prio) {
        takeException(kSvc, r[15] + 2);
      } else {
        char buf[96];
        std::snprintf(buf, sizeof buf, "SVC #%u at priority %d, execution priority %d: SVCall cannot be taken",
                      exitArg, priorityOf(kSvc), prio);
        fault(buf, r[15]);
      }
      break;
    }
    case Exit::Bkpt:
      if (bkptHook && bkptHook(exitArg)) {
        r[15] += 2;
      } else if (debugger) {
        state = Cpu::State::Halted;
      } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "BKPT #%u with no debugger attached", exitArg);
        fault(buf, r[15]);
      }
      break;
    case Exit::Breakpoint:
      state = Cpu::State::Halted;
      break;
    case Exit::Wfi:
      sleepWfe = false;
      if (!pendingToTake(false)) sleep(false);
      break;
    case Exit::Wfe:
      if (event) event = false;
      else if (!pendingToTake(false)) sleep(true);
      break;
    case Exit::ExcReturn:
      exceptionReturn(exitArg, r[15]);
      break;
  }
}

}  // namespace lpcsim
