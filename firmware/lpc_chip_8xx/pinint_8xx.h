// Pin interrupts: eight channels, each watching the pin SYSCON PINTSELn selects, by edge or by
// level, with one NVIC interrupt each (PININT0..7, interrupts 24..31). Channel n is bit n.
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

struct LPC_PININT_T {
  volatile uint32_t ISEL;   // 0x000 0 = edge, 1 = level
  volatile uint32_t IENR;   // 0x004 rising edge (or level) interrupt enabled
  volatile uint32_t SIENR;  // 0x008 a 1 sets IENR
  volatile uint32_t CIENR;  // 0x00C a 1 clears IENR
  volatile uint32_t IENF;   // 0x010 falling edge interrupt enabled (level: active high)
  volatile uint32_t SIENF;  // 0x014 a 1 sets IENF
  volatile uint32_t CIENF;  // 0x018 a 1 clears IENF
  volatile uint32_t RISE;   // 0x01C rising edges seen; a 1 clears
  volatile uint32_t FALL;   // 0x020 falling edges seen; a 1 clears
  volatile uint32_t IST;    // 0x024 interrupt status; a 1 clears (edge) or flips (level)
  volatile uint32_t PMCTRL;  // 0x028 pattern match control
  volatile uint32_t PMSRC;   // 0x02C
  volatile uint32_t PMCFG;   // 0x030
};
static_assert(offsetof(LPC_PININT_T, PMCFG) == 0x030);

#define LPC_PININT (lpcBlock<LPC_PININT_T>(LPC_PININT_BASE))

constexpr uint32_t PININTCH(unsigned ch) { return 1u << ch; }

/// Makes the channels in `pins` edge-sensitive.
static inline void Chip_PININT_SetPinModeEdge(LPC_PININT_T* p, uint32_t pins) { p->ISEL = p->ISEL & ~pins; }
/// Makes the channels in `pins` level-sensitive.
static inline void Chip_PININT_SetPinModeLevel(LPC_PININT_T* p, uint32_t pins) { p->ISEL = p->ISEL | pins; }
/// Enables the rising-edge (or level) interrupt of the channels in `pins`.
static inline void Chip_PININT_EnableIntHigh(LPC_PININT_T* p, uint32_t pins) { p->SIENR = pins; }
/// Disables the rising-edge (or level) interrupt of the channels in `pins`.
static inline void Chip_PININT_DisableIntHigh(LPC_PININT_T* p, uint32_t pins) { p->CIENR = pins; }
/// Enables the falling-edge interrupt (level mode: active high) of the channels in `pins`.
static inline void Chip_PININT_EnableIntLow(LPC_PININT_T* p, uint32_t pins) { p->SIENF = pins; }
/// Disables the falling-edge interrupt of the channels in `pins`.
static inline void Chip_PININT_DisableIntLow(LPC_PININT_T* p, uint32_t pins) { p->CIENF = pins; }
/// The rising edges seen, one bit per channel.
static inline uint32_t Chip_PININT_GetRiseStates(LPC_PININT_T* p) { return p->RISE; }
/// Forgets the rising edges in `pins`.
static inline void Chip_PININT_ClearRiseStates(LPC_PININT_T* p, uint32_t pins) { p->RISE = pins; }
/// The falling edges seen, one bit per channel.
static inline uint32_t Chip_PININT_GetFallStates(LPC_PININT_T* p) { return p->FALL; }
/// Forgets the falling edges in `pins`.
static inline void Chip_PININT_ClearFallStates(LPC_PININT_T* p, uint32_t pins) { p->FALL = pins; }
/// The channels requesting an interrupt.
static inline uint32_t Chip_PININT_GetIntStatus(LPC_PININT_T* p) { return p->IST; }
/// Clears the edge interrupts of the channels in `pins`.
static inline void Chip_PININT_ClearIntStatus(LPC_PININT_T* p, uint32_t pins) { p->IST = pins; }
