// State-configurable timer: one 32-bit counter or two 16-bit halves (L, H), 5 match/capture
// registers, 6 events, 2 states, 4 inputs and 4 outputs on the LPC81x; interrupt SCT_IRQn.
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

// A register the counter halves share: the whole word (U), or the L and H halves.
union LPC_SCT_SPLIT_T {
  volatile uint32_t U;
  struct {
    volatile uint16_t L;
    volatile uint16_t H;
  };
};

struct LPC_SCT_T {
  volatile uint32_t CONFIG;  // 0x000 UNIFY 0, CLKMODE 2:1, CKSEL 6:3, NORELOAD 7/8, AUTOLIMIT 17/18
  LPC_SCT_SPLIT_T CTRL;      // 0x004 DOWN, STOP, HALT, CLRCTR, BIDIR, PRE per half
  LPC_SCT_SPLIT_T LIMIT;     // 0x008
  LPC_SCT_SPLIT_T HALT;      // 0x00C
  LPC_SCT_SPLIT_T STOP;      // 0x010
  LPC_SCT_SPLIT_T START;     // 0x014
  uint32_t RESERVED0[10];
  LPC_SCT_SPLIT_T COUNT;  // 0x040
  LPC_SCT_SPLIT_T STATE;  // 0x044
  volatile const uint32_t INPUT;  // 0x048
  LPC_SCT_SPLIT_T REGMODE;        // 0x04C 0 = match, 1 = capture
  volatile uint32_t OUTPUT;       // 0x050
  volatile uint32_t OUTPUTDIRCTRL;  // 0x054
  volatile uint32_t RES;          // 0x058 conflict resolution, 2 bits per output
  uint32_t RESERVED1[37];
  volatile uint32_t EVEN;     // 0x0F0 event interrupt enable
  volatile uint32_t EVFLAG;   // 0x0F4 events seen; a 1 clears
  volatile uint32_t CONEN;    // 0x0F8
  volatile uint32_t CONFLAG;  // 0x0FC
  union {
    LPC_SCT_SPLIT_T MATCH[5];  // 0x100
    LPC_SCT_SPLIT_T CAP[5];
  };
  uint32_t RESERVED2[59];
  union {
    LPC_SCT_SPLIT_T MATCHREL[5];  // 0x200
    LPC_SCT_SPLIT_T CAPCTRL[5];
  };
  uint32_t RESERVED3[59];
  struct {
    volatile uint32_t STATE;  // states in which the event may happen
    volatile uint32_t CTRL;   // MATCHSEL 3:0, HEVENT 4, OUTSEL 5, IOSEL 9:6, IOCOND 11:10,
                              // COMBMODE 13:12, STATELD 14, STATEV 19:15
  } EV[6];  // 0x300
  uint32_t RESERVED4[116];
  struct {
    volatile uint32_t SET;  // events that set the output
    volatile uint32_t CLR;  // events that clear it
  } OUT[4];  // 0x500
};
static_assert(offsetof(LPC_SCT_T, COUNT) == 0x040);
static_assert(offsetof(LPC_SCT_T, RES) == 0x058);
static_assert(offsetof(LPC_SCT_T, EVEN) == 0x0F0);
static_assert(offsetof(LPC_SCT_T, MATCH) == 0x100);
static_assert(offsetof(LPC_SCT_T, MATCHREL) == 0x200);
static_assert(offsetof(LPC_SCT_T, EV) == 0x300);
static_assert(offsetof(LPC_SCT_T, OUT) == 0x500);

#define LPC_SCT (lpcBlock<LPC_SCT_T>(LPC_SCT_BASE))

