// The boot ROM's serial ISP on USART0 (RXD PIO0_0, TXD PIO0_4), talked to by a terminal on the
// chip's pins as a PC programmer would: entry, auto-baud, the commands and their return codes,
// programming the flash, and code read protection.
#include <string>
#include <vector>

#include "chip_fixture.h"
#include "parts/terminal.h"
#include "thumb_asm.h"

namespace lpcsim::test {
namespace {

constexpr uint32_t kEntry = 0x100;
using lpc810::kCrp1, lpc810::kCrp2, lpc810::kCrp3, lpc810::kNoIsp;
constexpr uint32_t kDownload = 0x10000270;  // where lpc21isp puts its blocks

class Isp : public ChipTest {
 protected:
  // An image that drives PIO0_2 low and idles, with `crp` at 0x2FC.
  static std::vector<uint8_t> image(uint32_t crp) {
    ThumbAsm a(kEntry);
    a.ldr(0, reg::PINENABLE0);
    a.ldr(1, 0xFFFFFFFF);  // SWDIO off PIO0_2
    a.str(1, 0);
    a.ldr(0, reg::DIR0);
    a.movs(1, 4);
    a.str(1, 0);
    a.label("idle");
    a.b("idle");
    std::vector<uint8_t> img(0x300, 0xFF);
    const std::vector<uint8_t> code = flashImage(kEntry, a.assemble());
    std::copy(code.begin(), code.end(), img.begin());
    for (int i = 0; i < 4; ++i) img[0x2FC + i] = static_cast<uint8_t>(crp >> (8 * i));
    return img;
  }

  // Power-on with PIO0_1 held low (or not) and `flash` programmed.
  void boot(const std::vector<uint8_t>& flash, bool ispPinLow) {
    chip.program(flash);
    net(1).drive(button_, ispPinLow ? Drive::low() : Drive{}, now());
    chip.reset();
    runFor(millis(5));
  }

  // Everything the chip sent since the last call.
  std::string fresh() {
    std::string t = host.text();
    std::string out = t.substr(seen_);
    seen_ = t.size();
    return out;
  }
  // Sends `text` and runs until the chip's answer holds `lines` line ends (or a second passes).
  std::string exchange(const std::string& text, size_t lines, int maxMs = 1000) {
    fresh();
    host.send(text, now());
    std::string got;
    for (int i = 0; i < maxMs; ++i) {
      runFor(millis(1));
      got += fresh();
      size_t n = 0;
      for (char c : got) n += c == '\n';
      if (n >= lines) break;
    }
    runFor(millis(2));
    return got + fresh();
  }
  // The handshake of a programmer: "?" until "Synchronized" (the first one only wakes the ROM),
  // the word back, the crystal.
  bool synchronize() {
    std::string answer;
    for (int i = 0; i < 5 && answer.empty(); ++i) answer = exchange("?", 1, 50);
    if (answer != "Synchronized\r\n") return false;
    if (exchange("Synchronized\r\n", 2) != "Synchronized\r\nOK\r\n") return false;
    if (exchange("12000\r\n", 2) != "12000\r\nOK\r\n") return false;
    return exchange("A 0\r\n", 2) == "A 0\r\n0\r\n";  // echo off from here on
  }
  // A command with echo off: its return code line and the `more` lines after it.
  std::string command(const std::string& line, size_t more = 0) { return exchange(line + "\r\n", 1 + more); }

