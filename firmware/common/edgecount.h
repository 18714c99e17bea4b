// The edge counter of the frequency-counting nodes: the SCT as one 32-bit counter clocked by the
// rising edges on its input 0 (CTIN_0, routed by the image), counting from 0 once released.
// Header only: both operations are a few register writes, inlined where they are called.
#pragma once
#include <cstdint>

#include "chip.h"

// Clock on, reset, one 32-bit counter on CTIN_0's rising edges, released.
inline void edgeCountSetup() {
  Chip_SCT_Init(LPC_SCT);
  Chip_SCT_Config(LPC_SCT, SCT_CONFIG_32BIT_COUNTER | SCT_CONFIG_CLKMODE_INCLK | SCT_CONFIG_CKSEL_RISING_IN_0);
  Chip_SCT_ClearControl(LPC_SCT, SCT_CTRL_HALT_L);
}

// The edges counted since the set-up or the last call; counting starts again from 0. The
// counter is halted while it is read and cleared, so no edge falls between the two.
inline uint32_t edgeCountTake() {
  Chip_SCT_SetControl(LPC_SCT, SCT_CTRL_HALT_L);
  const uint32_t edges = LPC_SCT->COUNT.U;
  LPC_SCT->COUNT.U = 0;
  Chip_SCT_ClearControl(LPC_SCT, SCT_CTRL_HALT_L);
  return edges;
}
