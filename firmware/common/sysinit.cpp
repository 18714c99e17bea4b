// System set-up before main.
#include "sysinit.h"

#include "chip.h"

extern const uint32_t OscRateIn = 12000000;
extern const uint32_t ExtRateIn = 0;

extern "C" void SystemInit() { Chip_SystemInit(); }
