// Multi-rate timer: four 31-bit down-counters on the system clock, one interrupt (MRT_IRQn)
// for all of them. IRQ_FLAG bit n is channel n's interrupt flag.
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

struct LPC_MRT_CH_T {
  volatile uint32_t INTVAL;  // interval; bit 31 (LOAD) loads it at once
  volatile const uint32_t TIMER;  // current count
  volatile uint32_t CTRL;    // INTEN bit 0, MODE bits 2:1
  volatile uint32_t STAT;    // INTFLAG bit 0 (a 1 clears), RUN bit 1
};

struct LPC_MRT_T {
  LPC_MRT_CH_T CHANNEL[4];  // 0x000
  uint32_t RESERVED0[45];
  volatile const uint32_t IDLE_CH;  // 0x0F4 lowest idle channel, bits 7:4
  volatile uint32_t IRQ_FLAG;       // 0x0F8 one flag per channel; a 1 clears
};
static_assert(offsetof(LPC_MRT_T, IDLE_CH) == 0x0F4);
static_assert(offsetof(LPC_MRT_T, IRQ_FLAG) == 0x0F8);

#define LPC_MRT (lpcBlock<LPC_MRT_T>(LPC_MRT_BASE))

constexpr uint32_t MRT_INTVAL_IVALUE = 0x7FFFFFFF;
constexpr uint32_t MRT_INTVAL_LOAD = 1u << 31;
constexpr uint32_t MRT_CTRL_INTEN = 1u << 0;
constexpr uint32_t MRT_CTRL_MODE_MASK = 3u << 1;
constexpr uint32_t MRT_STAT_INTFLAG = 1u << 0;
constexpr uint32_t MRT_STAT_RUN = 1u << 1;

// CTRL MODE values.
enum MRT_MODE_T : uint8_t {
  MRT_MODE_REPEAT = 0 << 1,
  MRT_MODE_ONESHOT = 1 << 1,
  MRT_MODE_ONESHOT_STALL = 2 << 1,  // a write to INTVAL stalls the bus until the count ends
};

constexpr uint32_t MRTn_INTFLAG(unsigned ch) { return 1u << ch; }

/// Writes a channel's interval (with MRT_INTVAL_LOAD: restarts it at once).
static inline void Chip_MRT_SetInterval(LPC_MRT_CH_T* ch, uint32_t interval) { ch->INTVAL = interval; }
/// Sets a channel's mode, keeping its interrupt enable.
static inline void Chip_MRT_SetMode(LPC_MRT_CH_T* ch, MRT_MODE_T mode) {
  ch->CTRL = (ch->CTRL & MRT_CTRL_INTEN) | mode;
}
/// Enables a channel's interrupt, keeping its mode.
static inline void Chip_MRT_SetEnabled(LPC_MRT_CH_T* ch) { ch->CTRL = (ch->CTRL & MRT_CTRL_MODE_MASK) | MRT_CTRL_INTEN; }
/// Disables a channel's interrupt, keeping its mode.
static inline void Chip_MRT_SetDisabled(LPC_MRT_CH_T* ch) { ch->CTRL = ch->CTRL & MRT_CTRL_MODE_MASK; }
/// The channels with a pending interrupt flag.
static inline uint32_t Chip_MRT_GetIntPending() { return LPC_MRT->IRQ_FLAG; }
/// Clears the interrupt flags in `mask`.
static inline void Chip_MRT_ClearIntPending(uint32_t mask) { LPC_MRT->IRQ_FLAG = mask; }
