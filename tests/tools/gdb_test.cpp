// Debugging an image in lpcsim with the real gdb-multiarch, and the remote protocol server
// under a client of the test's own where gdb's batch mode cannot go (Ctrl-C, a halted board).
#include <gtest/gtest.h>

#include "tools/background.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include "shell.h"

namespace {

using lpcsim::testing::Simulator;

std::string image(const std::string& name) { return std::string(LPC_IMAGE_DIR) + "/" + name + "/" + name + ".elf"; }
std::string testImage(const std::string& name) {
  return std::string(LPC_TEST_IMAGE_DIR) + "/" + name + "/" + name + ".elf";
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool haveGdb() { return std::system("command -v gdb-multiarch >/dev/null 2>&1") == 0; }

// gdb-multiarch in batch mode on `elf`, attached to `port`, running the script `commands` (one
// command a line; a script, so that loops work).
std::string gdb(const std::string& elf, int port, const std::string& commands) {
  const char* tmp = std::getenv("TEST_TMPDIR");
  const std::string script = std::string(tmp && *tmp ? tmp : "/tmp") + "/gdb-" + std::to_string(port) + ".gdb";
  {
    std::ofstream f(script);
    f << "set confirm off\nset pagination off\ntarget remote 127.0.0.1:" << port << "\n" << commands;
  }
  return shell("timeout -k 10 -s INT 120 gdb-multiarch -nx -batch -x " + script + " " + elf + " 2>&1 </dev/null").out;
}

// The same with each command given by -ex: a failing command does not end the session.
std::string gdb(const std::string& elf, int port, const std::vector<std::string>& commands) {
  std::string cmd = "timeout -k 10 -s INT 120 gdb-multiarch -nx -batch -ex 'set confirm off' -ex 'set pagination off' -ex 'target remote 127.0.0.1:" +
                    std::to_string(port) + "'";
  for (const std::string& c : commands) cmd += " -ex '" + c + "'";
  return shell(cmd + " " + elf + " 2>&1 </dev/null").out;
}

TEST(Gdb, BreakAtMainStepOverTheClockSetUpWatchAGlobalAndInspectTheFault) {
  if (!haveGdb()) GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
  Simulator sim("run " + testImage("faultprobe") + " --gdb --quiet");
  ASSERT_NE(sim.port(), 0) << sim.output();
  // The images are linked with link-time optimisation and carry symbols, no line tables: the
  // clock set-up is stepped over an instruction at a time, calls taken whole.
  std::string out = gdb(testImage("faultprobe"), sim.port(),
                        "break main\n"
                        "continue\n"
                        "print (unsigned)SystemCoreClock\n"
                        "while (unsigned)SystemCoreClock == 0\n"
                        "  nexti\n"
                        "end\n"
                        "print (unsigned)SystemCoreClock\n"
                        "info registers sp lr pc xpsr msp psp primask control\n"
                        "watch *(unsigned*)&reached\n"
                        "continue\n"
                        "continue\n"
                        "print/x ((unsigned*)$sp)[6]\n"
                        "delete 2\n"
                        "monitor reset\n"
                        "continue\n"
                        "kill\n");
  EXPECT_NE(out.find("Breakpoint 1, "), std::string::npos) << out;
  // Before the clock set-up SystemCoreClock is still 0 (.bss); after it, the 30 MHz of the PLL.
  EXPECT_NE(out.find("$1 = 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("$2 = 30000000"), std::string::npos) << out;
  for (const char* reg : {"sp ", "lr ", "pc ", "xpsr ", "msp ", "psp ", "primask ", "control "})
    EXPECT_NE(out.find(std::string("\n") + reg), std::string::npos) << reg << " in\n" << out;
  EXPECT_NE(out.find("atchpoint 2: *(unsigned*)&reached"), std::string::npos) << out;
  EXPECT_NE(out.find("Old value = 0"), std::string::npos) << out;
  EXPECT_NE(out.find("New value = 1"), std::string::npos) << out;
  // The odd word read: the fault is a stop, with its reason, at the HardFault handler, and the
  // frame the core stacked holds the faulting instruction's address.
  EXPECT_NE(out.find("SIGSEGV"), std::string::npos) << out;
  EXPECT_NE(out.find("HardFault: unaligned word read at 0x10000001"), std::string::npos) << out;
  EXPECT_NE(out.find("HardFault_Handler () at "), std::string::npos) << out;
  const size_t at = out.find("(pc 0x");
  ASSERT_NE(at, std::string::npos) << out;
  char stacked[32];
  std::snprintf(stacked, sizeof stacked, "$3 = 0x%lx", std::strtoul(out.substr(at + 6, 8).c_str(), nullptr, 16));
  EXPECT_NE(out.find(stacked), std::string::npos) << stacked << " in\n" << out;
  // After the reset the image runs from the boot ROM again, to the same breakpoint.
  EXPECT_NE(out.find("reset: it starts again in its boot ROM"), std::string::npos) << out;
  EXPECT_EQ(count(out, "Breakpoint 1, "), 2u) << out;
  EXPECT_EQ(sim.finish(), 3) << "the run ends with the fault report\n" << sim.output();
}

TEST(Gdb, TheCoresFourBreakpointAndTwoWatchpointComparatorsAreAllThereIs) {
  if (!haveGdb()) GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
  Simulator sim("run " + testImage("faultprobe") + " --gdb --quiet");
  ASSERT_NE(sim.port(), 0) << sim.output();
  std::string out = gdb(testImage("faultprobe"), sim.port(),
                        std::vector<std::string>{
                            "hbreak *main", "hbreak *((char*)main + 2)", "hbreak *((char*)main + 4)",
                            "hbreak *((char*)main + 6)", "hbreak *((char*)main + 8)", "continue", "delete 5",
                            "continue", "print $pc == &main", "watch *(unsigned*)&reached",
                            "watch *(unsigned*)&SystemCoreClock", "watch *(unsigned*)0x10000100", "continue",
                            "delete 8", "delete 1-4", "continue", "detach"});
  EXPECT_NE(out.find("Cannot insert hardware breakpoint 5"), std::string::npos) << out;
  EXPECT_NE(out.find("$1 = true"), std::string::npos) << "four breakpoints work\n" << out;
  EXPECT_NE(out.find("Could not insert hardware watchpoint 8"), std::string::npos) << out;
  EXPECT_NE(out.find("New value = 30000000"), std::string::npos) << "two watchpoints work\n" << out;
  EXPECT_EQ(sim.finish(), 0) << sim.output();
}

// A remote-protocol client of the test's own: packets and their replies.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  void raw(const std::string& bytes) { (void)!write(fd_, bytes.data(), bytes.size()); }
  void send(const std::string& payload) {
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    raw("$" + payload + tail);
  }
  // The next packet's payload (acks skipped); empty after a long silence.
  std::string reply() {
    for (;;) {
      size_t start = in_.find('$'), end = in_.find('#', start == std::string::npos ? 0 : start);
      if (start != std::string::npos && end != std::string::npos && end + 2 < in_.size()) {
        std::string body = in_.substr(start + 1, end - start - 1);
        in_.erase(0, end + 3);
        raw("+");
        return body;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return "";
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return "";
      in_.append(buf, static_cast<size_t>(n));
    }
  }
  std::string ask(const std::string& payload) {
    send(payload);
    return reply();
  }

 private:
  int fd_ = -1;
  std::string in_;
};

TEST(Gdb, CtrlCStopsTheBoardAndTimeStandsStillWhileHalted) {
  Simulator sim("run " + image("blinkdelay") + " --gdb");
  ASSERT_NE(sim.port(), 0) << sim.output();
  Client c(sim.port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.ask("?"), "S05");
  // Halted at the reset, in the boot ROM: the first instruction of its reset handler.
  std::string pc = c.ask("pf");
  ASSERT_EQ(pc.size(), 8u);
  EXPECT_EQ(pc.substr(4), "ff1f") << "pc in the ROM at 0x1fffxxxx: " << pc;
  c.send("c");
  usleep(200000);  // the LED blinks meanwhile
  c.raw("\x03");
  EXPECT_EQ(c.reply(), "T02");
  // MRT channel 0's count (mrtWait stalls the bus on it): nothing moves while halted.
  std::string first = c.ask("m40004004,4"), again;
  usleep(100000);
  again = c.ask("m40004004,4");
  EXPECT_EQ(first, again);
  EXPECT_NE(first, "00000000") << "the image was in its wait";
  EXPECT_EQ(c.ask("m0,4").size(), 8u) << "flash reads";
  EXPECT_EQ(c.ask("m30000000,4").substr(0, 1), "E") << "nothing answers there";
  c.send("D");
  EXPECT_EQ(c.reply(), "OK");
  EXPECT_EQ(sim.finish(), 0) << sim.output();
  EXPECT_NE(sim.output().find("PIO0_2 high"), std::string::npos) << "the board ran while continued\n" << sim.output();
}

// A client that sends what no debugger would: noise, bad checksums, a packet that never ends,
// reads and writes anywhere. Each gets a refusal, and the server answers the next good packet.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}
// A word as the target's little-endian hex reads it.
uint32_t word(const std::string& hex8) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint32_t>(std::stoul(hex8.substr(2 * i, 2), nullptr, 16));
  return v;
}

// Range stepping (vCont;r) over a WFI: the interrupt that wakes the core runs whole, as on a
// probe that steps with interrupts masked, and the step ends right after the WFI.
TEST(Gdb, RangeSteppingOverAWfiRunsTheInterruptThatWakesItWhole) {
  Simulator sim("run " + image("blinkrepeat") + " --gdb");
  ASSERT_NE(sim.port(), 0) << sim.output();
  Client c(sim.port());
  ASSERT_TRUE(c.connected());
  // The main loop: WFI (0xbf30), then a branch back to it (0xe7fd).
  uint32_t wfi = 0;
  for (uint32_t a = 0xd4; a < 0x400 && !wfi; a += 2)
    if (c.ask("m" + hex(a) + ",4") == "30bffde7") wfi = a;
  ASSERT_NE(wfi, 0u);
  EXPECT_EQ(c.ask("vCont?"), "vCont;c;C;s;S;t;r");
  EXPECT_EQ(c.ask("Z1," + hex(wfi) + ",2"), "OK");
  EXPECT_EQ(c.ask("vCont;c"), "T05");
  EXPECT_EQ(word(c.ask("pf")), wfi);
  EXPECT_EQ(c.ask("z1," + hex(wfi) + ",2"), "OK");
  EXPECT_EQ(c.ask("vCont;r" + hex(wfi) + "," + hex(wfi + 2) + ":1;c"), "T05");
  EXPECT_EQ(word(c.ask("pf")), wfi + 2) << "the step ends after the WFI, not in the handler";
  EXPECT_EQ(word(c.ask("p19")) & 0x3F, 0u) << "in thread mode again (IPSR 0)";
  // A stop asked for (t), unknown actions and actions for another thread refused.
  EXPECT_EQ(c.ask("vCont;t"), "T00");
  for (const char* bad : {"vCont;x", "vCont;c:2", "vCont;r10", "vCont;cc", "vCont;C5"})
    EXPECT_EQ(c.ask(bad), "E01") << bad;
  c.send("D");
  EXPECT_EQ(c.reply(), "OK");
  EXPECT_EQ(sim.finish(), 0) << sim.output();
  EXPECT_NE(sim.output().find("led: lit"), std::string::npos) << "the handler ran\n" << sim.output();
}

// gdb's `load`, packet by packet: whole sectors erased, only erased flash written, the vector
// checksum written when sector 0 is done; the memory map gdb goes by.
TEST(Gdb, FlashProgrammingErasesWholeSectorsAndWritesTheVectorChecksum) {
  Simulator sim("run " + image("blinkdelay") + " --gdb");
  ASSERT_NE(sim.port(), 0) << sim.output();
  Client c(sim.port());
  ASSERT_TRUE(c.connected());
  const std::string map = c.ask("qXfer:memory-map:read::0,fff");
  for (const char* region : {"<memory type=\"flash\" start=\"0x0\" length=\"0x1000\"><property name=\"blocksize\">0x400",
                             "<memory type=\"ram\" start=\"0x10000000\" length=\"0x400\"/>",
                             "<memory type=\"rom\" start=\"0x1fff0000\" length=\"0x2000\"/>",
                             "<memory type=\"ram\" start=\"0x40004000\"", "<memory type=\"ram\" start=\"0xa0000000\"",
                             "<memory type=\"ram\" start=\"0xe0000000\" length=\"0x100000\"/>"})
    EXPECT_NE(map.find(region), std::string::npos) << region << " in\n" << map;
  EXPECT_EQ(map.substr(0, 1), "l");
  struct Case {
    std::string packet;
    const char* reply;
  } cases[] = {
      {"vFlashWrite:0:\x01", "E01"},      // nothing erased yet
      {"vFlashErase:200,400", "E01"},     // not a sector's start
      {"vFlashErase:0,200", "E01"},       // not whole sectors
      {"vFlashErase:c00,800", "E01"},     // past the end of flash
      {"vFlashErase:0,400", "OK"},
      {"vFlashWrite:400:\x01", "E02"},    // sector 1 was not erased
      {std::string("vFlashWrite:0:\x00\x04\x00\x10\x09\x01\x00\x00", 22), "OK"},  // sp 0x10000400, reset 0x109
      {"vFlashDone", "OK"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.ask(k.packet), k.reply) << k.packet;
  // Words 0..7 sum to 0 (the rest of sector 0 erased); sector 1 kept what it held.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 8; ++i) sum += word(c.ask("m" + hex(4 * i) + ",4"));
  EXPECT_EQ(sum, 0u);
  EXPECT_EQ(c.ask("m1c,4"), "fcfaffef");  // 0 - (0x10000400 + 0x109 + 5 * 0xFFFFFFFF)
  EXPECT_EQ(c.ask("m20,4"), "ffffffff");
  c.send("D");
  EXPECT_EQ(c.reply(), "OK");
  sim.finish();
  EXPECT_NE(sim.output().find("gdb programmed 8 bytes into 1 flash sector; vector checksum 0xeffffafc in word 7"),
            std::string::npos)
      << sim.output();
}

TEST(Gdb, AHostileClientIsRefusedPacketByPacketAndTheServerGoesOn) {
  Simulator sim("run " + image("blinkdelay") + " --gdb --for 200ms");
  ASSERT_NE(sim.port(), 0) << sim.output();
  {
    Client c(sim.port());
    ASSERT_TRUE(c.connected());
    c.raw("\x01\xff+-zz##");
    c.raw("$g#00");  // a wrong checksum: '-', nothing done
    // A packet far longer than the packet size offered, with no end in sight: forgotten as it
    // comes (kept, it would grow with every byte sent), so the next packet is read on its own.
    c.raw("$m0,4");
    c.raw(std::string(1 << 20, '0'));
    EXPECT_EQ(c.ask("?"), "S05") << "the next packet is answered";
    struct Case {
      const char* packet;
      const char* reply;
    } cases[] = {
        {"mffffffff,ffffffff", "E01"},   // nothing answers at the top of the address space
        {"m30000000,800", "E01"},
        {"m123456789,4", "E01"},         // an address of nine digits
        {"m0", "E01"},                   // no length
        {"Mfffffffe,4:00000000", "E01"},
        {"M10000000,8:00", "E01"},       // fewer bytes than it says
        {"M1fff0000,4:00000000", "E01"},  // the boot ROM is read-only to a debugger too
        {"m1fff0000,4", nullptr},         // and still reads
        {"X10000000,100000:", "E01"},
        {"M1fff0000,4:00000000", "E01"}, // the boot ROM is read-only, to a debugger too
        {"X1fff0100,1:\x01", "E01"},
        {"Z0,ffffffff,2", "E01"},        // no comparator matches above the code region
        {"Z2,10000000,3", "E01"},        // a watched range is a power of two
        {"p99", "E01"},
        {"P1d=1234", "E01"},
        {"qXfer:features:read:target.xml:ffffffff,10", "l"},
        {"vBogus", ""},
        {"m10000000,4", nullptr},        // and RAM still reads
    };
    for (const Case& k : cases) {
      const std::string got = c.ask(k.packet);
      if (k.reply) {
        EXPECT_EQ(got, k.reply) << k.packet;
      } else {
        EXPECT_EQ(got.size(), 8u) << k.packet << ": " << got;
      }
  }
  c.raw("$m0,8");  // gone in the middle of a packet
  }
  EXPECT_EQ(sim.finish(), 0) << sim.output();
}

TEST(Gdb, OneChipOfABoardChosenByNameWhileTheOtherRunsWithIt) {
  Simulator sim("run --board damptester --gdb --gdb-chip node --quiet");
  ASSERT_TRUE(sim.waitFor("gdb server for chip 'node'")) << sim.output();
  EXPECT_EQ(sim.output().find("gdb server for chip 'tester'"), std::string::npos) << "one port, for the chip asked for";
  Client c(sim.port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.ask("?"), "S05");
  c.send("c");
  usleep(300000);
  c.raw("\x03");
  EXPECT_EQ(c.reply(), "T02");
  std::string pc = c.ask("pf");
  ASSERT_EQ(pc.size(), 8u);
  EXPECT_EQ(pc.substr(6), "00") << "the node runs its image in flash: " << pc;
  c.send("D");
  EXPECT_EQ(c.reply(), "OK");
  EXPECT_EQ(sim.finish(), 0) << sim.output();
  EXPECT_NE(sim.output().find("chip 'tester' ran"), std::string::npos) << sim.output();
  EXPECT_EQ(sim.output().find("chip 'tester' ran 0s"), std::string::npos) << "the tester ran with it\n" << sim.output();
}

}  // namespace
