// Switch matrix: which pin each movable function uses (PINASSIGN0..8, one byte per function,
// 0xFF = none), and which fixed functions own their pins (PINENABLE0, 0 = enabled).
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

struct LPC_SWM_T {
  volatile uint32_t PINASSIGN[9];  // 0x000
  uint32_t RESERVED0[103];
  volatile uint32_t PINENABLE0;  // 0x1C0
};
static_assert(offsetof(LPC_SWM_T, PINENABLE0) == 0x1C0);

#define LPC_SWM (lpcBlock<LPC_SWM_T>(LPC_SWM_BASE))

// A movable function: byte n of the PINASSIGN registers (register n / 4, byte n % 4).
enum CHIP_SWM_PIN_MOVABLE_T : uint8_t {
  SWM_U0_TXD_O = 0x00,
  SWM_U0_RXD_I = 0x01,
  SWM_U0_RTS_O = 0x02,
  SWM_U0_CTS_I = 0x03,
  SWM_U0_SCLK_IO = 0x04,
  SWM_U1_TXD_O = 0x05,
  SWM_U1_RXD_I = 0x06,
  SWM_U1_RTS_O = 0x07,
  SWM_U1_CTS_I = 0x08,
  SWM_U1_SCLK_IO = 0x09,
  SWM_U2_TXD_O = 0x0A,
  SWM_U2_RXD_I = 0x0B,
  SWM_U2_RTS_O = 0x0C,
  SWM_U2_CTS_I = 0x0D,
  SWM_U2_SCLK_IO = 0x0E,
  SWM_SPI0_SCK_IO = 0x0F,
  SWM_SPI0_MOSI_IO = 0x10,
  SWM_SPI0_MISO_IO = 0x11,
  SWM_SPI0_SSEL_IO = 0x12,
  SWM_SPI1_SCK_IO = 0x13,
  SWM_SPI1_MOSI_IO = 0x14,
  SWM_SPI1_MISO_IO = 0x15,
  SWM_SPI1_SSEL_IO = 0x16,
  SWM_CTIN_0_I = 0x17,
  SWM_CTIN_1_I = 0x18,
  SWM_CTIN_2_I = 0x19,
  SWM_CTIN_3_I = 0x1A,
  SWM_CTOUT_0_O = 0x1B,
  SWM_CTOUT_1_O = 0x1C,
  SWM_CTOUT_2_O = 0x1D,
  SWM_CTOUT_3_O = 0x1E,
  SWM_I2C_SDA_IO = 0x1F,
  SWM_I2C_SCL_IO = 0x20,
  SWM_ACMP_O_O = 0x21,
  SWM_CLKOUT_O = 0x22,
  SWM_GPIO_INT_BMAT_O = 0x23,
};

// A fixed function: its bit in PINENABLE0.
enum CHIP_SWM_PIN_FIXED_T : uint8_t {
  SWM_FIXED_ACMP_I1 = 0,  // PIO0_0
  SWM_FIXED_ACMP_I2 = 1,  // PIO0_1
  SWM_FIXED_SWCLK = 2,    // PIO0_3
  SWM_FIXED_SWDIO = 3,    // PIO0_2
  SWM_FIXED_XTALIN = 4,   // PIO0_8
  SWM_FIXED_XTALOUT = 5,  // PIO0_9
  SWM_FIXED_RST = 6,      // PIO0_5
  SWM_FIXED_CLKIN = 7,    // PIO0_1
  SWM_FIXED_VDDCMP = 8,   // PIO0_6
};
// PINENABLE0 has 9 bits; the reserved bits are written 0.
constexpr uint32_t SWM_PINENABLE0_MASK = 0x1FF;

// Routes a movable function to PIO0_`pin` (0xFF: to no pin). The SWM clock must be on.
void Chip_SWM_MovablePinAssign(CHIP_SWM_PIN_MOVABLE_T movable, uint8_t pin);

/// Gives the pin back to its fixed function (the SWM clock must be on).
static inline void Chip_SWM_EnableFixedPin(CHIP_SWM_PIN_FIXED_T pin) {
  LPC_SWM->PINENABLE0 = LPC_SWM->PINENABLE0 & SWM_PINENABLE0_MASK & ~(1u << pin);
}
/// Frees the pin from its fixed function (the SWM clock must be on).
static inline void Chip_SWM_DisableFixedPin(CHIP_SWM_PIN_FIXED_T pin) {
  LPC_SWM->PINENABLE0 = (LPC_SWM->PINENABLE0 & SWM_PINENABLE0_MASK) | (1u << pin);
}
