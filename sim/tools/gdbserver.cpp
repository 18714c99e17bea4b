#include "tools/gdbserver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/session.h"
#include "chip/lpc810.h"
#include "core/cpu.h"

namespace lpcsim {

namespace {

// GDB's register numbers for an M-profile core: r0-r15, then xpsr at 25 (16-24 were the old
// FPA registers), then the system registers of our description.
constexpr unsigned kXpsr = 25, kMsp = 26, kPsp = 27, kPrimask = 28, kControl = 29;
constexpr unsigned kRegOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, kXpsr, kMsp, kPsp, kPrimask, kControl};

const char* kTargetXml =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>arm</architecture>\n"
    "<feature name=\"org.gnu.gdb.arm.m-profile\">\n"
    "<reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>\n<reg name=\"r1\" bitsize=\"32\"/>\n"
    "<reg name=\"r2\" bitsize=\"32\"/>\n<reg name=\"r3\" bitsize=\"32\"/>\n"
    "<reg name=\"r4\" bitsize=\"32\"/>\n<reg name=\"r5\" bitsize=\"32\"/>\n"
    "<reg name=\"r6\" bitsize=\"32\"/>\n<reg name=\"r7\" bitsize=\"32\"/>\n"
    "<reg name=\"r8\" bitsize=\"32\"/>\n<reg name=\"r9\" bitsize=\"32\"/>\n"
    "<reg name=\"r10\" bitsize=\"32\"/>\n<reg name=\"r11\" bitsize=\"32\"/>\n"
    "<reg name=\"r12\" bitsize=\"32\"/>\n"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"lr\" bitsize=\"32\"/>\n"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "<reg name=\"xpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
    "</feature>\n"
    "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
    "<reg name=\"msp\" bitsize=\"32\" regnum=\"26\" type=\"data_ptr\" group=\"system\"/>\n"
    "<reg name=\"psp\" bitsize=\"32\" regnum=\"27\" type=\"data_ptr\" group=\"system\"/>\n"
    "<reg name=\"primask\" bitsize=\"32\" regnum=\"28\" group=\"system\"/>\n"
    "<reg name=\"control\" bitsize=\"32\" regnum=\"29\" group=\"system\"/>\n"
    "</feature>\n"
    "</target>\n";

// The Cortex-M0+ debug units of the LPC810.
constexpr size_t kBreakComparators = 4;
constexpr size_t kWatchComparators = 2;
constexpr uint32_t kCodeRegionEnd = 0x20000000;  // the breakpoint unit matches only below it
constexpr uint32_t kRamBase = 0x10000000, kRamEnd = kRamBase + Lpc810::kRamSize;

constexpr size_t kMaxPacket = 0x4000;  // four times the PacketSize offered in qSupported

constexpr Ticks kSlice = millis(1);  // board time run between two looks at the debuggers

const char kHex[] = "0123456789abcdef";

std::string hex8(uint8_t b) { return {kHex[b >> 4], kHex[b & 15]}; }
std::string hexWord(uint32_t v) {  // little-endian, as the target stores it
  std::string s;
  for (int i = 0; i < 4; ++i) s += hex8(static_cast<uint8_t>(v >> (8 * i)));
  return s;
}
std::string hexText(const std::string& t) {
  std::string s;
  for (char c : t) s += hex8(static_cast<uint8_t>(c));
  return s;
}
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// A hex number at s[pos..], up to a character that is not a digit; false when there is none.
bool parseHex(const std::string& s, size_t& pos, uint32_t& v) {
  size_t start = pos;
  v = 0;
  while (pos < s.size() && hexDigit(s[pos]) >= 0 && pos - start < 8) v = (v << 4) | uint32_t(hexDigit(s[pos++]));
  return pos > start;
}
bool parseHexBytes(const std::string& s, size_t pos, std::string& out) {
  out.clear();
  if ((s.size() - std::min(pos, s.size())) % 2) return false;
  for (; pos + 1 < s.size(); pos += 2) {
    int hi = hexDigit(s[pos]), lo = hexDigit(s[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}
uint32_t wordOf(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return v;
}
bool isPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

struct GdbServer::Impl {
  struct Watch {
    uint32_t addr, len;
    Cpu::Watch kind;
  };
  struct Target {
    size_t index = 0;
    Lpc810* chip = nullptr;
    int listenFd = -1;
    int fd = -1;
    uint16_t port = 0;
    bool everConnected = false;
    bool halted = true;   // holds the board (also before a debugger has come)
    bool noAck = false;
    std::string in;       // bytes received, not yet a whole packet
    std::map<uint32_t, unsigned> comparators;  // breakpoints on a comparator: address, users
    std::map<uint32_t, unsigned> ramBreaks;    // software breakpoints in SRAM
    std::vector<Watch> watches;
    size_t faultsSeen = 0;
    bool faultPending = false;
    bool lockupReported = false;
  };

  Session& session;
  std::vector<Target> targets;
  bool killed = false;

  Impl(Session& s, const std::vector<size_t>& chips, uint16_t port) : session(s) {
    for (size_t i = 0; i < chips.size(); ++i) {
      Target t;
      t.index = chips[i];
      t.chip = &s.chip(chips[i]);
      t.listenFd = listenOn(port ? static_cast<uint16_t>(port + i) : 0, t.port);
      t.faultsSeen = t.chip->cpu().faults().size();
      targets.push_back(std::move(t));
    }
    s.onFault([this](size_t chip, const Cpu::FaultReport&) {
      for (Target& t : targets)
        if (t.index == chip && t.fd >= 0) {
          t.faultPending = true;
          t.chip->cpu().requestHalt();  // stop at the handler's first instruction
        }
    });
  }

  ~Impl() {
    for (Target& t : targets) {
      if (t.fd >= 0) ::close(t.fd);
      if (t.listenFd >= 0) ::close(t.listenFd);
    }
  }

  static int listenOn(uint16_t port, uint16_t& bound) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error(std::string("gdb server: socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 1) < 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      throw std::runtime_error("gdb server: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
  }

  // ---- Connections and packets ----------------------------------------------------------

  void accept(Target& t) {
    int fd = ::accept(t.listenFd, nullptr, nullptr);
    if (fd < 0) return;
    if (t.fd >= 0) {  // one debugger per chip
      ::close(fd);
      return;
    }
    // CRP1, CRP2 and CRP3 turn the SWD port off: a probe gets no answer from such a chip.
    const int level = lpc810::crpLevel(lpc810::crpWordOf(t.chip->flash(), Lpc810::kFlashSize));
    if (level) {
      std::fprintf(stderr, "lpcsim: chip '%s': code read protection CRP%d keeps its SWD port off: no debugger attaches\n",
                   t.chip->name().c_str(), level);
      ::close(fd);
      t.everConnected = true;
      t.halted = false;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    t.fd = fd;
    t.everConnected = true;
    t.halted = true;
    t.noAck = false;
    t.in.clear();
    t.faultPending = false;
    t.faultsSeen = t.chip->cpu().faults().size();
    t.chip->cpu().setDebuggerAttached(true);
  }

  void drop(Target& t) {
    if (t.fd >= 0) ::close(t.fd);
    t.fd = -1;
    clearDebugUnits(t);
    t.chip->cpu().setDebuggerAttached(false);
    if (t.chip->cpu().state() == Cpu::State::Halted) t.chip->cpu().resume();
    t.halted = false;
  }

  void sendRaw(Target& t, const std::string& s) {
    size_t done = 0;
    while (done < s.size() && t.fd >= 0) {
      ssize_t n = ::send(t.fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        drop(t);
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  void send(Target& t, const std::string& payload) {
    std::string out = "$";
    uint8_t sum = 0;
    for (char c : payload) {
      if (c == '$' || c == '#' || c == '}' || c == '*') {
        out += '}';
        c = static_cast<char>(c ^ 0x20);
        sum = static_cast<uint8_t>(sum + '}');
      }
      out += c;
      sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    out += '#';
    out += hex8(sum);
    sendRaw(t, out);
  }

  // Reads what the debugger sent and answers every whole packet in it.
  void receive(Target& t) {
    char buf[4096];
    ssize_t n = ::recv(t.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      drop(t);  // the debugger went away: the chip runs on
      return;
    }
    if (n > 0) t.in.append(buf, static_cast<size_t>(n));
    while (t.fd >= 0 && !t.in.empty()) {
      char c = t.in[0];
      if (c == '+' || c == '-') {
        t.in.erase(0, 1);
        continue;
      }
      if (c == 0x03) {  // Ctrl-C outside a packet
        t.in.erase(0, 1);
        if (!t.halted) {
          t.halted = true;
          send(t, "T02");
        }
        continue;
      }
      if (c != '$') {
        t.in.erase(0, 1);
        continue;
      }
      size_t hash = t.in.find('#');
      if (hash == std::string::npos || hash + 2 >= t.in.size()) {
        // Not whole yet; a packet far longer than the PacketSize we offer never will be: it
        // is refused and forgotten rather than kept growing.
        if (t.in.size() > kMaxPacket) {
          t.in.clear();
          if (!t.noAck) sendRaw(t, "-");
        }
        return;
      }
      std::string body = t.in.substr(1, hash - 1);
      int hi = hexDigit(t.in[hash + 1]), lo = hexDigit(t.in[hash + 2]);
      t.in.erase(0, hash + 3);
      uint8_t sum = 0;
      for (char b : body) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(b));
      if (!t.noAck) {
        if (hi < 0 || lo < 0 || sum != hi * 16 + lo) {
          sendRaw(t, "-");
          continue;
        }
        sendRaw(t, "+");
      }
      // Binary data: }x stands for x ^ 0x20.
      std::string packet;
      for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '}' && i + 1 < body.size()) packet += static_cast<char>(body[++i] ^ 0x20);
        else packet += body[i];
      }
      handle(t, packet);
    }
  }

  // ---- Registers and memory ---------------------------------------------------------------

  bool readReg(const Target& t, unsigned n, uint32_t& v) {
    const Cpu& cpu = t.chip->cpu();
    if (n <= 15) v = cpu.reg(n);
    else if (n == kXpsr) v = cpu.xpsr();
    else if (n == kMsp) v = cpu.msp();
    else if (n == kPsp) v = cpu.psp();
    else if (n == kPrimask) v = cpu.primask();
    else if (n == kControl) v = cpu.control();
    else return false;
    return true;
  }

  bool writeReg(Target& t, unsigned n, uint32_t v) {
    Cpu& cpu = t.chip->cpu();
    if (n <= 15) cpu.setReg(n, n == 15 ? v & ~1u : v);
    else if (n == kXpsr) cpu.setXpsr(v);
    else return false;  // msp, psp, primask, control: through the program, not the debugger
    return true;
  }

  // Memory as the core sees it: whole words where aligned (a peripheral register is a word),
  // bytes elsewhere. Stops at the first address nothing answers.
  std::string readMem(Target& t, uint32_t addr, uint32_t len) {
    Cpu& cpu = t.chip->cpu();
    std::string out;
    uint32_t a = addr;
    while (a - addr < len) {
      uint32_t left = len - (a - addr), v = 0;
      if (!(a & 3) && left >= 4) {
        if (!cpu.peek(a, 4, v)) break;
        out += hexWord(v);
        a += 4;
      } else {
        if (!cpu.peek(a, 1, v)) {
          // Some peripherals answer only whole words: the byte from its word.
          if (!cpu.peek(a & ~3u, 4, v)) break;
          v >>= 8 * (a & 3);
        }
        out += hex8(static_cast<uint8_t>(v));
        a += 1;
      }
    }
    return out;
  }

  bool writeMem(Target& t, uint32_t addr, const std::string& bytes) {
    Cpu& cpu = t.chip->cpu();
    for (size_t i = 0; i < bytes.size();) {
      uint32_t a = addr + static_cast<uint32_t>(i);
      if (!(a & 3) && bytes.size() - i >= 4) {
        if (!cpu.poke(a, 4, wordOf(bytes, i))) return false;
        i += 4;
      } else {
        if (!cpu.poke(a, 1, static_cast<uint8_t>(bytes[i]))) return false;
        i += 1;
      }
    }
    return true;
  }

  // ---- Debug units --------------------------------------------------------------------------

  static bool inRam(uint32_t a) { return a >= kRamBase && a < kRamEnd; }

  std::string insertBreak(Target& t, bool hardware, uint32_t addr) {
    addr &= ~1u;
    if (addr >= kCodeRegionEnd) return "E01";
    if (!hardware && inRam(addr)) {
      if (t.ramBreaks[addr]++ == 0) t.chip->cpu().setBreakpoint(addr, true);
      return "OK";
    }
    auto it = t.comparators.find(addr);
    if (it == t.comparators.end()) {
      if (t.comparators.size() >= kBreakComparators) return "E01";  // all four in use
      t.comparators[addr] = 1;
      t.chip->cpu().setBreakpoint(addr, true);
    } else {
      ++it->second;
    }
    return "OK";
  }

  std::string removeBreak(Target& t, bool hardware, uint32_t addr) {
    addr &= ~1u;
    auto& table = !hardware && inRam(addr) ? t.ramBreaks : t.comparators;
    auto it = table.find(addr);
    if (it == table.end()) return "E01";
    if (--it->second == 0) {
      table.erase(it);
      bool other = t.comparators.count(addr) || t.ramBreaks.count(addr);
      if (!other) t.chip->cpu().setBreakpoint(addr, false);
    }
    return "OK";
  }

  std::string insertWatch(Target& t, Cpu::Watch kind, uint32_t addr, uint32_t len) {
    // A comparator matches an address under a mask: an aligned power-of-two range.
    if (!isPowerOfTwo(len) || len > 0x8000 || (addr & (len - 1))) return "E01";
    if (t.watches.size() >= kWatchComparators) return "E01";
    t.watches.push_back({addr, len, kind});
    t.chip->cpu().setWatchpoint(addr, len, kind, true);
    return "OK";
  }

  std::string removeWatch(Target& t, Cpu::Watch kind, uint32_t addr, uint32_t len) {
    for (auto it = t.watches.begin(); it != t.watches.end(); ++it)
      if (it->addr == addr && it->len == len && it->kind == kind) {
        t.watches.erase(it);
        t.chip->cpu().setWatchpoint(addr, len, kind, false);
        return "OK";
      }
    return "E01";
  }

  void clearDebugUnits(Target& t) {
    Cpu& cpu = t.chip->cpu();
    for (const auto& [a, n] : t.comparators) cpu.setBreakpoint(a, false);
    for (const auto& [a, n] : t.ramBreaks) cpu.setBreakpoint(a, false);
    for (const Watch& w : t.watches) cpu.setWatchpoint(w.addr, w.len, w.kind, false);
    t.comparators.clear();
    t.ramBreaks.clear();
    t.watches.clear();
  }

  // ---- Stops --------------------------------------------------------------------------------

  // Why the core of `t` stopped on its own, as a stop reply; empty while it runs on.
  std::string stopReason(Target& t) {
    Cpu& cpu = t.chip->cpu();
    const auto& faults = cpu.faults();
    if (faults.size() > t.faultsSeen || t.faultPending) {
      t.faultPending = false;
      std::string text;
      for (size_t i = t.faultsSeen; i < faults.size(); ++i) {
        const Cpu::FaultReport& f = faults[i];
        char where[64];
        std::snprintf(where, sizeof where, " (pc 0x%08x, lr 0x%08x)", f.pc, f.lr);
        text += (f.lockup ? "Lockup: " : "HardFault: ") + f.reason + where + "\n";
      }
      t.faultsSeen = faults.size();
      if (!text.empty()) send(t, "O" + hexText(text));
      return "T0b";  // SIGSEGV
    }
    if (cpu.state() == Cpu::State::Lockup && !t.lockupReported) {
      t.lockupReported = true;
      return "T0b";
    }
    if (cpu.state() != Cpu::State::Halted) return "";
    if (auto hit = cpu.takeWatchHit()) {
      const char* kind = hit->kind == Cpu::Watch::Write ? "watch" : hit->kind == Cpu::Watch::Read ? "rwatch" : "awatch";
      char buf[48];
      std::snprintf(buf, sizeof buf, "T05%s:%x;", kind, hit->addr);
      return buf;
    }
    return "T05";
  }

  void reportStops() {
    for (Target& t : targets) {
      if (t.fd < 0 || t.halted) continue;
      std::string why = stopReason(t);
      if (why.empty()) continue;
      t.halted = true;
      send(t, why);
    }
  }

  // ---- Running --------------------------------------------------------------------------------

  // Until a first debugger has come the board waits at the reset; from then on a chip without
  // a debugger runs, and any debugger holding its chip holds the board.
  bool boardHeld() const {
    bool anyCame = false;
    for (const Target& t : targets) {
      if (t.fd >= 0 && t.halted) return true;
      anyCame = anyCame || t.everConnected;
    }
    return !anyCame;
  }

  void runSlice(Ticks until) {
    Board& b = session.board();
    b.clearStop();
    session.runUntil(std::min(until, b.now() + kSlice));
  }

  void resume(Target& t) {
    Cpu& cpu = t.chip->cpu();
    if (cpu.state() == Cpu::State::Halted) cpu.resume();
    t.lockupReported = false;
    t.halted = false;
  }

  // One instruction of `t`'s core; a core asleep or stalled first runs (with the board) until
  // it wakes, and a Ctrl-C meanwhile stops that.
  void step(Target& t, Ticks until) {
    Cpu& cpu = t.chip->cpu();
    Board& b = session.board();
    t.halted = false;
    while (cpu.state() == Cpu::State::Sleeping || cpu.state() == Cpu::State::Stalled) {
      if (b.now() >= until) break;
      b.clearStop();
      session.runUntil(std::min(until, b.now() + micros(100)));
      pollOnce(0);
      if (t.fd < 0 || t.halted) return;  // gone, or interrupted (already answered)
      std::string why = stopReason(t);
      if (!why.empty()) {
        t.halted = true;
        send(t, why);
        return;
      }
    }
    if (cpu.state() == Cpu::State::Halted || cpu.state() == Cpu::State::Running) {
      cpu.step();
      // Everything else on the board catches up with the core.
      b.clearStop();
      if (cpu.now() > b.now()) session.runUntil(cpu.now());
    }
    std::string why = stopReason(t);
    t.halted = true;
    send(t, why.empty() ? "T05" : why);
  }

  void resetChip(Target& t) {
    t.chip->reset();
    Cpu& cpu = t.chip->cpu();
    // The debug units survive a reset of the chip, as a probe's do.
    for (const auto& [a, n] : t.comparators) cpu.setBreakpoint(a, true);
    for (const auto& [a, n] : t.ramBreaks) cpu.setBreakpoint(a, true);
    for (const Watch& w : t.watches) cpu.setWatchpoint(w.addr, w.len, w.kind, true);
    (void)cpu.takeWatchHit();
    t.faultsSeen = cpu.faults().size();
    t.lockupReported = false;
  }

  Ticks until_ = 0;

  void handle(Target& t, const std::string& p) {
    if (p.empty()) return send(t, "");
    const char cmd = p[0];
    size_t pos = 1;
    uint32_t a = 0, n = 0;
    switch (cmd) {
      case '?':
        return send(t, "S05");
      case 'g': {
        std::string out;
        for (unsigned r : kRegOrder) {
          uint32_t v = 0;
          readReg(t, r, v);
          out += hexWord(v);
        }
        return send(t, out);
      }
      case 'G': {
        std::string bytes;
        if (!parseHexBytes(p, 1, bytes)) return send(t, "E01");
        for (size_t i = 0; i < std::size(kRegOrder) && 4 * i + 4 <= bytes.size(); ++i)
          writeReg(t, kRegOrder[i], wordOf(bytes, 4 * i));
        return send(t, "OK");
      }
      case 'p': {
        uint32_t v = 0;
        if (!parseHex(p, pos, a) || !readReg(t, a, v)) return send(t, "E01");
        return send(t, hexWord(v));
      }
      case 'P': {
        std::string bytes;
        if (!parseHex(p, pos, a) || pos >= p.size() || p[pos] != '=' || !parseHexBytes(p, pos + 1, bytes) ||
            bytes.size() != 4 || !writeReg(t, a, wordOf(bytes, 0)))
          return send(t, "E01");
        return send(t, "OK");
      }
      case 'm': {
        if (!parseHex(p, pos, a) || p[pos++] != ',' || !parseHex(p, pos, n)) return send(t, "E01");
        std::string out = readMem(t, a, std::min<uint32_t>(n, 0x800));
        return send(t, out.empty() && n ? "E01" : out);
      }
      case 'M':
      case 'X': {
        if (!parseHex(p, pos, a) || p[pos++] != ',' || !parseHex(p, pos, n) || pos >= p.size() || p[pos++] != ':')
          return send(t, "E01");
        std::string bytes;
        if (cmd == 'M') {
          if (!parseHexBytes(p, pos, bytes)) return send(t, "E01");
        } else {
          bytes = p.substr(pos);
        }
        if (bytes.size() != n) return send(t, "E01");
        return send(t, writeMem(t, a, bytes) ? "OK" : "E01");
      }
      case 'c':
      case 'C':
      case 's':
      case 'S': {
        if ((cmd == 'c' || cmd == 's') && parseHex(p, pos, a)) t.chip->cpu().setReg(15, a & ~1u);
        if (cmd == 's' || cmd == 'S') return step(t, until_);
        return resume(t);
      }
      case 'v':
        return handleV(t, p);
      case 'Z':
      case 'z': {
        uint32_t type = 0;
        if (!parseHex(p, pos, type) || p[pos++] != ',' || !parseHex(p, pos, a) || p[pos++] != ',' ||
            !parseHex(p, pos, n))
          return send(t, "E01");
        const bool in = cmd == 'Z';
        switch (type) {
          case 0:
          case 1:
            return send(t, in ? insertBreak(t, type == 1, a) : removeBreak(t, type == 1, a));
          case 2:
          case 3:
          case 4: {
            Cpu::Watch kind = type == 2 ? Cpu::Watch::Write : type == 3 ? Cpu::Watch::Read : Cpu::Watch::Access;
            return send(t, in ? insertWatch(t, kind, a, n) : removeWatch(t, kind, a, n));
          }
        }
        return send(t, "");
      }
      case 'q':
        return handleQuery(t, p);
      case 'Q':
        if (p == "QStartNoAckMode") {
          send(t, "OK");
          t.noAck = true;
          return;
        }
        return send(t, "");
      case 'H':
      case 'T':
        return send(t, "OK");
      case 'D':
        send(t, "OK");
        return drop(t);
      case 'k':
        killed = true;
        return drop(t);
      default:
        return send(t, "");
    }
  }

  void handleV(Target& t, const std::string& p) {
    if (p == "vCont?") return send(t, "vCont;c;C;s;S");
    if (p.rfind("vCont;", 0) == 0) {
      // One thread: the first action decides (a step, or a continue).
      char action = p.size() > 6 ? p[6] : 'c';
      if (action == 's' || action == 'S') return step(t, until_);
      if (action == 'c' || action == 'C') return resume(t);
      return send(t, "OK");
    }
    if (p.rfind("vKill", 0) == 0) {
      send(t, "OK");
      killed = true;
      return drop(t);
    }
    return send(t, "");
  }

  void handleQuery(Target& t, const std::string& p) {
    if (p.rfind("qSupported", 0) == 0)
      return send(t, "PacketSize=1000;qXfer:features:read+;QStartNoAckMode+;vContSupported+");
    if (p.rfind("qXfer:features:read:target.xml:", 0) == 0) {
      size_t pos = std::strlen("qXfer:features:read:target.xml:");
      uint32_t off = 0, len = 0;
      if (!parseHex(p, pos, off) || p[pos++] != ',' || !parseHex(p, pos, len)) return send(t, "E01");
      const std::string xml = kTargetXml;
      if (off >= xml.size()) return send(t, "l");
      std::string part = xml.substr(off, len);
      return send(t, (off + part.size() < xml.size() ? "m" : "l") + part);
    }
    if (p == "qAttached") return send(t, "1");
    if (p == "qC") return send(t, "QC1");
    if (p == "qfThreadInfo") return send(t, "m1");
    if (p == "qsThreadInfo") return send(t, "l");
    if (p.rfind("qSymbol", 0) == 0) return send(t, "OK");
    if (p.rfind("qRcmd,", 0) == 0) {
      std::string text;
      if (!parseHexBytes(p, 6, text)) return send(t, "E01");
      return monitor(t, text);
    }
    return send(t, "");
  }

  void monitor(Target& t, const std::string& text) {
    if (text == "reset" || text == "reset halt") {
      resetChip(t);
      send(t, "O" + hexText("Chip '" + t.chip->name() + "' reset: it starts again in its boot ROM\n"));
      return send(t, "OK");
    }
    if (text == "help") {
      send(t, "O" + hexText("monitor reset   power-on reset of the chip (it stays halted)\n"));
      return send(t, "OK");
    }
    send(t, "O" + hexText("unknown monitor command '" + text + "' (try 'monitor help')\n"));
    return send(t, "OK");
  }

  // One look at every socket: new debuggers, packets, Ctrl-C. Waits up to `timeoutMs`.
  void pollOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    for (Target& t : targets) {
      fds.push_back({t.listenFd, POLLIN, 0});
      fds.push_back({t.fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
    for (size_t i = 0; i < targets.size(); ++i) {
      if (fds[2 * i].revents & POLLIN) accept(targets[i]);
      if (targets[i].fd >= 0 && fds[2 * i + 1].fd >= 0 && (fds[2 * i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
        receive(targets[i]);
    }
  }

  bool allGone() const {
    bool any = false;
    for (const Target& t : targets) {
      if (t.fd >= 0) return false;
      any = any || t.everConnected;
    }
    return any;
  }
};

GdbServer::GdbServer(Session& session, const std::vector<size_t>& chips, uint16_t port)
    : impl_(std::make_unique<Impl>(session, chips, port)) {}

GdbServer::~GdbServer() = default;

std::vector<uint16_t> GdbServer::ports() const {
  std::vector<uint16_t> p;
  for (const auto& t : impl_->targets) p.push_back(t.port);
  return p;
}

GdbServer::End GdbServer::serve(Ticks until, const std::function<void()>& afterSlice,
                                const std::function<bool()>& stop) {
  Impl& m = *impl_;
  m.until_ = until;
  Board& b = m.session.board();
  for (;;) {
    if (stop && stop()) return End::Stopped;
    if (m.killed) return End::Killed;
    if (m.allGone()) return End::Detached;
    if (m.boardHeld()) {
      m.pollOnce(100);
      continue;
    }
    if (b.now() >= until) {
      for (auto& t : m.targets)
        if (t.fd >= 0) m.send(t, "W00");
      return End::TimeUp;
    }
    m.runSlice(until);
    if (afterSlice) afterSlice();
    m.reportStops();
    m.pollOnce(0);
  }
}

}  // namespace lpcsim
