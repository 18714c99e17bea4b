// Facts of the LPC810 that tools and the boot ROM share with the chip model: where its memories
// are, how big they are, and the code read protection words at flash 0x2FC with what each does
// to a real chip. Plain constants only, so the cross-compiled boot ROM includes it too.
#pragma once
#include <cstdint>

namespace lpc810 {

constexpr uint32_t kFlashBase = 0x00000000;
constexpr uint32_t kFlashSize = 4096;
constexpr uint32_t kFlashSector = 1024;  // the erase unit of the ISP and IAP
constexpr uint32_t kSramBase = 0x10000000;
constexpr uint32_t kSramSize = 1024;
constexpr uint32_t kSramTop = kSramBase + kSramSize;  // where the stack starts, one past the last byte
constexpr uint32_t kRomBase = 0x1FFF0000;
constexpr uint32_t kRomSize = 8192;

// Code read protection: the word at flash 0x2FC, looked at by the boot ROM at every reset.
constexpr uint32_t kCrpWord = 0x2FC;
constexpr uint32_t kCrp1 = 0x12345678;
constexpr uint32_t kCrp2 = 0x87654321;
constexpr uint32_t kCrp3 = 0x43218765;
constexpr uint32_t kNoIsp = 0x4E697370;

// The protection level of a CRP word: 1 to 3 for CRP1..CRP3 (each turns the SWD port off),
// 0 for anything else (NO_ISP included: it leaves debugging on).
constexpr int crpLevel(uint32_t word) {
  return word == kCrp1 ? 1 : word == kCrp2 ? 2 : word == kCrp3 ? 3 : 0;
}

// What a CRP word does to a real chip, or nullptr for a word that protects nothing.
constexpr const char* crpMeaning(uint32_t word) {
  return word == kCrp1   ? "CRP1: no SWD debugging, no ISP reading, ISP writes only in part"
         : word == kCrp2 ? "CRP2: no SWD debugging, the ISP only erases the whole flash"
         : word == kCrp3 ? "CRP3: no SWD debugging and no ISP entry pin, ever: the chip can never be "
                           "reprogrammed unless the image itself calls the ISP"
         : word == kNoIsp ? "NO_ISP: the ISP entry pin (PIO0_1) is no longer looked at"
                          : nullptr;
}

// The CRP word of a flash image (little-endian, as the chip reads it); 0xFFFFFFFF (erased) for
// an image too short to reach it.
inline uint32_t crpWordOf(const uint8_t* flash, uint32_t size) {
  if (size < kCrpWord + 4) return 0xFFFFFFFFu;
  return uint32_t{flash[kCrpWord]} | uint32_t{flash[kCrpWord + 1]} << 8 | uint32_t{flash[kCrpWord + 2]} << 16 |
         uint32_t{flash[kCrpWord + 3]} << 24;
}

// Bytes of stack used when the lowest stack pointer seen is `lowestSp` (0: never moved), for a
// stack that starts at the top of SRAM as every image's does.
constexpr uint32_t stackDepth(uint32_t lowestSp) {
  return lowestSp && lowestSp <= kSramTop ? kSramTop - lowestSp : 0;
}

}  // namespace lpc810
