// memoconsole with a 24xx EEPROM on its bus and a terminal on its console: the 32 lines between
// its title and "That's all.", what the EEPROM holds afterwards, the access functions'
// transfers on the bus, contents kept across a chip reset and across runs in a file, and a
// device absent, unplugged or still in its write cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "images/console_board.h"
#include "images/stack_log.h"
#include "parts/eeprom.h"

namespace lpcsim::testing {
namespace {

struct MemoConsole : ConsoleBoard {
  explicit MemoConsole(const std::vector<std::string>& settings = {})
      : ConsoleBoard(imagePath("memoconsole"), "", settings), rom(b.part<Eeprom24>("eeprom")) {}
  Eeprom24& rom;
};

// The whole session for the bytes `read` back from addresses 0..15.
std::string session(const std::vector<uint8_t>& read) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s = "EEPRM Write.\r\n";
  for (int a = 0; a < 16; ++a) s += std::string("Address:000") + hex[a] + ", Write:0" + hex[a] + "\r\n";
  s += "\r\nEEPRM Read.\r\n";
  for (int a = 0; a < 16; ++a) s += std::string("Address:000") + hex[a] + ", Read:" + hex[read[a] >> 4] + hex[read[a] & 15] + "\r\n";
  return s + "\r\nThat's all.\r\n";
}

std::vector<uint8_t> ascending() {
  std::vector<uint8_t> v;
  for (int a = 0; a < 16; ++a) v.push_back(uint8_t(a));
  return v;
}

TEST(MemoConsole, WritesSixteenBytesReadsThemBackAndSaysThatsAll) {
  MemoConsole m;
  m.b.boot();
  ASSERT_TRUE(m.runUntilLines(37, seconds(40)));
  m.b.runFor(seconds(2));
  EXPECT_EQ(m.terminal.text(), session(ascending()));
  EXPECT_EQ(m.lines()[1], "Address:0000, Write:00");
  EXPECT_EQ(m.terminal.framingErrors(), 0u);
  // The EEPROM holds each address's own number, and nothing beyond.
  for (uint32_t a = 0; a < 16; ++a) EXPECT_EQ(m.rom.at(a), a);
  EXPECT_EQ(m.rom.at(16), 0xFF);
  EXPECT_EQ(m.rom.writeCycles(), 16u);
  EXPECT_EQ(m.rom.refused(), 0u) << "every access came after the write cycle";
  // About 32 seconds, a second a line, then sleep.
  const Ticks last = m.terminal.received().back().when;
  EXPECT_GT(last, seconds(32));
  EXPECT_LT(last, seconds(34));
  EXPECT_EQ(m.b.cpu().state(), Cpu::State::Sleeping);
  EXPECT_TRUE(m.b.faults.empty());
  logStackDepth(m.b, "memoconsole");
}

TEST(MemoConsole, EachAccessIsItsTransfersOnTheBus) {
  MemoConsole m;
  m.b.boot();
  ASSERT_TRUE(m.runUntilLines(37, seconds(40)));
  const std::vector<std::string> tx = busTransactions(m.bus);
  ASSERT_EQ(tx.size(), 16u + 2 * 16u);
  for (int a = 0; a < 16; ++a) {
    char want[64];
    std::snprintf(want, sizeof want, "S 50+W A 00 A %02X A %02X A P", a, a);
    EXPECT_EQ(tx[a], want);
    std::snprintf(want, sizeof want, "S 50+W A 00 A %02X A P", a);
    EXPECT_EQ(tx[16 + 2 * a], want);
    std::snprintf(want, sizeof want, "S 50+R A %02X N P", a);
    EXPECT_EQ(tx[16 + 2 * a + 1], want);
  }
  // After a write the image waits out the 5 ms write cycle before it prints its line.
  Ticks firstStop = kNever;
  for (const I2cRecord& r : m.bus.records())
    if (r.kind == I2cRecord::Kind::Stop) {
      firstStop = r.when;
      break;
    }
  const size_t line1 = m.terminal.text().find("Address");
  const Ticks printed = m.terminal.received().at(line1).start;
  EXPECT_GE(printed - firstStop, millis(5));
  EXPECT_LT(printed - firstStop, millis(5) + micros(200));
}

// The driver at addresses memoconsole never uses: the word address goes high byte first.
TEST(MemoConsole, TheAccessFunctionsSendTheWordAddressHighByteFirst) {
  ConsoleBoard c(testImagePath("m24probe"), "memoconsole");
  Eeprom24& rom = c.b.part<Eeprom24>("eeprom");
  c.b.boot();
  ASSERT_TRUE(c.b.board->runUntil([&] { return c.b.word("done") != 0; }, seconds(1)));
  c.b.runFor(millis(1));
  const std::vector<std::string> tx = busTransactions(c.bus);
  const std::vector<std::string> want = {
      "S 50+W A 01 A 02 A 55 A P", "S 50+W A 7F A FF A AA A P", "S 50+W A 00 A 80 A 00 A P",
      "S 50+W A 00 A FF A 81 A P", "S 50+W A 01 A 02 A P",      "S 50+R A 55 N P",
      "S 50+W A 7F A FF A P",      "S 50+R A AA N P",           "S 50+W A 00 A 80 A P",
      "S 50+R A 00 N P",           "S 50+W A 00 A FF A P",      "S 50+R A 81 N P",
  };
  EXPECT_EQ(tx, want);
  const uint8_t back[4] = {0x55, 0xAA, 0x00, 0x81};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(c.b.byte("readBack", i), back[i]) << i;
  EXPECT_EQ(rom.at(0x0102), 0x55);
  EXPECT_EQ(rom.at(0x7FFF), 0xAA);
  EXPECT_EQ(rom.refused(), 0u);
}

// With the WP pin high the writes are acknowledged and not stored: the read list then shows
// what the device held, and the operator sees the two lists differ.
TEST(MemoConsole, TheReadListComesFromTheDevice) {
  MemoConsole m({"wp=true"});
  m.rom.load(0, {0xDE, 0xAD, 0xBE, 0xEF});
  m.b.boot();
  ASSERT_TRUE(m.runUntilLines(37, seconds(40)));
  std::vector<uint8_t> want(16, 0xFF);
  want[0] = 0xDE, want[1] = 0xAD, want[2] = 0xBE, want[3] = 0xEF;
  EXPECT_EQ(m.terminal.text(), session(want));
}

// The contents outlast a chip reset and, in a file, the whole board: a second run with the
// device write-protected reads what the first run wrote.
TEST(MemoConsole, TheContentsOutlastAResetAndARunInAFile) {
  const std::string path = ::testing::TempDir() + "memoconsole_test.bin";
  std::filesystem::remove(path);
  {
    MemoConsole first({"eeprom=" + path});
    first.b.boot();
    ASSERT_TRUE(first.runUntilLines(37, seconds(40)));
    // A reset of the chip alone: the EEPROM keeps what it holds.
    first.b.session->set("wp=true");
    first.terminal.clearReceived();
    first.b.board->powerOn();
    first.b.boot();
    ASSERT_TRUE(first.runUntilLines(37, first.b.board->now() + seconds(40)));
    EXPECT_EQ(first.terminal.text(), session(ascending())) << "after the reset";
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  {
    MemoConsole second({"eeprom=" + path, "wp=true"});
    second.b.boot();
    ASSERT_TRUE(second.runUntilLines(37, seconds(40)));
    EXPECT_EQ(second.terminal.text(), session(ascending())) << "the second run";
  }
  {
    MemoConsole fresh({"wp=true"});  // no file: an erased device
    fresh.b.boot();
    ASSERT_TRUE(fresh.runUntilLines(37, seconds(40)));
    EXPECT_EQ(fresh.terminal.text(), session(std::vector<uint8_t>(16, 0xFF)));
  }
  std::filesystem::remove(path);
}

// No handler is installed: a transfer the device does not acknowledge stops the image inside
// it, and the console shows nothing more.
TEST(MemoConsole, StopsInsideTheTransferWhenTheDeviceDoesNotAnswer) {
  struct Case {
    const char* what;
    Ticks unplugAt;      // kNever: plugged in; 0: absent from the start
    const char* writeCycle;
    size_t lines;        // complete lines shown
    std::string lastTx;  // the transfer that stopped it
  };
  const Case cases[] = {
      {"absent from the start", 0, "5ms", 1, "S 50+W N P"},
      {"unplugged after three writes", millis(2500), "5ms", 4, "S 50+W N P"},
      {"unplugged during the reads", seconds(20), "5ms", 23, "S 50+W N P"},
      // A device whose write cycle outlasts the second between two writes.
      {"still in its write cycle", kNever, "1.5s", 2, "S 50+W N P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoConsole m({std::string("eeprom.write_cycle=") + c.writeCycle});
    if (c.unplugAt != kNever) m.b.session->at(c.unplugAt, "unplug=eeprom");
    m.b.boot();
    // Until the first address nobody acknowledged, then two more seconds.
    auto refused = [&] {
      for (const I2cRecord& r : m.bus.records())
        if (r.kind == I2cRecord::Kind::Address && !r.ack) return true;
      return false;
    };
    ASSERT_TRUE(m.b.board->runUntil(refused, seconds(40)));
    m.b.runFor(seconds(2));
    EXPECT_EQ(m.lines().size(), c.lines);
    EXPECT_EQ(m.terminal.currentLine(), "");
    ASSERT_FALSE(busTransactions(m.bus).empty());
    EXPECT_EQ(busTransactions(m.bus).back(), c.lastTx);
    EXPECT_EQ(m.b.cpu().state(), Cpu::State::Running);
    EXPECT_NE(m.function().find("i2cmCheck"), std::string::npos) << m.function();
    EXPECT_TRUE(m.b.faults.empty());
  }
}

}  // namespace
}  // namespace lpcsim::testing
