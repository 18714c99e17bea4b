// Switch matrix: movable function assignment.
#include "chip.h"

void Chip_SWM_MovablePinAssign(CHIP_SWM_PIN_MOVABLE_T movable, uint8_t pin) {
  volatile uint32_t& reg = LPC_SWM->PINASSIGN[movable >> 2];
  const uint32_t shift = (movable & 3) * 8;
  reg = (reg & ~(0xFFu << shift)) | (uint32_t(pin) << shift);
}
