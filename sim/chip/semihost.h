// ARM semihosting on a chip: the program asks its host for a service with BKPT 0xAB, r0 the
// operation and r1 its argument (a value, or the address of a block of words), and finds the
// answer in r0. Served here without a debugger attached, as QEMU and Renode serve it, so that
// an image on a six-pin chip can print without giving two pins to a UART:
//
//   SYS_WRITEC (0x03)   one character at [r1]
//   SYS_WRITE0 (0x04)   the zero-terminated string at r1
//   SYS_WRITE  (0x05)   block {handle, address, length}: to handle 1 (stdout) or 2 (stderr);
//                       r0 = the number of bytes not written (0)
//   SYS_CLOCK  (0x10)   centiseconds of the chip's time since its reset
//   SYS_TIME   (0x11)   seconds since 1970: the host's clock when the run began, plus the
//                       board time since (so a run's answers repeat)
//   SYS_EXIT   (0x18)   r1 the reason: ADP_Stopped_ApplicationExit (0x20026) is status 0,
//                       any other status 1
//   SYS_EXIT_EXTENDED (0x20)  block {reason, subcode}: the application's exit with status
//                       subcode, any other reason 1
//
// Text is given whole lines at a time (a line without its end when the program exits). Any
// other operation returns -1 in r0, as a host without it would answer. A BKPT with another
// immediate is not semihosting and is left to the debugger, or to the fault it is otherwise.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "base/time.h"

namespace lpcsim {

class Cpu;

class Semihosting {
 public:
  struct Hooks {
    std::function<void(Ticks when, const std::string& line)> text;  // a line, without its end
    std::function<void(Ticks when, int status)> exit;               // the program ended
  };
  // Serves the BKPT 0xAB of `cpu`; `hostEpoch` is SYS_TIME's answer at board time 0.
  Semihosting(Cpu& cpu, Hooks hooks, int64_t hostEpoch);
  ~Semihosting();
  Semihosting(const Semihosting&) = delete;
  Semihosting& operator=(const Semihosting&) = delete;

  // Operation numbers (r0).
  static constexpr uint32_t kWriteC = 0x03, kWrite0 = 0x04, kWrite = 0x05, kClock = 0x10, kTime = 0x11,
                            kExit = 0x18, kExitExtended = 0x20;
  static constexpr uint32_t kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit
  static constexpr unsigned kBkptImmediate = 0xAB;

  // The chip was reset: SYS_CLOCK counts from here.
  void chipReset(Ticks when) { resetAt_ = when; }

 private:
  bool call(unsigned imm);
  uint32_t serve(uint32_t op, uint32_t arg);
  void put(char c);
  bool word(uint32_t addr, uint32_t& v);

  Cpu& cpu_;
  Hooks hooks_;
  int64_t epoch_;
  Ticks resetAt_ = 0;
  std::string line_;
};

}  // namespace lpcsim
