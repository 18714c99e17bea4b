// The boot ROM's IAP through an image that calls every command the LPC810 has: the status of
// each call as the user manual gives them, what the calls return, and the flash they leave.
#include <gtest/gtest.h>

#include <vector>

#include "images/image_board.h"

namespace lpcsim::testing {
namespace {

TEST(Iap, AnImageProgramsChecksAndErasesItsFlashThroughTheRom) {
  ImageBoard b(testImagePath("iapprobe"));
  b.boot();
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("probeDone") != 0; }, seconds(2)));
  ASSERT_TRUE(b.faults.empty()) << b.faults.front();

  // The calls in the image's order, each with the status the ROM gives it.
  struct Call {
    const char* what;
    uint32_t rc;
  } calls[] = {
      {"read part ID", 0},
      {"read boot code version", 0},
      {"read UID", 0},
      {"blank check of an empty sector", 0},
      {"copy into a sector not prepared", 9},   // SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION
      {"prepare sector 3", 0},
      {"copy 64 bytes to 0xC00", 0},
      {"compare them", 0},
      {"blank check after the copy", 8},        // SECTOR_NOT_BLANK
      {"compare against a changed buffer", 10},  // COMPARE_ERROR
      {"prepare again", 0},
      {"copy to 0xC20, no page boundary", 3},   // DST_ADDR_ERROR
      {"copy of 100 bytes", 6},                 // COUNT_ERROR
      {"copy from a half-word address", 2},     // SRC_ADDR_ERROR
      {"copy beyond the flash", 5},             // DST_ADDR_NOT_MAPPED
      {"prepare sector 4", 7},                  // INVALID_SECTOR
      {"erase page 48 (prepared before)", 0},
      {"blank check after the page erase", 0},
      {"prepare", 0},
      {"copy 64 bytes to 0xC40", 0},
      {"erase sector 3 unprepared", 9},
      {"command 99", 1},                        // INVALID_COMMAND
  };
  ASSERT_EQ(b.word("rcCount"), std::size(calls));
  const uint32_t rc = b.elf.address("rc");
  for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(b.read(rc + 4 * i, 4), calls[i].rc) << calls[i].what;

  EXPECT_EQ(b.word("partId"), 0x8100u) << "LPC810M021FN8";
  EXPECT_EQ(b.word("bootVersion"), 13u << 8 | 1u) << "13.1, as the ISP's K says";
  EXPECT_EQ(b.word("blankOffset"), 0xC00u);
  EXPECT_EQ(b.word("blankWord"), 0xA5000000u);
  EXPECT_EQ(b.word("mismatchOffset"), 20u);
  std::vector<uint32_t> uid;
  for (unsigned n = 0; n < 4; ++n) uid.push_back(b.read(b.elf.address("uid") + 4 * n, 4));
  const auto id = b.chip().uniqueId();
  EXPECT_EQ(uid, std::vector<uint32_t>(id.begin(), id.end())) << "the chip's own ID, lowest word first";
  EXPECT_NE(uid, std::vector<uint32_t>(4, 0u));

  // Sector 3 as the calls left it: page 49 programmed, the rest erased.
  const uint8_t* f = b.chip().flash();
  for (uint32_t a = 0xC00; a < 0x1000; a += 4) {
    uint32_t w = 0;
    for (unsigned i = 0; i < 4; ++i) w |= uint32_t{f[a + i]} << (8 * i);
    const uint32_t want = a >= 0xC40 && a < 0xC80 ? 0xA5000000u | ((a - 0xC40) / 4) : 0xFFFFFFFFu;
    ASSERT_EQ(w, want) << std::hex << "flash at 0x" << a;
  }
  EXPECT_TRUE(b.chip().notices().empty()) << "the ROM's port writes are the ROM's: " << b.chip().notices().front().text;

  // Reinvoke ISP: the chip waits in the ROM's serial ISP for a host.
  b.runFor(millis(5));
  EXPECT_EQ(b.chip().cpu().state(), Cpu::State::Sleeping);
  EXPECT_GE(b.chip().cpu().reg(15), lpc810::kRomBase) << "in the boot ROM";
  EXPECT_LT(b.chip().cpu().reg(15), lpc810::kRomBase + lpc810::kRomSize);
  EXPECT_EQ(b.chip().systemClockHz(), 12'000'000u) << "on the IRC, as the ISP times the host";
}

}  // namespace
}  // namespace lpcsim::testing
