// A chip's serial port on a pseudo-terminal of the host: what a program writes to the pty's
// path (/dev/pts/N) goes out on the chip's RXD, what the chip sends on its TXD can be read
// there, at the baud rate the program set on the port, 8N1. It stands for a USB-serial adapter
// on the chip's pins, so a PC programmer (lpc21isp) or a terminal program talks to the
// simulated chip as to a real one.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "base/time.h"

namespace lpcsim {

class Terminal;

class UartPty {
 public:
  // Opens a pty for `terminal` (the adapter's own UART on the chip's nets); throws
  // std::runtime_error when the host has no pseudo-terminals.
  explicit UartPty(Terminal& terminal);
  ~UartPty();
  UartPty(const UartPty&) = delete;
  UartPty& operator=(const UartPty&) = delete;

  const std::string& path() const { return path_; }

  // Moves what the program wrote onto the line (from board time `now`), and what the chip sent
  // since the last call to the program. Follows the port's baud rate.
  void pump(Ticks now);

  // Whether a program on the host has the port open now.
  bool hostOpen() const;
  // Watch the host's bytes for the ISP's synchronisation character '?': `f` is called with the
  // time when a piece of them holds one, and returns the time until which the host is held back
  // (0: not taken, the bytes go on the line). A piece taken is dropped: the host repeats its
  // '?' until the chip answers, as a programmer does.
  void onSync(std::function<Ticks(Ticks now)> f) { onSync_ = std::move(f); }

 private:
  void followBaud();
  Terminal& terminal_;
  int master_ = -1;
  std::string path_;
  uint64_t sent_ = 0;  // characters of the terminal handed to the program (of its count of all)
  uint32_t baud_ = 0;
  std::function<Ticks(Ticks)> onSync_;
  Ticks heldUntil_ = 0;
};

}  // namespace lpcsim
