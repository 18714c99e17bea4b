// ARMv6-M (Cortex-M0+) core: the instruction set, the Cortex-M0+ cycle counts, the exception
// model, and the core's private peripherals (NVIC, SysTick, SCB) on the private peripheral bus.
//
// Time: the core keeps its chip's time in board ticks (board/time.h). It executes whole
// instructions, each advancing time by its cycle count times the ticks per cycle of the system
// clock. A core asleep (WFI/WFE) or stalled by a bus slave does not step: `run` advances time
// to its limit at once and returns.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "base/time.h"
#include "core/bus.h"

namespace lpcsim {

class Cpu {
 public:
  enum class State : uint8_t {
    Running,
    Sleeping,   // WFI or WFE; wakes on an interrupt (or event) as the architecture says
    Stalled,    // a bus slave holds the current access until stallEnd()
    Lockup,     // a fault while in HardFault (or NMI): the core has stopped
    Halted,     // stopped for a debugger (BKPT with a debugger attached, or a breakpoint)
  };

  // Why the core entered HardFault, with the state at the faulting instruction.
  struct FaultReport {
    std::string reason;   // "undefined instruction 0xde00", "unaligned word read at 0x10000001", ...
    uint32_t pc = 0;      // address of the faulting instruction
    uint32_t lr = 0;
    uint32_t xpsr = 0;
    Ticks when = 0;
    bool lockup = false;  // this fault locked the core up
  };

  Cpu(SystemBus& bus, Scheduler& sched);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Memory the core reaches directly. Up to a few regions; set up before reset.
  void addRegion(const MemRegion& r);
  // The single-cycle I/O port: loads and stores to [base, base + size) on the system bus take
  // one cycle instead of two (the chip puts its GPIO port there). None until set.
  void setIoPort(uint32_t base, uint32_t size);
  // Drops cached decodes of [begin, end) after the owner changed region contents.
  void invalidate(uint32_t begin, uint32_t end);
  // Straight-line runs of instructions (up to the next branch, exception or system
  // instruction) have their cycles and instruction count added at once when the whole run
  // fits in the time left; near the end of a slice, and from a peripheral access on, the core
  // goes instruction by instruction. Inside such a run common pairs of instructions are done
  // by one handler for the two. The results are the same either way: off, every instruction
  // is counted and done on its own (slower). On unless LPCSIM_CORE_BY_INSTRUCTION=1.
  void setRunsCountedAtOnce(bool on);
  bool runsCountedAtOnce() const;

  // Core reset: registers, NVIC, SysTick and SCB to their reset values, VTOR = `vectorTable`,
  // MSP and PC from its first two words. Time is kept.
  void reset(uint32_t vectorTable = 0);

  // Executes until now() >= until (whole instructions, so it may end a few cycles later),
  // or until the core stops (Lockup, Halted). Also ends early when an event is armed earlier
  // than `until` on the scheduler (so the board can fire it in time).
  void run(Ticks until);

  State state() const;
  // The core executes nothing before this time unless something outside wakes it: asleep with
  // nothing pending to wake it (kNever), stalled (the end of the stall), stopped or without a
  // clock (kNever). A core that runs, or wakes at once: now().
  Ticks quietUntil() const;
  Ticks now() const;               // includes the cycles of the slice in progress
  void setNow(Ticks t);            // only between runs (a board starting a chip late)

  // System clock of the core. The chip calls this when its clock tree changes (the cycles run
  // so far are accounted at the old rate). 0 stops the clock (the core must be asleep).
  void setClock(uint32_t hz);
  uint32_t clockHz() const;
  // Reference clock of SysTick when CSR.CLKSOURCE = 0 (chip specific).
  void setSysTickReference(uint32_t hz);
  // SYST_CALIB as the chip makes it (on the LPC81x from SYSCON SYSTCKCAL).
  void setSysTickCalibration(uint32_t calib);
  // Flash wait states added to every fetch and read from a `flash` region (FLASHCFG).
  void setFlashWaitStates(unsigned ws);
  // The fewest cycles an interrupt's entry takes up to its handler's first instruction (the
  // chip's IRQLATENCY input; 0: the entry's own cycles, 15 plus wait states).
  void setMinInterruptLatency(unsigned cycles);
  // The chip's memory remap as the exception vector fetch sees it: a vector read from an
  // address below `size` is taken from `to` + address instead (0: no remap).
  void setVectorRemap(uint32_t size, uint32_t to);

  // A bus slave (MRT in bus-stall mode) holds the access in progress until `t`: the core
  // executes nothing and takes no interrupt until then. Called from inside a SystemBus write.
  void stallUntil(Ticks t);
  Ticks stallEnd() const;

