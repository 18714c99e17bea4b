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
