// A GDB remote serial protocol server for the chips of a session, on 127.0.0.1: gdb-multiarch
// attaches to a simulated LPC810 as it would to a real one behind a debug probe.
//
// Each chip served gets its own port. The chip's core shows r0-r12, sp, lr, pc, xpsr, msp, psp,
// primask and control (an M-profile target description), its memory as the core sees it, and
// the Cortex-M0+ debug units with their limits: 4 breakpoint comparators (for breakpoints in
// the code region, where flash takes no BKPT instruction; a breakpoint in SRAM costs none) and
// 2 watchpoint comparators (an aligned power-of-two range each). A HardFault or a lockup stops
// the core and is reported with its reason; `monitor reset` resets the chip. A chip whose image
// sets code read protection (CRP1 to CRP3) has its SWD port off: a debugger gets no connection.
//
// The board runs only while no debugger holds its chip: while one is halted, simulated time
// stands still for the whole board, every other chip and part included. Until the first
// debugger comes the board waits at the reset, before the boot ROM's first instruction, as a
// probe that attaches under reset would find it; a chip whose port has no debugger runs on.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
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

  // Runs the board under the debuggers until board time `until`, until every debugger has
  // gone (detach or kill) after one came, or a debugger kills the target; `afterSlice` is
  // called after each stretch of board time; `stop` (when given) ends it as soon as it holds.
  // Returns why it ended.
  enum class End { TimeUp, Detached, Killed, Stopped };
  End serve(Ticks until, const std::function<void()>& afterSlice = {}, const std::function<bool()>& stop = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lpcsim
