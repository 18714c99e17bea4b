// A GDB remote serial protocol server for the chips of a session, on 127.0.0.1: gdb-multiarch
// attaches to a simulated LPC810 as it would to a real one behind a debug probe.
//
// Each chip served gets its own port. The chip's core shows r0-r12, sp, lr, pc, xpsr, msp, psp,
// primask and control (an M-profile target description; all of them writable, so gdb's `call`
// works), its memory as the core sees it, and the Cortex-M0+ debug units with their limits: 4
// breakpoint comparators (for breakpoints in the code region, where flash takes no BKPT
// instruction; a breakpoint in SRAM costs none) and 2 watchpoint comparators (an aligned
// power-of-two range each). gdb gets the chip's memory map (flash of 4 KB in 1 KB sectors,
// SRAM, the boot ROM, the peripheral blocks), so it uses the comparators for breakpoints in
// flash by itself and programs the flash through `load` (vFlashErase, vFlashWrite, vFlashDone)
// as the ISP does, with the vector checksum written into word 7. A HardFault or a lockup stops
// the core and is reported with its reason; a program that exits through semihosting ends the
// session with its status. `monitor help` lists the monitor commands (reset, time, run, pins,
// reg, stack). A chip whose image sets code read protection (CRP1 to CRP3) has its SWD port
// off: a debugger gets no connection.
//
// The board runs only while no debugger holds its chip: while one is halted, simulated time
// stands still for the whole board, every other chip and part included. Until the first
// debugger comes the board waits at the reset, before the boot ROM's first instruction, as a
// probe that attaches under reset would find it; a chip whose port has no debugger runs on.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace lpcsim {

class Session;

class GdbServer {
 public:
  // Serves the chips `chips` (indices in the session) on ports port, port + 1, ...; port 0
  // takes free ports. Throws std::runtime_error when a port cannot be opened.
  GdbServer(Session& session, const std::vector<size_t>& chips, uint16_t port);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  // The port of each served chip, in the order given.
  std::vector<uint16_t> ports() const;

  // Why serving ended: the run's time was up, every debugger went (detach or kill) after one
  // came, a debugger killed the target, the program exited (semihosting), or the run was
  // stopped from outside.
  enum class End { TimeUp, Detached, Killed, Exited, Stopped };

  // For a run loop of its own (the command line's, which keeps the wall clock's pace): one look
  // at the debuggers (new ones, packets, Ctrl-C), waiting up to `waitMs` for one to send
  // something; stops that happened in the board time run since are reported first. A step or
  // `monitor run` runs the board from in here. `until` is the run's end.
  void poll(int waitMs, Ticks until);
  // While true, board time must stand still: a debugger holds its halted chip, or none has
  // come yet.
  bool holdsBoard() const;
  // Once serving is over, why.
  std::optional<End> ended() const;
  // The run's end came: the debuggers are told that the program is gone.
  void timeUp();

  // The whole run under the debuggers, as fast as the board goes, until board time `until` or
  // an end; `afterSlice` is called after each stretch of board time; `stop` (when given) ends
  // it as soon as it holds.
  End serve(Ticks until, const std::function<void()>& afterSlice = {}, const std::function<bool()>& stop = {});

  // Board time between two looks at the debuggers while the board runs.
  static constexpr Ticks kSlice = millis(1);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lpcsim