  Terminal host{"host", sched, net(4), net(0), Terminal::Format{115200}};
  Net::DriverId button_ = net(1).attach("isp-button");
  size_t seen_ = 0;
};

TEST_F(Isp, EntryPinLowOrNoValidImageStartsTheIspTheImageOtherwise) {
  struct Case {
    const char* what;
    uint32_t crp;
    bool validImage, pinLow, isp;
  } cases[] = {
      {"valid image, pin high", 0xFFFFFFFF, true, false, false},
      {"valid image, pin low", 0xFFFFFFFF, true, true, true},
      {"no valid image, pin high", 0xFFFFFFFF, false, false, true},
      {"CRP1, pin low", kCrp1, true, true, true},
      {"CRP2, pin low", kCrp2, true, true, true},
      {"CRP3, pin low: the pin is not looked at", kCrp3, true, true, false},
      {"NO_ISP, pin low: the pin is not looked at", kNoIsp, true, true, false},
      {"NO_ISP, no valid image", kNoIsp, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img = image(c.crp);
    if (!c.validImage) img[0x1C] ^= 1;
    boot(img, c.pinLow);
    EXPECT_EQ(chip.bootState(), c.isp ? Lpc810::BootState::NoValidImage : Lpc810::BootState::Started);
    EXPECT_EQ(net(2).driveOf(0), c.isp ? Drive::pullUp() : Drive::low()) << "the image drives PIO0_2";
    if (c.isp) {
      EXPECT_TRUE(synchronize());
    }
  }
}

TEST_F(Isp, AutoBaudFollowsTheHostsRate) {
  for (uint32_t baud : {9600u, 57600u, 115200u}) {
    SCOPED_TRACE(baud);
    host.setFormat(Terminal::Format{baud});
    boot(image(0xFFFFFFFF), true);
    EXPECT_TRUE(synchronize());
    EXPECT_EQ(command("J", 1), "0\r\n33024\r\n") << "LPC810M021FN8";
  }
}

TEST_F(Isp, CommandsAnswerWithTheUserManualsReturnCodes) {
  boot(std::vector<uint8_t>(16, 0xFF), false);  // a blank chip
  ASSERT_TRUE(synchronize());
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"J", "0\r\n33024\r\n"},
      {"K", "0\r\n1\r\n13\r\n"},  // boot code 13.1: minor, then major
      {"P 0 0", "0\r\n"},
      {"E 0 0", "15\r\n"},        // CMD_LOCKED before the unlock
      {"C 0 268436080 64", "15\r\n"},
      {"G 0 T", "15\r\n"},
      {"U 1234", "16\r\n"},       // INVALID_CODE
      {"U 23130", "0\r\n"},
      // Go takes a word address in flash or RAM; the Thumb state is the mode's T.
      {"G 1 T", "13\r\n"},          // ADDR_ERROR: odd
      {"G 258 T", "13\r\n"},        // ADDR_ERROR: a half-word
      {"G 268436481 T", "13\r\n"},  // ADDR_ERROR: odd, in RAM
      {"G 536870912 T", "14\r\n"},  // ADDR_NOT_MAPPED
      {"P 0 4", "7\r\n"},         // INVALID_SECTOR: four sectors of 1 KB
      {"P 2 1", "7\r\n"},
      {"E 1 1", "9\r\n"},         // SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION
      {"W 268436081 4", "3\r\n"}, // DST_ADDR_ERROR: not a word
      {"W 536870912 4", "5\r\n"}, // DST_ADDR_NOT_MAPPED
      {"W 268436080 5", "6\r\n"}, // COUNT_ERROR
      {"R 2 4", "2\r\n"},         // SRC_ADDR_ERROR
      {"R 8192 4", "4\r\n"},      // SRC_ADDR_NOT_MAPPED
      {"C 32 268436080 64", "3\r\n"},
      {"C 1024 268436080 100", "6\r\n"},
      {"C 1024 268436081 64", "2\r\n"},
      {"C 1024 268436080 64", "9\r\n"},
      {"G 0 A", "12\r\n"},        // PARAM_ERROR: no ARM state on a Cortex-M0+
      {"I 0 3", "0\r\n"},         // blank
      {"Z", "1\r\n"},             // INVALID_COMMAND
      // Numbers beyond 32 bits are refused, not taken modulo 2^32 (4294967296 is no address 0).
      {"W 4294967296 4", "12\r\n"},
      {"W 268436080 4294967300", "12\r\n"},
      {"P 4294967296 0", "12\r\n"},
      {"R 0 99999999999999999999", "12\r\n"},
      // A line longer than the ROM's line buffer is refused whole, not cut to its first part.
      {"P 0 0                                                                       3", "12\r\n"},
      {"J", "0\r\n33024\r\n"},   // and the ISP still answers
  };
  for (const Case& c : cases) EXPECT_EQ(command(c.line), c.reply) << c.line;
}

// ReadUID: the chip's unique ID in four lines, the word at the lowest address first; another
// chip of the same board has another.
TEST_F(Isp, ReadUidGivesTheChipsOwnId) {
  boot(std::vector<uint8_t>(16, 0xFF), false);
  ASSERT_TRUE(synchronize());
  std::string want = "0\r\n";
  for (uint32_t w : chip.uniqueId()) want += std::to_string(w) + "\r\n";
  EXPECT_EQ(command("N", 4), want);
  Scheduler other;
  EXPECT_NE(Lpc810(other, "node").uniqueId(), chip.uniqueId());
  EXPECT_EQ(Lpc810(other, chip.name()).uniqueId(), chip.uniqueId()) << "the same every run";
}

TEST_F(Isp, WriteToRamCopyToFlashAndReadBack) {
  boot(std::vector<uint8_t>(16, 0xFF), false);
  ASSERT_TRUE(synchronize());
  ASSERT_EQ(command("U 23130"), "0\r\n");
  std::string block;
  for (int i = 0; i < 64; ++i) block += static_cast<char>(0x40 + i);
  EXPECT_EQ(command("W " + std::to_string(kDownload) + " 64"), "0\r\n");
  host.send(block, now());
  runFor(millis(10));
  EXPECT_EQ(chip.ram()[kDownload - 0x10000000 + 5], 0x45) << "the bytes are in RAM";
  EXPECT_EQ(command("P 1 1"), "0\r\n");
  Ticks t0 = now();
  EXPECT_EQ(command("C 1024 " + std::to_string(kDownload) + " 64"), "0\r\n");
  EXPECT_GE(now() - t0, millis(1)) << "a page takes the flash its programming time";
  EXPECT_EQ(chip.flash()[1024 + 63], 0x40 + 63);
  EXPECT_EQ(command("C 1024 " + std::to_string(kDownload) + " 64"), "9\r\n") << "a prepare serves one operation";
  EXPECT_EQ(command("M 1024 " + std::to_string(kDownload) + " 64"), "0\r\n");
  EXPECT_EQ(command("M 1024 " + std::to_string(kDownload + 4) + " 8"), "10\r\n0\r\n") << "COMPARE_ERROR at offset 0";
  EXPECT_EQ(command("I 1 1", 2), "8\r\n1024\r\n1128415552\r\n") << "SECTOR_NOT_BLANK, where, what (0x43424140)";
  EXPECT_EQ(command("R 1024 4"), "0\r\n@ABC");
  EXPECT_EQ(command("P 1 1"), "0\r\n");
  t0 = now();
  EXPECT_EQ(command("E 1 1"), "0\r\n");
  EXPECT_GE(now() - t0, millis(100)) << "a sector erase takes 100 ms";
  EXPECT_EQ(chip.flash()[1024], 0xFF);
  EXPECT_EQ(command("I 1 1"), "0\r\n");
}

TEST_F(Isp, GoStartsTheProgrammedImage) {
  boot(std::vector<uint8_t>(16, 0xFF), false);
  ASSERT_TRUE(synchronize());
  ASSERT_EQ(command("U 23130"), "0\r\n");
  std::vector<uint8_t> img = image(0xFFFFFFFF);
  img.resize(0x400, 0xFF);
  for (uint32_t off = 0; off < img.size(); off += 256) {
    ASSERT_EQ(command("W " + std::to_string(kDownload) + " 256"), "0\r\n");
    host.send(std::string(reinterpret_cast<const char*>(img.data()) + off, 256), now());
    runFor(millis(30));
    ASSERT_EQ(command("P 0 0"), "0\r\n");
    ASSERT_EQ(command("C " + std::to_string(off) + " " + std::to_string(kDownload) + " 256"), "0\r\n");
  }
  EXPECT_EQ(command("G 0 T"), "0\r\n");
  runFor(millis(1));
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::Started);
  EXPECT_EQ(net(2).driveOf(0), Drive::low()) << "the image runs";
}

