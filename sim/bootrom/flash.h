// The flash as the ROM sees and programs it, shared by the serial ISP and the IAP: the memory
// map's checks, and the flash controller's programming port (which answers only the ROM).
#pragma once
#include <cstdint>

#include "facts.h"
#include "iap_8xx.h"

namespace rom {

constexpr uint32_t kFlashSize = 4096, kSectorSize = 1024, kSectors = 4, kPage = 64, kPages = kFlashSize / kPage;
constexpr uint32_t kRamBase = lpc810::kSramBase, kRamEnd = lpc810::kSramTop;
constexpr uint32_t kPartId = 0x8100;  // LPC810M021FN8
constexpr uint32_t kBootMajor = 13, kBootMinor = 1;

// Flash controller programming port.
constexpr uint32_t PGMADDR = 0x40040100, PGMDATA = 0x40040104, PGMCMD = 0x40040108, PGMPREP = 0x4004010C,
                   PGMUID0 = 0x40040110;
constexpr uint32_t PGMCMD_ERASE_SECTOR = 1, PGMCMD_ERASE_PAGE = 2;

inline volatile uint32_t& reg(uint32_t addr) { return *reinterpret_cast<volatile uint32_t*>(addr); }

inline bool inRam(uint32_t a, uint32_t n) { return a >= kRamBase && a <= kRamEnd && n <= kRamEnd - a; }
inline bool inFlash(uint32_t a, uint32_t n) { return a <= kFlashSize && n <= kFlashSize - a; }
inline bool mapped(uint32_t a, uint32_t n) { return inRam(a, n) || inFlash(a, n); }
inline const volatile uint8_t* bytes(uint32_t a) {
  const volatile uint8_t* p = reinterpret_cast<const volatile uint8_t*>(a);
  __asm__("" : "+r"(p));  // address 0 is flash here, not a null pointer
  return p;
}
inline uint32_t word(uint32_t a) { return *reinterpret_cast<const volatile uint32_t*>(bytes(a)); }

// Each holds the bus for the flash's erase time.
inline void eraseSector(uint32_t n) {
  reg(PGMADDR) = n * kSectorSize;
  reg(PGMCMD) = PGMCMD_ERASE_SECTOR;
}
inline void erasePage(uint32_t n) {
  reg(PGMADDR) = n * kPage;
  reg(PGMCMD) = PGMCMD_ERASE_PAGE;
}
// `count` bytes (a multiple of 4) from `src` to flash at `dst`, word by word.
inline void programWords(uint32_t dst, uint32_t src, uint32_t count) {
  reg(PGMADDR) = dst;
  for (uint32_t i = 0; i < count; i += 4) reg(PGMDATA) = word(src + i);
}

// The first word of [first, last] sectors' flash that is not erased, or kFlashSize.
inline uint32_t firstWritten(uint32_t from, uint32_t to) {
  for (uint32_t a = from; a < to; a += 4)
    if (word(a) != 0xFFFFFFFF) return a;
  return kFlashSize;
}

}  // namespace rom
