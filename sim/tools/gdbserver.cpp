#include "tools/gdbserver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/session.h"
#include "chip/facts.h"
#include "chip/lpc810.h"
#include "chip/peripheral.h"
#include "core/cpu.h"

namespace lpcsim {

namespace {

// GDB's register numbers for an M-profile core: r0-r15, then xpsr at 25 (16-24 were the old
// FPA registers), then the system registers of our description.
constexpr unsigned kXpsr = 25, kMsp = 26, kPsp = 27, kPrimask = 28, kControl = 29;
// The order of the words in a 'g' reply and a 'G' packet: 21 registers of 8 hex digits, 168 digits
// in all. It has to agree with the order and the numbers in kTargetXml, or GDB assigns values to
// the wrong registers.
constexpr unsigned kRegOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, kXpsr, kMsp, kPsp, kPrimask, kControl};

// GDB gives a register without a regnum the number after the previous one, so r0 to pc become 0 to
// 15. That is why xpsr has to state its 25.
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

// The Cortex-M0+ private peripheral bus: NVIC, SysTick, SCB, the debug units.
constexpr uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x100000;

// The DIP8's pin of each PIO0_n.
constexpr unsigned kPackagePin[Lpc810::kPins] = {8, 5, 4, 3, 2, 1};
constexpr uint32_t kGpioDir0 = 0xA0002000;  // GPIO DIR0: a 1 makes the pin an output

// Registers whose read takes something away (a received byte): shown from what the model
// holds, not read through the bus.
bool readConsumes(const std::string& name) { return name.find("RXDAT") != std::string::npos; }

const char kHex[] = "0123456789abcdef";

std::string hex8(uint8_t b) { return {kHex[b >> 4], kHex[b & 15]}; }
// Example: 0x12345678 gives "78563412".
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
// The -1 for a character that is no hex digit is what the parsers below stop or fail on.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// A hex number at s[pos..], up to a character that is not a digit; false when there is none.
bool parseHex(const std::string& s, size_t& pos, uint32_t& v) {
  // At most eight digits are taken, so `v` cannot overflow. A ninth digit stays at `pos`, where a
  // caller that expects a separator then fails.
  size_t start = pos;
  v = 0;
  while (pos < s.size() && hexDigit(s[pos]) >= 0 && pos - start < 8) v = (v << 4) | uint32_t(hexDigit(s[pos++]));
  return pos > start;
}
// Decodes digit pairs from `pos` to the end of the string; an odd count or a bad digit gives
// false. The min() keeps the unsigned subtraction from wrapping when `pos` lies past the end.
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
// The caller makes sure that four bytes exist from `at` on. The cast to uint8_t comes first
// because a plain char of 0x80 or more may be negative and would spread its sign over the upper
// bytes.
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
    bool halted = true;    // holds the board (also before a debugger has come)
    bool waiting = false;  // gdb waits for a stop reply (after c, s, vCont)
    bool noAck = false;
    std::string in;        // bytes received, not yet a whole packet
    std::string heldStop;  // a stop that came while gdb was not waiting: the reply to its next resume
    std::map<uint32_t, unsigned> comparators;  // breakpoints on a comparator: address, users
    std::map<uint32_t, unsigned> ramBreaks;    // software breakpoints in SRAM
    std::vector<Watch> watches;
    size_t faultsSeen = 0;
    bool faultPending = false;
    bool lockupReported = false;
    std::optional<int> exited;  // the program's status, once it exited through semihosting
    // `load`: the flash as it is being programmed, from the first vFlashErase to vFlashDone.
    std::vector<uint8_t> flashImage;
    uint32_t sectorsErased = 0;  // one bit a sector
    uint32_t bytesWritten = 0;
  };

  Session& session;
  std::vector<Target> targets;
  bool killed = false;
  bool exited = false;
  // The time limit given to serve(), kept here because handle() passes it on to step().
  Ticks until_ = 0;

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
    s.onExit([this](size_t chip, int status) {
      for (Target& t : targets)
        if (t.index == chip) t.exited = status;
    });
  }

  ~Impl() {
    for (Target& t : targets) {
      if (t.fd >= 0) ::close(t.fd);
      if (t.listenFd >= 0) ::close(t.listenFd);
    }
  }

  // Returns the listening socket and puts its real port in `bound`; failures throw. It binds to
  // the loopback address, so only programs on the same machine can connect.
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
      // The text is taken before close(), which may change errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      throw std::runtime_error("gdb server: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // With port 0 only getsockname() knows which port the system chose.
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
    t.waiting = false;
    t.heldStop.clear();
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
    if (t.chip->cpu().state() == Cpu::State::Halted && !t.exited) t.chip->cpu().resume();
    t.halted = false;
    t.waiting = false;
  }

  // Loops because send() may take only part of the data. MSG_NOSIGNAL turns a vanished peer into
  // an error instead of a SIGPIPE that would end the process. An error drops the target, so after
  // any send `t.fd` may be -1.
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

  // Frames a payload as $payload#checksum, the checksum being the sum modulo 256 of the bytes as
  // sent, escapes included. "OK" is 0x4f + 0x4b = 0x9a and goes out as "$OK#9a". The four escaped
  // characters have a meaning of their own in the protocol; '#' (0x23) becomes '}' and 0x03.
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

  // Text for gdb's console (during a monitor command or while it waits for a stop).
  void console(Target& t, const std::string& text) { send(t, "O" + hexText(text)); }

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
        if (t.waiting) {  // the board stands still from here on, the core halted where it is
          t.halted = true;
          t.waiting = false;
          t.chip->cpu().debugHalt();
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
    else if (n == kMsp) cpu.setMsp(v);
    else if (n == kPsp) cpu.setPsp(v);
    else if (n == kPrimask) cpu.setPrimask(v);
    else if (n == kControl) cpu.setControl(v);
    else return false;
    return true;
  }

  // Memory as the core sees it: whole words where aligned (a peripheral register is a word),
  // bytes elsewhere. Stops at the first address nothing answers.
  std::string readMem(Target& t, uint32_t addr, uint32_t len) {
    Cpu& cpu = t.chip->cpu();
    std::string out;
    uint32_t a = addr;
    // Comparing the distance from `addr` rather than end addresses also works when the range wraps
    // past 0xFFFFFFFF. Example: 7 bytes from 0x10000002 are read as two bytes, the word at
    // 0x10000004 and one byte at 0x10000008.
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
          // Brings the wanted byte down to the low end: for an address ending in 2 the shift is
          // 16.
          v >>= 8 * (a & 3);
        }
        out += hex8(static_cast<uint8_t>(v));
        a += 1;
      }
    }
    return out;
  }

  // False where nothing takes the write, or the chip refuses it (its boot ROM).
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

  // The memory map gdb is given: what is flash (programmed through vFlash), what is ROM, and
  // where anything answers at all (gdb refuses accesses elsewhere by itself).
  std::string memoryMap(const Target& t) const {
    char buf[160];
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
        "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n";
    std::snprintf(buf, sizeof buf,
                  "<memory type=\"flash\" start=\"0x%x\" length=\"0x%x\"><property name=\"blocksize\">0x%x</property></memory>\n",
                  lpc810::kFlashBase, lpc810::kFlashSize, lpc810::kFlashSector);
    xml += buf;
    auto region = [&](const char* type, uint32_t start, uint32_t length) {
      std::snprintf(buf, sizeof buf, "<memory type=\"%s\" start=\"0x%x\" length=\"0x%x\"/>\n", type, start, length);
      xml += buf;
    };
    region("ram", lpc810::kSramBase, lpc810::kSramSize);
    region("rom", lpc810::kRomBase, lpc810::kRomSize);
    // The peripheral blocks, neighbours joined.
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    for (const Peripheral* p : t.chip->peripherals()) blocks.push_back({p->base(), p->size()});
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 0; i < blocks.size();) {
      uint32_t start = blocks[i].first, end = start + blocks[i].second;
      for (++i; i < blocks.size() && blocks[i].first <= end; ++i) end = std::max(end, blocks[i].first + blocks[i].second);
      region("ram", start, end - start);
    }
    region("ram", kPpbBase, kPpbSize);
    return xml + "</memory-map>\n";
  }

  // ---- Flash programming (gdb's load) -------------------------------------------------------

  static constexpr uint32_t kSectors = lpc810::kFlashSize / lpc810::kFlashSector;

  // vFlashErase:ADDR,LENGTH: whole sectors, as the ISP erases them.
  std::string flashErase(Target& t, uint32_t addr, uint32_t len) {
    if (len == 0 || addr % lpc810::kFlashSector || len % lpc810::kFlashSector || addr >= lpc810::kFlashSize ||
        len > lpc810::kFlashSize - addr)
      return "E01";
    if (t.flashImage.empty()) {
      t.flashImage.assign(t.chip->flash(), t.chip->flash() + lpc810::kFlashSize);
      t.sectorsErased = 0;
      t.bytesWritten = 0;
    }
    std::fill(t.flashImage.begin() + addr, t.flashImage.begin() + addr + len, 0xFF);
    for (uint32_t s = addr / lpc810::kFlashSector; s < (addr + len) / lpc810::kFlashSector; ++s) t.sectorsErased |= 1u << s;
    return "OK";
  }

  // vFlashWrite:ADDR:DATA, into erased sectors only.
  std::string flashWrite(Target& t, uint32_t addr, const std::string& data) {
    if (t.flashImage.empty() || addr >= lpc810::kFlashSize || data.size() > lpc810::kFlashSize - addr) return "E01";
    for (size_t i = 0; i < data.size(); ++i)
      if (!(t.sectorsErased >> ((addr + i) / lpc810::kFlashSector) & 1)) return "E02";  // not erased first
    std::copy(data.begin(), data.end(), t.flashImage.begin() + addr);
    t.bytesWritten += static_cast<uint32_t>(data.size());
    return "OK";
  }

  // vFlashDone: the sectors programmed at once, with the vector checksum in word 7 as the ISP
  // path writes it (lpc21isp, `lpcsim run`): the boot ROM starts the image after a reset.
  std::string flashDone(Target& t) {
    if (t.flashImage.empty()) return "OK";
    std::string told;
    if (t.sectorsErased & 1) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < 7; ++i) sum += wordOfBytes(t.flashImage, 4 * i);
      const uint32_t check = 0u - sum, was = wordOfBytes(t.flashImage, 28);
      for (int i = 0; i < 4; ++i) t.flashImage[28 + i] = static_cast<uint8_t>(check >> (8 * i));
      char buf[96];
      std::snprintf(buf, sizeof buf, "; vector checksum 0x%08x in word 7%s", check, was == check ? "" : " (the image had 0x");
      told = buf;
      if (was != check) {
        std::snprintf(buf, sizeof buf, "%08x)", was);
        told += buf;
      }
    }
    t.chip->program(t.flashImage, 0);
    unsigned sectors = 0;
    for (uint32_t s = 0; s < kSectors; ++s) sectors += t.sectorsErased >> s & 1;
    std::printf("lpcsim: chip '%s': gdb programmed %u bytes into %u flash sector%s%s\n", t.chip->name().c_str(),
                t.bytesWritten, sectors, sectors == 1 ? "" : "s", told.c_str());
    const uint32_t crp = lpc810::crpWordOf(t.flashImage.data(), lpc810::kFlashSize);
    if (const char* what = lpc810::crpMeaning(crp))
      std::fprintf(stderr, "lpcsim: WARNING: the image loaded into chip '%s' sets the CRP word to 0x%08X: on a real LPC810 %s\n",
                   t.chip->name().c_str(), crp, what);
    std::fflush(stdout);
    t.flashImage.clear();
    t.sectorsErased = 0;
    return "OK";
  }

  static uint32_t wordOfBytes(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  }

  // ---- Debug units --------------------------------------------------------------------------

  static bool inRam(uint32_t a) { return a >= kRamBase && a < kRamEnd; }

  // A software breakpoint in SRAM has no limit on its number, as a debugger could patch the code
  // there. One in flash needs a comparator like a hardware one, whatever GDB asked for. Repeated
  // inserts at an address only count up its users, so a fifth request for a known address still
  // succeeds.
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
    // Has to pick the table by the same test as insertBreak(), or the entry would not be found.
    auto& table = !hardware && inRam(addr) ? t.ramBreaks : t.comparators;
    auto it = table.find(addr);
    if (it == table.end()) return "E01";
    if (--it->second == 0) {
      table.erase(it);
      // An SRAM address can be in both tables, once as a hardware and once as a software
      // breakpoint. The core's breakpoint goes only when neither holds it any more.
      bool other = t.comparators.count(addr) || t.ramBreaks.count(addr);
      if (!other) t.chip->cpu().setBreakpoint(addr, false);
    }
    return "OK";
  }

  // Example: a length of 4 at 0x10000004 is accepted, as 0x10000004 & 3 is 0; at 0x10000002 the
  // same test gives 2 and the answer is E01.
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
        // The erase invalidates `it`, so the loop has to be left here.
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
    if (t.exited) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "W%02x", *t.exited & 0xFF);
      return buf;
    }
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
      if (!text.empty()) console(t, text);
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

  // A stop: the reply gdb waits for, or kept for its next resume (after `monitor reset run`
  // gdb believes the core halted and waits for nothing).
  void stopped(Target& t, const std::string& why) {
    t.halted = true;
    if (t.waiting) {
      t.waiting = false;
      send(t, why);
      if (why[0] == 'W') exited = true;
    } else {
      t.heldStop = why;
    }
  }

  void reportStops() {
    for (Target& t : targets) {
      if (t.fd < 0 || t.halted) continue;
      std::string why = stopReason(t);
      if (!why.empty()) stopped(t, why);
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
    t.waiting = true;
    if (!t.heldStop.empty()) {
      const std::string why = t.heldStop;
      t.heldStop.clear();
      return stopped(t, why);
    }
    Cpu& cpu = t.chip->cpu();
    if (cpu.state() == Cpu::State::Halted && !t.exited) cpu.resume();
    t.lockupReported = false;
    t.halted = false;
  }

  // One instruction of `t`'s core, with the board keeping up; a core asleep or stalled first
  // runs (with the board) until it wakes, and a Ctrl-C meanwhile stops that. The stop reply
  // when the step ended with one of its own (a fault, a watchpoint, the exit), "" otherwise;
  // false when interrupted or gone (already answered).
  // An interrupt taken during a step runs whole, as a probe steps with interrupts masked unless
  // the step would never end (OpenOCD's maskisr auto): `next` over a line stays on the line's
  // frame instead of stopping in whatever handler came; a breakpoint in the handler still stops.
  bool stepOnce(Target& t, std::string& why) {
    Cpu& cpu = t.chip->cpu();
    const unsigned before = cpu.activeException();
    const uint32_t mspBefore = cpu.msp();
    if (!stepInstruction(t, why)) return false;
    if (!why.empty() || !enteredHandler(t, before, mspBefore)) return true;
    for (unsigned n = 1; cpu.activeException() != before; ++n) {
      const uint32_t pc = cpu.reg(15);
      if (t.comparators.count(pc) || t.ramBreaks.count(pc) || session.board().now() >= until_) return true;
      if (!stepInstruction(t, why)) return false;
      if (!why.empty()) return true;
      if (n % 4096 == 0) {
        pollOnce(0);
        if (t.fd < 0 || !t.waiting) return false;
      }
    }
    return true;
  }

  // Whether the last step took an exception: another one active, and (from a handler, where a
  // return also changes it) its frame pushed on the main stack.
  bool enteredHandler(Target& t, unsigned before, uint32_t mspBefore) {
    Cpu& cpu = t.chip->cpu();
    const unsigned now = cpu.activeException();
    return now != before && now != 0 && (before == 0 || cpu.msp() < mspBefore);
  }

  // One instruction. A core asleep or stalled runs with the board until it can go on, and so
  // does one that the instruction put to sleep (WFI) or stalled: the step ends at the first
  // instruction boundary after it wakes, past the entry of the interrupt that woke it if one
  // did. A Ctrl-C meanwhile stops that. False when interrupted or gone (already answered).
  bool stepInstruction(Target& t, std::string& why) {
    Cpu& cpu = t.chip->cpu();
    Board& b = session.board();
    const auto waits = [&cpu] { return cpu.state() == Cpu::State::Sleeping || cpu.state() == Cpu::State::Stalled; };
    enum { Woke, Stopped, Gone };
    const auto waitToWake = [&]() {
      cpu.requestHalt();
      while (waits() && b.now() < until_) {
        b.clearStop();
        session.runUntil(std::min(until_, b.now() + micros(100)));
        pollOnce(0);
        if (t.fd < 0 || !t.waiting) return Gone;
        if (cpu.state() == Cpu::State::Halted) return Woke;
        why = stopReason(t);
        if (!why.empty()) return Stopped;
      }
      if (waits()) cpu.resume();  // the run's end came first: no halt left pending
      return Woke;
    };
    if (waits()) {
      const auto r = waitToWake();
      if (r == Gone) return false;
      if (r == Stopped || cpu.state() == Cpu::State::Halted) return true;
    }
    if (cpu.state() == Cpu::State::Halted || cpu.state() == Cpu::State::Running) {
      cpu.step();
      // Everything else on the board catches up with the core.
      b.clearStop();
      if (cpu.now() > b.now()) session.runUntil(cpu.now());
    }
    why = stopReason(t);
    if (why.empty() && waits()) {
      const auto r = waitToWake();
      if (r == Gone) return false;
      if (r == Woke) {
        why.clear();
        // Woken by an interrupt: its entry belongs to this step (ICSR.VECTPENDING, unmasked).
        uint32_t icsr = 0;
        if (cpu.state() == Cpu::State::Halted && !cpu.primask() && cpu.peek(0xE000ED04, 4, icsr) && (icsr >> 12 & 0x1FF)) {
          cpu.step();
          b.clearStop();
          if (cpu.now() > b.now()) session.runUntil(cpu.now());
          why = stopReason(t);
        }
      }
    }
    return true;
  }

  void step(Target& t) {
    t.waiting = true;
    t.halted = false;
    std::string why;
    if (!stepOnce(t, why)) return;
    stopped(t, why.empty() ? "T05" : why);
  }

  // vCont's r: steps while pc stays in [start, end), as gdb's `next` and `step` ask, and stops
  // when it leaves the range or anything else stops the core; Ctrl-C is heard meanwhile.
  void stepRange(Target& t, uint32_t start, uint32_t end) {
    t.waiting = true;
    t.halted = false;
    Cpu& cpu = t.chip->cpu();
    for (unsigned n = 1;; ++n) {
      std::string why;
      if (!stepOnce(t, why)) return;
      if (!why.empty()) return stopped(t, why);  // a fault, a watchpoint, a BKPT, the exit
      const uint32_t pc = cpu.reg(15);
      const bool atBreak = t.comparators.count(pc) || t.ramBreaks.count(pc);
      if (pc < start || pc >= end || atBreak || cpu.state() == Cpu::State::Lockup || session.board().now() >= until_)
        return stopped(t, "T05");
      if (n % 4096 == 0) {
        pollOnce(0);
        if (t.fd < 0 || !t.waiting) return;
      }
    }
  }

  void resetChip(Target& t) {
    session.resetChip(t.index);
    Cpu& cpu = t.chip->cpu();
    // The debug units survive a reset of the chip, as a probe's do.
    for (const auto& [a, n] : t.comparators) cpu.setBreakpoint(a, true);
    for (const auto& [a, n] : t.ramBreaks) cpu.setBreakpoint(a, true);
    for (const Watch& w : t.watches) cpu.setWatchpoint(w.addr, w.len, w.kind, true);
    (void)cpu.takeWatchHit();
    t.faultsSeen = cpu.faults().size();
    t.lockupReported = false;
    t.heldStop.clear();
  }

  void handle(Target& t, const std::string& p) {
    if (p.empty()) return send(t, "");
    const char cmd = p[0];
    size_t pos = 1;
    uint32_t a = 0, n = 0;
    switch (cmd) {
      case '?':
        return send(t, t.heldStop.empty() ? "S05" : t.heldStop);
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
        // Only what changed: sp and the stack pointer it is (msp or psp) are one register.
        for (size_t i = 0; i < std::size(kRegOrder) && 4 * i + 4 <= bytes.size(); ++i) {
          uint32_t now = 0, v = wordOf(bytes, 4 * i);
          if (readReg(t, kRegOrder[i], now) && now != v) writeReg(t, kRegOrder[i], v);
        }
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
        if (cmd == 's' || cmd == 'S') return step(t);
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

  // vCont;ACTION[:THREAD][;ACTION[:THREAD]]...: the one thread takes the first action meant
  // for it (no thread, thread 1 or all threads). c, C and s, S as their packets; t stops the
  // core (a stop reply with signal 0); r START,END steps through the range. Anything else is
  // refused, as is a vCont with no action for the thread.
  void handleVCont(Target& t, const std::string& p) {
    size_t at = 5;  // after "vCont"
    while (at < p.size() && p[at] == ';') {
      size_t end = p.find(';', at + 1);
      if (end == std::string::npos) end = p.size();
      std::string action = p.substr(at + 1, end - at - 1);
      at = end;
      std::string thread;
      if (size_t colon = action.find(':'); colon != std::string::npos) {
        thread = action.substr(colon + 1);
        action.erase(colon);
      }
      if (!thread.empty() && thread != "1" && thread != "-1" && thread != "p1.1" && thread != "p1.-1") continue;
      if (action.empty()) break;
      const char kind = action[0];
      if ((kind == 'c' || kind == 's' || kind == 't') && action.size() != 1) break;
      if ((kind == 'C' || kind == 'S') &&
          (action.size() != 3 || hexDigit(action[1]) < 0 || hexDigit(action[2]) < 0))
        break;
      switch (kind) {
        case 'c':
        case 'C':
          return resume(t);
        case 's':
        case 'S':
          return step(t);
        case 't':
          t.chip->cpu().debugHalt();
          t.waiting = true;
          return stopped(t, "T00");
        case 'r': {
          size_t q = 1;
          uint32_t start = 0, stop = 0;
          if (!parseHex(action, q, start) || q >= action.size() || action[q++] != ',' || !parseHex(action, q, stop) ||
              q != action.size())
            return send(t, "E01");
          return stepRange(t, start & ~1u, stop);
        }
        default:
          return send(t, "E01");
      }
    }
    return send(t, "E01");
  }

  void handleV(Target& t, const std::string& p) {
    if (p == "vCont?") return send(t, "vCont;c;C;s;S;t;r");
    if (p.rfind("vCont;", 0) == 0) return handleVCont(t, p);
    if (p.rfind("vFlashErase:", 0) == 0) {
      size_t pos = std::strlen("vFlashErase:");
      uint32_t a = 0, n = 0;
      if (!parseHex(p, pos, a) || pos >= p.size() || p[pos++] != ',' || !parseHex(p, pos, n) || pos != p.size())
        return send(t, "E01");
      return send(t, flashErase(t, a, n));
    }
    if (p.rfind("vFlashWrite:", 0) == 0) {
      size_t pos = std::strlen("vFlashWrite:");
      uint32_t a = 0;
      if (!parseHex(p, pos, a) || pos >= p.size() || p[pos++] != ':') return send(t, "E01");
      return send(t, flashWrite(t, a, p.substr(pos)));
    }
    if (p == "vFlashDone") return send(t, flashDone(t));
    if (p.rfind("vKill", 0) == 0) {
      send(t, "OK");
      killed = true;
      return drop(t);
    }
    return send(t, "");
  }

  // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH of a document.
  void sendPart(Target& t, const std::string& p, size_t pos, const std::string& doc) {
    uint32_t off = 0, len = 0;
    if (!parseHex(p, pos, off) || pos >= p.size() || p[pos++] != ',' || !parseHex(p, pos, len)) return send(t, "E01");
    if (off >= doc.size()) return send(t, "l");
    std::string part = doc.substr(off, len);
    return send(t, (off + part.size() < doc.size() ? "m" : "l") + part);
  }

  void handleQuery(Target& t, const std::string& p) {
    if (p.rfind("qSupported", 0) == 0)
      return send(t, "PacketSize=1000;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+");
    if (p.rfind("qXfer:features:read:target.xml:", 0) == 0)
      return sendPart(t, p, std::strlen("qXfer:features:read:target.xml:"), kTargetXml);
    if (p.rfind("qXfer:memory-map:read::", 0) == 0)
      return sendPart(t, p, std::strlen("qXfer:memory-map:read::"), memoryMap(t));
    if (p == "qAttached") return send(t, "1");
    if (p == "qC") return send(t, "QC1");
    if (p == "qfThreadInfo") return send(t, "m1");
    if (p == "qsThreadInfo") return send(t, "l");
    if (p.rfind("qSymbol", 0) == 0) return send(t, "OK");
    if (p.rfind("qRcmd,", 0) == 0) {
      std::string text;
      if (!parseHexBytes(p, 6, text)) return send(t, "E01");
      monitor(t, text);
      return send(t, "OK");
    }
    return send(t, "");
  }

  // ---- Monitor commands -------------------------------------------------------------------------

  void monitor(Target& t, const std::string& line) {
    std::vector<std::string> w;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      if (j > i) w.push_back(line.substr(i, j - i));
      i = j;
    }
    const std::string cmd = w.empty() ? "" : w[0];
    if (cmd == "help" && w.size() == 1) return console(t, helpText());
    if (cmd == "reset" && (w.size() == 1 || (w.size() == 2 && (w[1] == "halt" || w[1] == "run"))))
      return monitorReset(t, w.size() == 2 && w[1] == "run");
    if (cmd == "time" && w.size() == 1) return monitorTime(t);
    if (cmd == "run" && w.size() == 2) return monitorRun(t, w[1]);
    if (cmd == "pins" && w.size() == 1) return monitorPins(t);
    if (cmd == "reg" && w.size() == 2) return monitorReg(t, w[1]);
    if (cmd == "stack" && w.size() == 1) return monitorStack(t);
    console(t, "unknown monitor command '" + line + "' (try 'monitor help')\n");
  }

  static std::string helpText() {
    return "monitor reset [halt|run]  reset the chip as its RESET pin does: it starts again in its boot ROM,\n"
           "                          halted there (halt, the default) or running (run; gdb then waits for\n"
           "                          nothing: continue, or Ctrl-C once it has)\n"
           "monitor time              the board's simulated time and the core's cycles so far\n"
           "monitor run TIME          run the board for TIME (500ms, 2s), then halt; a breakpoint or fault\n"
           "                          stops it sooner\n"
           "monitor pins              each pin: its level, direction and what owns it\n"
           "monitor reg BLOCK         a peripheral block's registers by name (monitor reg MRT; 'monitor reg'\n"
           "                          with a name it does not know lists the blocks)\n"
           "monitor stack             the deepest stack so far and the stack pointer now\n"
           "monitor help              this list\n";
  }

  void monitorReset(Target& t, bool run) {
    resetChip(t);
    console(t, "Chip '" + t.chip->name() + "' reset: it starts again in its boot ROM" +
                   (run ? ", running\n" : ", halted at its first instruction\n"));
    if (run) {
      Cpu& cpu = t.chip->cpu();
      if (cpu.state() == Cpu::State::Halted) cpu.resume();
      t.halted = false;  // running, with gdb waiting for nothing
      t.waiting = false;
    }
  }

  void monitorTime(Target& t) {
    Cpu& cpu = t.chip->cpu();
    char buf[160];
    std::snprintf(buf, sizeof buf, "board time %s; chip '%s': %llu instructions, %llu core cycles, pc 0x%08x\n",
                  formatTime(session.now()).c_str(), t.chip->name().c_str(),
                  static_cast<unsigned long long>(cpu.instructions()), static_cast<unsigned long long>(cpu.cycles()),
                  cpu.reg(15));
    console(t, buf);
  }

  void monitorRun(Target& t, const std::string& text) {
    const auto d = parseTime(text);
    if (!d) return console(t, "monitor run " + text + ": " + whyNotTime(text) + "\n");
    Board& b = session.board();
    Cpu& cpu = t.chip->cpu();
    const Ticks from = b.now(), to = std::min(until_, from + *d);
    if (cpu.state() == Cpu::State::Halted && !t.exited) cpu.resume();
    t.halted = false;
    std::string why;
    while (b.now() < to) {
      runSlice(to);
      why = stopReason(t);
      if (!why.empty()) break;
    }
    t.halted = true;  // the board stands still again, the core halted where it got to
    if (why.empty()) cpu.debugHalt();
    char buf[160];
    std::snprintf(buf, sizeof buf, "ran %s to board time %s", formatTime(b.now() - from).c_str(), formatTime(b.now()).c_str());
    std::string told = buf;
    if (why.empty()) {
      told += b.now() >= until_ && to < from + *d ? ": the run's end; halted" : ": halted";
    } else if (why[0] == 'W') {
      told += ": the program exited with status " + std::to_string(*t.exited);
      t.heldStop = why;
    } else {
      told += why == "T0b" ? ": stopped by a fault" : ": stopped at a breakpoint or watchpoint";
    }
    std::snprintf(buf, sizeof buf, " at pc 0x%08x\n", cpu.reg(15));
    console(t, told + buf);
  }

  void monitorPins(Target& t) {
    Lpc810& ch = *t.chip;
    uint32_t dir = 0;
    ch.cpu().peek(kGpioDir0, 4, dir);
    std::string out;
    for (unsigned p = 0; p < Lpc810::kPins; ++p) {
      const Net* net = ch.net(p);
      const std::string owner = ch.pinOwner(p);
      const char* level = !net ? "-" : net->floating() ? "floating" : net->level() ? "high" : "low";
      const char* direction = owner == "GPIO" ? (dir >> p & 1 ? "output" : "input") : "-";
      char buf[128];
      std::snprintf(buf, sizeof buf, "PIO0_%u (pin %u)  %-8s  %-6s  %s%s\n", p, kPackagePin[p], level, direction,
                    owner.c_str(), net && net->contention() ? "  (driven both ways)" : "");
      out += buf;
    }
    console(t, out);
  }

  void monitorReg(Target& t, const std::string& name) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Peripheral* block = t.chip->peripheral(upper);
    if (!block) {
      std::string names;
      for (const Peripheral* p : t.chip->peripherals()) names += (names.empty() ? "" : ", ") + p->name();
      return console(t, "no block '" + name + "' (the chip has " + names + ")\n");
    }
    std::string out;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s at 0x%08x:\n", block->name().c_str(), block->base());
    out += buf;
    for (const Register& r : block->regs().all()) {
      uint32_t v = r.value();
      const uint32_t addr = block->base() + r.offset();
      bool read = !readConsumes(r.name()) && r.access() != Access::WO && t.chip->cpu().peek(addr, r.width(), v);
      std::snprintf(buf, sizeof buf, "  0x%08x  %-14s 0x%0*x  %s%s\n", addr, r.name().c_str(), 2 * int(r.width()), v,
                    accessName(r.access()), read ? "" : r.access() == Access::WO ? "  (write-only: as last written)"
                                                                                 : "  (as held: reading it would take it)");
      out += buf;
    }
    console(t, out);
  }

  void monitorStack(Target& t) {
    const Cpu& cpu = t.chip->cpu();
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "deepest stack so far %u bytes (sp down to 0x%08x) of %u bytes of SRAM; sp now 0x%08x (%u bytes)\n",
                  lpc810::stackDepth(cpu.lowestSp()), cpu.lowestSp(), lpc810::kSramSize, cpu.reg(13),
                  lpc810::stackDepth(cpu.reg(13)));
    console(t, buf);
  }

  // One look at every socket: new debuggers, packets, Ctrl-C. Waits up to `timeoutMs`.
  void pollOnce(int timeoutMs) {
    // Target i has its listening socket at 2 * i and its connection at 2 * i + 1, which the loop
    // below relies on. A connection accepted in this round was not in the list yet, so it is first
    // read in the next one.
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

// In the order of the `chips` given to the constructor, with the ports really bound.
std::vector<uint16_t> GdbServer::ports() const {
  std::vector<uint16_t> p;
  for (const auto& t : impl_->targets) p.push_back(t.port);
  return p;
}

void GdbServer::poll(int waitMs, Ticks until) {
  Impl& m = *impl_;
  m.until_ = until;
  m.reportStops();
  m.pollOnce(waitMs);
}

bool GdbServer::holdsBoard() const { return impl_->boardHeld(); }

std::optional<GdbServer::End> GdbServer::ended() const {
  const Impl& m = *impl_;
  if (m.killed) return End::Killed;
  if (m.exited) return End::Exited;
  if (m.allGone()) return End::Detached;
  return std::nullopt;
}

void GdbServer::timeUp() {
  for (auto& t : impl_->targets)
    if (t.fd >= 0) impl_->send(t, "W00");
}

GdbServer::End GdbServer::serve(Ticks until, const std::function<void()>& afterSlice,
                                const std::function<bool()>& stop) {
  Impl& m = *impl_;
  Board& b = m.session.board();
  for (;;) {
    if (stop && stop()) return End::Stopped;
    if (auto e = ended()) return *e;
    if (holdsBoard()) {
      poll(100, until);
      continue;
    }
    if (b.now() >= until) {
      timeUp();
      return End::TimeUp;
    }
    m.runSlice(until);
    if (afterSlice) afterSlice();
    poll(0, until);
  }
}

}  // namespace lpcsim
