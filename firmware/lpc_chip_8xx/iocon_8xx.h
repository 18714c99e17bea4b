// IOCON: pull resistors, hysteresis, input inversion, open-drain and input filter of each pin.
// The registers are not in pin order; the enumerator below gives each pin's register.
#pragma once
#include <cstdint>

#include "memmap_8xx.h"

struct LPC_IOCON_T {
  volatile uint32_t PIO0[19];  // index: CHIP_PINx_T
};

#define LPC_IOCON (lpcBlock<LPC_IOCON_T>(LPC_IOCON_BASE))

// The IOCON register of PIO0_n, as an index into LPC_IOCON->PIO0.
enum CHIP_PINx_T : uint8_t {
  IOCON_PIO17 = 0,  // 0x000
  IOCON_PIO13 = 1,
  IOCON_PIO12 = 2,
  IOCON_PIO5 = 3,  // 0x00C
  IOCON_PIO4 = 4,  // 0x010
  IOCON_PIO3 = 5,  // 0x014
  IOCON_PIO2 = 6,  // 0x018
  IOCON_PIO11 = 7,
  IOCON_PIO10 = 8,
  IOCON_PIO16 = 9,
  IOCON_PIO15 = 10,
  IOCON_PIO1 = 11,  // 0x02C
  // 12 (0x030) is reserved
  IOCON_PIO9 = 13,
  IOCON_PIO8 = 14,
  IOCON_PIO7 = 15,
  IOCON_PIO6 = 16,
  IOCON_PIO0 = 17,  // 0x044
  IOCON_PIO14 = 18,
};

// MODE, bits 4:3: the pin's resistor.
enum CHIP_PIN_MODE_T : uint8_t {
  PIN_MODE_INACTIVE = 0 << 3,  // no pull resistor
  PIN_MODE_PULLDN = 1 << 3,
  PIN_MODE_PULLUP = 2 << 3,  // reset value
  PIN_MODE_REPEATER = 3 << 3,
};
constexpr uint32_t PIN_MODE_MASK = 3u << 3;
constexpr uint32_t PIN_HYS_EN = 1u << 5;   // input hysteresis
constexpr uint32_t PIN_INV_EN = 1u << 6;   // input inverted
constexpr uint32_t PIN_OD_EN = 1u << 10;   // pseudo open-drain output
constexpr uint32_t PIN_SMODE_SHIFT = 11;   // input filter: 0 bypass, 1..3 clocks
constexpr uint32_t PIN_CLKDIV_SHIFT = 13;  // filter clock: IOCONCLKDIVn

/// Selects the pin's pull resistor (the IOCON clock must be on).
static inline void Chip_IOCON_PinSetMode(LPC_IOCON_T* pIOCON, CHIP_PINx_T pin, CHIP_PIN_MODE_T mode) {
  pIOCON->PIO0[pin] = (pIOCON->PIO0[pin] & ~PIN_MODE_MASK) | mode;
}
/// Sets bits (PIN_HYS_EN, PIN_INV_EN, PIN_OD_EN) in the pin's IOCON register.
static inline void Chip_IOCON_PinSetBits(LPC_IOCON_T* pIOCON, CHIP_PINx_T pin, uint32_t bits) {
  pIOCON->PIO0[pin] = pIOCON->PIO0[pin] | bits;
}
/// Clears bits in the pin's IOCON register.
static inline void Chip_IOCON_PinClearBits(LPC_IOCON_T* pIOCON, CHIP_PINx_T pin, uint32_t bits) {
  pIOCON->PIO0[pin] = pIOCON->PIO0[pin] & ~bits;
}
/// Makes the pin's output pseudo open-drain.
static inline void Chip_IOCON_PinEnableOpenDrainMode(LPC_IOCON_T* pIOCON, CHIP_PINx_T pin) {
  Chip_IOCON_PinSetBits(pIOCON, pin, PIN_OD_EN);
}
/// Turns the pin's input hysteresis on.
static inline void Chip_IOCON_PinEnableHysteresis(LPC_IOCON_T* pIOCON, CHIP_PINx_T pin) {
  Chip_IOCON_PinSetBits(pIOCON, pin, PIN_HYS_EN);
}
/// Inverts the pin's input as the peripherals and GPIO read it.
static inline void Chip_IOCON_PinEnableInvert(LPC_IOCON_T* pIOCON, CHIP_PINx_T pin) {
  Chip_IOCON_PinSetBits(pIOCON, pin, PIN_INV_EN);
}
