// Peripheral reset.
#include "chip.h"

void Chip_SYSCTL_PeriphReset(CHIP_SYSCTL_PERIPH_RESET_T reset) {
  Chip_SYSCTL_AssertPeriphReset(reset);
  Chip_SYSCTL_DeassertPeriphReset(reset);
}
