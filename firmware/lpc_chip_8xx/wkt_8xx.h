// Self wake-up timer: a 32-bit down-counter on the 750 kHz IRC-derived clock or the 10 kHz
// low-power oscillator. Writing a non-zero count starts it; at 0 it stops, sets ALARMFLAG and
// raises WKT_IRQn, which also wakes the chip from deep-sleep and power-down.
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

struct LPC_WKT_T {
  volatile uint32_t CTRL;  // 0x00 CLKSEL bit 0, ALARMFLAG bit 1 (a 1 clears), CLEARCTR bit 2
  uint32_t RESERVED0[2];
  volatile uint32_t COUNT;  // 0x0C
};
static_assert(offsetof(LPC_WKT_T, COUNT) == 0x0C);

#define LPC_WKT (lpcBlock<LPC_WKT_T>(LPC_WKT_BASE))

constexpr uint32_t WKT_CTRL_CLKSEL = 1u << 0;
constexpr uint32_t WKT_CTRL_ALARMFLAG = 1u << 1;
constexpr uint32_t WKT_CTRL_CLEARCTR = 1u << 2;

enum WKT_CLKSRC_T : uint8_t {
  WKT_CLKSRC_DIVIRC = 0,  // 750 kHz from the IRC
  WKT_CLKSRC_10KHZ = 1,   // low-power oscillator (enable it in the PMU's DPDCTRL)
};

/// Selects the timer's clock. Writing 0 to ALARMFLAG and CLEARCTR leaves flag and count alone.
static inline void Chip_WKT_SetClockSource(LPC_WKT_T* pWKT, WKT_CLKSRC_T src) { pWKT->CTRL = src; }
/// Clears the alarm flag (and with it the interrupt), keeping the clock selection.
static inline void Chip_WKT_ClearIntStatus(LPC_WKT_T* pWKT) {
  pWKT->CTRL = (pWKT->CTRL & WKT_CTRL_CLKSEL) | WKT_CTRL_ALARMFLAG;
}
/// True once the count has run out.
static inline bool Chip_WKT_GetIntStatus(LPC_WKT_T* pWKT) { return pWKT->CTRL & WKT_CTRL_ALARMFLAG; }
/// Loads the counter, which starts it (a count of 0 does not).
static inline void Chip_WKT_LoadCount(LPC_WKT_T* pWKT, uint32_t count) { pWKT->COUNT = count; }
/// Stops the timer by clearing its counter.
static inline void Chip_WKT_Stop(LPC_WKT_T* pWKT) { pWKT->CTRL = (pWKT->CTRL & WKT_CTRL_CLKSEL) | WKT_CTRL_CLEARCTR; }
/// The current count.
static inline uint32_t Chip_WKT_GetCounter(LPC_WKT_T* pWKT) { return pWKT->COUNT; }
