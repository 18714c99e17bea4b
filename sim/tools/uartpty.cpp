#include "tools/uartpty.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "parts/terminal.h"

namespace lpcsim {

namespace {
constexpr Ticks kLead = millis(20);  // how far ahead of the line the host's bytes are queued

uint32_t baudOf(speed_t s) {
  switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
  }
}
}  // namespace

UartPty::UartPty(Terminal& terminal) : terminal_(terminal) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
  const char* name = ::ptsname(master_);
  if (!name) throw std::runtime_error("cannot name the pseudo-terminal");
  path_ = name;
  // A raw line, at the terminal's rate until the program sets its own.
  termios t{};
  if (::tcgetattr(master_, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(master_, TCSANOW, &t);
  }
  sent_ = terminal_.receivedCount();
  followBaud();
}

UartPty::~UartPty() {
  if (master_ >= 0) ::close(master_);
}

void UartPty::followBaud() {
  termios t{};
  if (::tcgetattr(master_, &t) != 0) return;
  uint32_t b = baudOf(::cfgetospeed(&t));
  if (b == 0 || b == baud_) return;
  baud_ = b;
  Terminal::Format f = terminal_.format();
  f.baud = b;
  terminal_.setFormat(f);
}

// The master side reports a hang-up for as long as no program has the other side open.
bool UartPty::hostOpen() const {
  pollfd p{master_, POLLIN, 0};
  return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

void UartPty::pump(Ticks now) {
  followBaud();
  char buf[512];
  // The line carries the host's bytes at its rate: what the host writes faster waits in the
  // pseudo-terminal (which then holds the host's writes up, as a serial port's FIFO does)
  // instead of in an ever longer queue here.
  while (now >= heldUntil_ && terminal_.sendDone() <= now + kLead) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;  // nothing more (or no program has the port open)
    const std::string_view bytes(buf, static_cast<size_t>(n));
    if (onSync_ && bytes.find('?') != std::string_view::npos) {
      if (Ticks until = onSync_(now)) {
        heldUntil_ = until;
        break;
      }
    }
    terminal_.send(bytes, now);
  }
  const auto& rx = terminal_.received();
  std::string out;
  sent_ = std::max(sent_, terminal_.forgottenCount());  // forgotten before handed over: lost
  for (; sent_ < terminal_.receivedCount(); ++sent_)
    out += static_cast<char>(rx[sent_ - terminal_.forgottenCount()].value & 0xFF);
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(master_, out.data() + done, out.size() - done);
    if (n <= 0) break;  // no reader: the bytes are lost, as on a line nobody listens to
    done += static_cast<size_t>(n);
  }
}

}  // namespace lpcsim
