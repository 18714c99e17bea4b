// Flash controller: the flash access time in system clocks.
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

struct LPC_FMC_T {
  uint32_t RESERVED0[4];
  volatile uint32_t FLASHCFG;  // 0x010 FLASHTIM 1:0; the upper bits are kept as read
  uint32_t RESERVED1[3];
  volatile uint32_t FMSSTART;  // 0x020 signature generation start address
  volatile uint32_t FMSSTOP;   // 0x024 stop address, SIG_START bit 17
  uint32_t RESERVED2;
  volatile const uint32_t FMSW0;  // 0x02C signature
};
static_assert(offsetof(LPC_FMC_T, FLASHCFG) == 0x010);
static_assert(offsetof(LPC_FMC_T, FMSW0) == 0x02C);

#define LPC_FMC (lpcBlock<LPC_FMC_T>(LPC_FMC_BASE))

// FLASHTIM: flash reads take one system clock up to 20 MHz, two up to 30 MHz.
enum FMC_FLASHTIM_T : uint8_t {
  FLASHTIM_20MHZ_CPU = 0,
  FLASHTIM_30MHZ_CPU = 1,
};
constexpr uint32_t FMC_FLASHCFG_FLASHTIM_MASK = 3;

/// Sets the flash access time, keeping the other bits of FLASHCFG.
static inline void Chip_FMC_SetFLASHAccess(FMC_FLASHTIM_T t) {
  LPC_FMC->FLASHCFG = (LPC_FMC->FLASHCFG & ~FMC_FLASHCFG_FLASHTIM_MASK) | t;
}
