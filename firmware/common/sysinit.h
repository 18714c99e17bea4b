// System set-up before main: the clock (the chip layer's Chip_SystemInit), and the rates the
// chip layer assumes for the clock inputs it cannot measure.
#pragma once
#include <cstdint>

// The system oscillator input rate (12 MHz) and the CLKIN rate (unused: 0), in Hz.
extern const uint32_t OscRateIn;
extern const uint32_t ExtRateIn;

// Called by ResetISR before main: sets up the clock.
extern "C" void SystemInit();