TEST_F(Isp, CodeReadProtectionRefusesWhatEachLevelForbids) {
  const uint32_t ramHigh = 0x10000300;
  struct Case {
    const char* what;
    uint32_t crp;
    std::vector<std::pair<std::string, std::string>> steps;
  } cases[] = {
      {"CRP1",
       kCrp1,
       {{"U 23130", "0\r\n"},
        {"R 0 4", "19\r\n"},
        {"M 0 268436080 4", "19\r\n"},
        {"W " + std::to_string(kDownload) + " 4", "19\r\n"},  // only above 0x10000300
        {"W " + std::to_string(ramHigh) + " 0", "0\r\n"},
        {"P 0 0", "0\r\n"},
        {"C 0 " + std::to_string(ramHigh) + " 64", "19\r\n"},  // not into sector 0
        {"E 0 0", "19\r\n"},                                      // sector 0 only with all
        {"P 1 1", "0\r\n"},
        {"C 1024 " + std::to_string(ramHigh) + " 64", "0\r\n"},
        {"P 0 3", "0\r\n"},
        {"E 0 3", "0\r\n"}}},
      {"CRP2",
       kCrp2,
       {{"U 23130", "0\r\n"},
        {"R 0 4", "19\r\n"},
        {"W " + std::to_string(ramHigh) + " 4", "19\r\n"},
        {"P 1 1", "0\r\n"},
        {"C 1024 " + std::to_string(ramHigh) + " 64", "19\r\n"},
        {"G 0 T", "19\r\n"},
        {"E 1 1", "19\r\n"},  // only the whole flash
        {"P 0 3", "0\r\n"},
        {"E 0 3", "0\r\n"},
        {"R 0 4", "0\r\n\xff\xff\xff\xff"}}},  // the erase took the protection with it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boot(image(c.crp), true);
    ASSERT_TRUE(synchronize());
    for (const auto& [line, reply] : c.steps) EXPECT_EQ(command(line), reply) << line;
  }
}

}  // namespace
}  // namespace lpcsim::test