constexpr uint32_t SCT_CONFIG_UNIFY = 1u << 0;
constexpr uint32_t SCT_CONFIG_AUTOLIMIT_L = 1u << 17;
constexpr uint32_t SCT_CONFIG_AUTOLIMIT_H = 1u << 18;
constexpr uint32_t SCT_CONFIG_32BIT_COUNTER = SCT_CONFIG_UNIFY;
// CLKMODE, bits 2:1: the bus clock (0), the bus clock counted on the CKSEL input's edges (1),
// the CKSEL input itself (2); CKSEL, bits 6:3: rising (even) or falling (odd) edges of input n / 2.
constexpr uint32_t SCT_CONFIG_CLKMODE_BUSCLK = 0u << 1;
constexpr uint32_t SCT_CONFIG_CLKMODE_SCT_BUSCLK = 1u << 1;
constexpr uint32_t SCT_CONFIG_CLKMODE_INCLK = 2u << 1;
constexpr uint32_t SCT_CONFIG_CKSEL_RISING_IN_0 = 0u << 3;
constexpr uint32_t SCT_CTRL_DOWN_L = 1u << 0;
constexpr uint32_t SCT_CTRL_STOP_L = 1u << 1;
constexpr uint32_t SCT_CTRL_HALT_L = 1u << 2;
constexpr uint32_t SCT_CTRL_CLRCTR_L = 1u << 3;
constexpr uint32_t SCT_CTRL_BIDIR_L = 1u << 4;
constexpr uint32_t SCT_CTRL_PRE_L_SHIFT = 5;
constexpr uint32_t SCT_CTRL_DOWN_H = 1u << 16;
constexpr uint32_t SCT_CTRL_STOP_H = 1u << 17;
constexpr uint32_t SCT_CTRL_HALT_H = 1u << 18;
constexpr uint32_t SCT_CTRL_CLRCTR_H = 1u << 19;
constexpr uint32_t SCT_CTRL_BIDIR_H = 1u << 20;
constexpr uint32_t SCT_CTRL_PRE_H_SHIFT = 21;

constexpr uint32_t SCT_EV_CTRL_MATCHSEL(uint32_t m) { return m; }
constexpr uint32_t SCT_EV_CTRL_HEVENT = 1u << 4;
constexpr uint32_t SCT_EV_CTRL_OUTSEL = 1u << 5;
constexpr uint32_t SCT_EV_CTRL_IOSEL(uint32_t n) { return n << 6; }
constexpr uint32_t SCT_EV_CTRL_IOCOND_LOW = 0u << 10;
constexpr uint32_t SCT_EV_CTRL_IOCOND_RISE = 1u << 10;
constexpr uint32_t SCT_EV_CTRL_IOCOND_FALL = 2u << 10;
constexpr uint32_t SCT_EV_CTRL_IOCOND_HIGH = 3u << 10;
constexpr uint32_t SCT_EV_CTRL_COMBMODE_OR = 0u << 12;
constexpr uint32_t SCT_EV_CTRL_COMBMODE_MATCH = 1u << 12;
constexpr uint32_t SCT_EV_CTRL_COMBMODE_IO = 2u << 12;
constexpr uint32_t SCT_EV_CTRL_COMBMODE_AND = 3u << 12;
constexpr uint32_t SCT_EV_CTRL_STATELD = 1u << 14;
constexpr uint32_t SCT_EV_CTRL_STATEV(uint32_t s) { return s << 15; }

// CTRL's defined bits: each half has DOWN, STOP, HALT, CLRCTR, BIDIR and PRE (bits 12:0).
constexpr uint32_t SCT_CTRL_MASK = 0x1FFF1FFF;
// Conflict resolution (RES), two bits per output: what an output does when one event sets it
// and another clears it at once.
constexpr uint32_t SCT_RES_NOCHANGE = 0;
constexpr uint32_t SCT_RES_SET = 1;
constexpr uint32_t SCT_RES_CLEAR = 2;
constexpr uint32_t SCT_RES_TOGGLE = 3;
// Event state masks: this SCT has two states, 0 and 1.
constexpr uint32_t SCT_EV_STATE_ALL = 3;

// Event bits, as EVEN, EVFLAG, LIMIT, HALT, STOP, START and the output SET/CLR registers take
// them.
enum CHIP_SCT_EVENT_T : uint32_t {
  SCT_EVT_0 = 1u << 0,
  SCT_EVT_1 = 1u << 1,
  SCT_EVT_2 = 1u << 2,
  SCT_EVT_3 = 1u << 3,
  SCT_EVT_4 = 1u << 4,
  SCT_EVT_5 = 1u << 5,
};
constexpr uint32_t SCT_EVT_MASK = 0x3F;