  // Interrupt inputs. Device interrupt lines are level inputs: pending is set while the line
  // is high and the interrupt is not active (and set again after return if still high).
  void setIrq(unsigned n, bool level);
  void pulseIrq(unsigned n);        // an edge: sets pending once
  void setNmi(bool level);
  // Sets the event register (SEV from another agent, or an external event input).
  void signalEvent();

  // Registers: 0-12, 13 = SP (current), 14 = LR, 15 = PC.
  uint32_t reg(unsigned n) const;
  void setReg(unsigned n, uint32_t v);
  uint32_t xpsr() const;
  void setXpsr(uint32_t v);
  uint32_t msp() const;
  uint32_t psp() const;
  uint32_t primask() const;
  uint32_t control() const;
  // A debugger's writes of the special registers, as MSR makes them (the core's SPSEL only in
  // Thread mode; the stack pointers word aligned).
  void setMsp(uint32_t v);
  void setPsp(uint32_t v);
  void setPrimask(uint32_t v);
  void setControl(uint32_t v);
  bool inHandler() const;           // IPSR != 0
  unsigned activeException() const; // IPSR

  // Memory as the core sees it, for debuggers and tests (no side effects on fast regions; a
  // peripheral access goes through the bus). False when nothing answers, and for a poke of a
  // read-only region that is not flash (a ROM).
  bool peek(uint32_t addr, unsigned size, uint32_t& value);
  bool poke(uint32_t addr, unsigned size, uint32_t value);

  // Polling loops at the speed of sleep: a loop that writes nothing and reads only values that
  // stay until the next event (SystemBus::readSteady) runs in whole turns of its recorded cycles
  // up to the next event, landing where stepping would, with the same registers, cycle and
  // instruction counts (core/pollskip.cpp). On unless LPCSIM_NO_POLL_SKIP=1 is in the
  // environment; off while breakpoints or watchpoints are set.
  static bool defaultPollSkip();
  void setPollSkip(bool on);
  bool pollSkip() const;
  Ticks polledTicks() const;        // board time moved along polling loops so far
  // The core spins in a polling loop it has recorded and what the loop reads is as it was: it
  // changes nothing before the next event. (Boards let time jump while every core waits so.)
  bool polling();
  // Until when such a loop surely goes on as it is: kNever for one whose reads stay until an
  // event (it goes on to the next event, whichever it is); for one that counts, the head of its
  // last turn known to go the same way; now() when the core is not in such a loop.
  Ticks pollingUntil();

  // Counters and watermarks.
  uint64_t instructions() const;
  uint64_t cycles() const;          // core clock cycles executed (not counting sleep)
  Ticks sleptTicks() const;         // board time spent asleep or stalled without stepping
  uint32_t lowestSp() const;        // lowest value SP has held since reset (MSP or PSP)
  void resetStackWatermark();

  // Faults. `onFault` is called when the core enters HardFault or locks up.
  void onFault(std::function<void(const FaultReport&)> f);
  const std::vector<FaultReport>& faults() const;

  // A BKPT instruction is first offered to `f` with its immediate, the core at the BKPT
  // (r[15] its address): true takes it, and the core goes on after it as after a debugger that
  // serviced it (semihosting, BKPT 0xAB, is the chip's to give). False, or no hook: below.
  void onBkpt(std::function<bool(unsigned imm)> f);
  // Debugger: with a debugger attached, BKPT halts instead of faulting.
  void setDebuggerAttached(bool attached);
  void setBreakpoint(uint32_t addr, bool on);
  void resume();                    // leave Halted
  bool step();                      // one instruction (for a debugger), false if it cannot run
  // Halts at the next instruction boundary (callable from a fault hook or a bus callback).
  void requestHalt();
  // A debugger's halt between runs: a core that runs or sleeps is halted at once (a WFI it was
  // asleep in counts as done: resumed, it goes on after it), a stalled one once the access ends.
  void debugHalt();
  // Data watchpoints: an access of the given kind that touches [addr, addr + len) halts the
  // core once the accessing instruction has completed, as the DWT's comparators do.
  enum class Watch : uint8_t { Write = 1, Read = 2, Access = 3 };
  void setWatchpoint(uint32_t addr, uint32_t len, Watch kind, bool on);
  struct WatchHit {
    uint32_t addr;  // the first watched byte the access touched
    Watch kind;     // the watchpoint's kind
  };
  // The watchpoint hit that halted the core, once (later calls return nothing).
  std::optional<WatchHit> takeWatchHit();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace lpcsim
