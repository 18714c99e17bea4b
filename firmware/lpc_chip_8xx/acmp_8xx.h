// Analog comparator with its 32-step voltage ladder; interrupt CMP_IRQn. It needs its power
// (SYSCTL_SLPWAKE_ACMP_PD) and its clock (SYSCTL_CLOCK_ACMP).
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

struct LPC_CMP_T {
  volatile uint32_t CTRL;  // 0x00
  volatile uint32_t LAD;   // 0x04 LADEN 0, LADSEL 5:1, LADREF 6
};

#define LPC_CMP (lpcBlock<LPC_CMP_T>(LPC_CMP_BASE))

constexpr uint32_t ACMP_CTRL_EDGESEL_SHIFT = 3;  // 0 falling, 1 rising, 2 both
constexpr uint32_t ACMP_CTRL_COMPSA = 1u << 6;   // output synchronised to the bus clock
constexpr uint32_t ACMP_CTRL_VP_SHIFT = 8;
constexpr uint32_t ACMP_CTRL_VP_MASK = 7u << 8;
constexpr uint32_t ACMP_CTRL_VM_SHIFT = 11;
constexpr uint32_t ACMP_CTRL_VM_MASK = 7u << 11;
constexpr uint32_t ACMP_CTRL_EDGECLR = 1u << 20;
constexpr uint32_t ACMP_CTRL_COMPSTAT = 1u << 21;
constexpr uint32_t ACMP_CTRL_COMPEDGE = 1u << 23;
constexpr uint32_t ACMP_CTRL_HYS_SHIFT = 25;
constexpr uint32_t ACMP_CTRL_HYS_MASK = 3u << 25;

constexpr uint32_t ACMP_LAD_LADEN = 1u << 0;
constexpr uint32_t ACMP_LAD_LADREF = 1u << 6;  // reference VDDCMP pin instead of VDD
// CTRL's writable bits (EDGESEL, COMPSA, VP_SEL, VM_SEL, EDGECLR, HYS); the others are written 0.
constexpr uint32_t ACMP_CTRL_MASK = (3u << 3) | ACMP_CTRL_COMPSA | ACMP_CTRL_VP_MASK | ACMP_CTRL_VM_MASK |
                                    ACMP_CTRL_EDGECLR | ACMP_CTRL_HYS_MASK;
// LAD's bits.
constexpr uint32_t ACMP_LAD_MASK = 0x7F;
constexpr uint32_t ACMP_LAD_LADSEL_SHIFT = 1;

// Positive input (VP_SEL, in place).
enum ACMP_POS_INPUT_T : uint32_t {
  ACMP_POSIN_VLO = 0u << ACMP_CTRL_VP_SHIFT,  // the voltage ladder
  ACMP_POSIN_ACMP_I1 = 1u << ACMP_CTRL_VP_SHIFT,
  ACMP_POSIN_ACMP_I2 = 2u << ACMP_CTRL_VP_SHIFT,
  ACMP_POSIN_INT_REF = 6u << ACMP_CTRL_VP_SHIFT,  // the 0.9 V bandgap
};
// Negative input (VM_SEL, in place).
enum ACMP_NEG_INPUT_T : uint32_t {
  ACMP_NEGIN_VLO = 0u << ACMP_CTRL_VM_SHIFT,
  ACMP_NEGIN_ACMP_I1 = 1u << ACMP_CTRL_VM_SHIFT,
  ACMP_NEGIN_ACMP_I2 = 2u << ACMP_CTRL_VM_SHIFT,
  ACMP_NEGIN_INT_REF = 6u << ACMP_CTRL_VM_SHIFT,
};
// Hysteresis (HYS, in place).
enum CHIP_ACMP_HYS_T : uint32_t {
  ACMP_HYS_NONE = 0u << ACMP_CTRL_HYS_SHIFT,
  ACMP_HYS_5MV = 1u << ACMP_CTRL_HYS_SHIFT,
  ACMP_HYS_10MV = 2u << ACMP_CTRL_HYS_SHIFT,
  ACMP_HYS_20MV = 3u << ACMP_CTRL_HYS_SHIFT,
};

// Powers the comparator (SYSCTL_SLPWAKE_ACMP_PD) and clocks its registers.
void Chip_ACMP_Init(LPC_CMP_T* pACMP);
// Selects the positive input, keeping the rest of CTRL.
void Chip_ACMP_SetPosVoltRef(LPC_CMP_T* pACMP, ACMP_POS_INPUT_T posinput);
// Selects the negative input, keeping the rest of CTRL.
void Chip_ACMP_SetNegVoltRef(LPC_CMP_T* pACMP, ACMP_NEG_INPUT_T neginput);
// Sets the hysteresis, keeping the rest of CTRL.
void Chip_ACMP_SetHysteresis(LPC_CMP_T* pACMP, CHIP_ACMP_HYS_T hys);
// Sets the ladder: LAD = enable bit kept | ladsel << 1 | (ladrefVDDCMP ? LADREF : 0). The step is
// not masked, so bit 5 of `ladsel` lands on LADREF.
void Chip_ACMP_SetupVoltLadder(LPC_CMP_T* pACMP, uint32_t ladsel, bool ladrefVDDCMP);
/// Turns the ladder on, keeping its step and reference.
static inline void Chip_ACMP_EnableVoltLadder(LPC_CMP_T* pACMP) {
  pACMP->LAD = (pACMP->LAD & (ACMP_LAD_MASK & ~ACMP_LAD_LADEN)) | ACMP_LAD_LADEN;
}
/// Turns the ladder off (its output 0 V), keeping its step and reference.
static inline void Chip_ACMP_DisableVoltLadder(LPC_CMP_T* pACMP) { pACMP->LAD = pACMP->LAD & ACMP_LAD_MASK & ~ACMP_LAD_LADEN; }
/// The comparator output (COMPSTAT): true while the positive input is above the negative one.
static inline bool Chip_ACMP_GetCompStatus(LPC_CMP_T* pACMP) { return pACMP->CTRL & ACMP_CTRL_COMPSTAT; }