/// Writes CONFIG.
static inline void Chip_SCT_Config(LPC_SCT_T* pSCT, uint32_t value) { pSCT->CONFIG = value; }
/// Sets bits of CTRL (both halves), keeping the others; reserved bits are written 0.
static inline void Chip_SCT_SetControl(LPC_SCT_T* pSCT, uint32_t value) {
  pSCT->CTRL.U = (pSCT->CTRL.U & SCT_CTRL_MASK) | value;
}
/// Clears bits of CTRL (both halves), keeping the others.
static inline void Chip_SCT_ClearControl(LPC_SCT_T* pSCT, uint32_t value) {
  pSCT->CTRL.U = pSCT->CTRL.U & SCT_CTRL_MASK & ~value;
}
/// Sets match register `n` (the whole 32 bits) for the match now in force.
static inline void Chip_SCT_SetMatchCount(LPC_SCT_T* pSCT, uint32_t n, uint32_t value) { pSCT->MATCH[n].U = value; }
/// Sets match reload register `n`: loaded into match register `n` at each limit.
static inline void Chip_SCT_SetMatchReload(LPC_SCT_T* pSCT, uint32_t n, uint32_t value) { pSCT->MATCHREL[n].U = value; }
/// Lets the events in `evt` (SCT_EVT_ bits) request the SCT interrupt.
static inline void Chip_SCT_EnableEventInt(LPC_SCT_T* pSCT, uint32_t evt) {
  pSCT->EVEN = (pSCT->EVEN & SCT_EVT_MASK) | evt;
}
/// Stops the events in `evt` from requesting the SCT interrupt.
static inline void Chip_SCT_DisableEventInt(LPC_SCT_T* pSCT, uint32_t evt) {
  pSCT->EVEN = pSCT->EVEN & SCT_EVT_MASK & ~evt;
}
/// Clears the flags of the events in `evt` (EVFLAG is write-one-to-clear).
static inline void Chip_SCT_ClearEventFlag(LPC_SCT_T* pSCT, uint32_t evt) { pSCT->EVFLAG = evt; }

// Clocks the SCT and takes it through reset.
void Chip_SCT_Init(LPC_SCT_T* pSCT);

// PWM on the SCT: one unified 32-bit counter whose period is match 0 (event 0, which also
// limits the counter); PWM channel `index` (1..4) ends its high time at match `index` (event
// `index`).

// Halts and clears the counter, unifies it, and sets the period: match 0 reload = system clock
// / freq, with match 0 as the counter's limit and event 0 on match 0.
void Chip_SCTPWM_SetRate(LPC_SCT_T* pSCT, uint32_t freq);
// Makes SCT output `pin` PWM channel `index`: event `index` on match `index`; the output is
// set by event 0 (period start) and cleared by event `index`; a conflict sets it.
void Chip_SCTPWM_SetOutPin(LPC_SCT_T* pSCT, uint8_t index, uint8_t pin);
/// The period in SCT clocks (match 0 reload).
static inline uint32_t Chip_SCTPWM_GetTicksPerCycle(LPC_SCT_T* pSCT) { return pSCT->MATCHREL[0].U; }
/// Converts a duty percentage to SCT clocks of the current period.
static inline uint32_t Chip_SCTPWM_PercentageToTicks(LPC_SCT_T* pSCT, uint8_t percent) {
  return Chip_SCTPWM_GetTicksPerCycle(pSCT) * percent / 100;
}
/// The high time of channel `index` in SCT clocks (match reload `index`).
static inline uint32_t Chip_SCTPWM_GetDutyCycle(LPC_SCT_T* pSCT, uint8_t index) { return pSCT->MATCHREL[index].U; }
/// Sets the high time of channel `index`, in force from the next period.
static inline void Chip_SCTPWM_SetDutyCycle(LPC_SCT_T* pSCT, uint8_t index, uint32_t ticks) {
  pSCT->MATCHREL[index].U = ticks;
}
/// Lets both counter halves run (HALT_L and HALT_H cleared in one write).
static inline void Chip_SCTPWM_Start(LPC_SCT_T* pSCT) { Chip_SCT_ClearControl(pSCT, SCT_CTRL_HALT_L | SCT_CTRL_HALT_H); }
/// Halts both halves, then clears both counters; the outputs keep their levels.
static inline void Chip_SCTPWM_Stop(LPC_SCT_T* pSCT) {
  Chip_SCT_SetControl(pSCT, SCT_CTRL_HALT_L | SCT_CTRL_HALT_H);
  Chip_SCT_SetControl(pSCT, SCT_CTRL_CLRCTR_L | SCT_CTRL_CLRCTR_H);
}
