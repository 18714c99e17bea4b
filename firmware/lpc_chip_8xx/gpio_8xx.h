// GPIO port 0 on the core's single-cycle I/O port. The LPC81x has one port; the `port`
// arguments are always 0 and kept so that calls read the same on every LPC8xx.
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

struct LPC_GPIO_T {
  volatile uint8_t B[18];  // 0x0000 one byte per pin: reads the pin, writes its output
  uint8_t RESERVED0[0x1000 - 18];
  volatile uint32_t W[18];  // 0x1000 one word per pin: reads 0 or all ones
  uint32_t RESERVED1[(0x2000 - 0x1048) / 4];
  volatile uint32_t DIR0;  // 0x2000 1 = output
  uint32_t RESERVED2[31];
  volatile uint32_t MASK0;  // 0x2080 0 = pin takes part in MPIN0
  uint32_t RESERVED3[31];
  volatile uint32_t PIN0;  // 0x2100 pin levels; a write sets the outputs
  uint32_t RESERVED4[31];
  volatile uint32_t MPIN0;  // 0x2180 masked PIN0
  uint32_t RESERVED5[31];
  volatile uint32_t SET0;  // 0x2200 reads the outputs; a 1 sets an output
  uint32_t RESERVED6[31];
  volatile uint32_t CLR0;  // 0x2280 a 1 clears an output
  uint32_t RESERVED7[31];
  volatile uint32_t NOT0;  // 0x2300 a 1 toggles an output
};
static_assert(offsetof(LPC_GPIO_T, W) == 0x1000);
static_assert(offsetof(LPC_GPIO_T, DIR0) == 0x2000);
static_assert(offsetof(LPC_GPIO_T, SET0) == 0x2200);
static_assert(offsetof(LPC_GPIO_T, NOT0) == 0x2300);

#define LPC_GPIO_PORT (lpcBlock<LPC_GPIO_T>(LPC_GPIO_PORT_BASE))

// SET0 and CLR0 as literals, for assembly that cannot take the block's address (a naked
// function's cycle-counted loop); held to the block's layout here.
#define LPC_GPIO_SET0_ADDR 0xA0002200
#define LPC_GPIO_CLR0_ADDR 0xA0002280
static_assert(LPC_GPIO_SET0_ADDR == LPC_GPIO_PORT_BASE + offsetof(LPC_GPIO_T, SET0));
static_assert(LPC_GPIO_CLR0_ADDR == LPC_GPIO_PORT_BASE + offsetof(LPC_GPIO_T, CLR0));

/// Makes PIO0_`pin` an output.
static inline void Chip_GPIO_SetPinDIROutput(LPC_GPIO_T* pGPIO, uint8_t port, uint8_t pin) {
  pGPIO->DIR0 = pGPIO->DIR0 | (1u << pin);
}
/// Makes PIO0_`pin` an input.
static inline void Chip_GPIO_SetPinDIRInput(LPC_GPIO_T* pGPIO, uint8_t port, uint8_t pin) {
  pGPIO->DIR0 = pGPIO->DIR0 & ~(1u << pin);
}
/// Makes the pins in `mask` outputs.
static inline void Chip_GPIO_SetPortDIROutput(LPC_GPIO_T* pGPIO, uint8_t port, uint32_t mask) {
  pGPIO->DIR0 = pGPIO->DIR0 | mask;
}
/// Makes the pins in `mask` inputs.
static inline void Chip_GPIO_SetPortDIRInput(LPC_GPIO_T* pGPIO, uint8_t port, uint32_t mask) {
  pGPIO->DIR0 = pGPIO->DIR0 & ~mask;
}
/// Drives PIO0_`pin` high.
static inline void Chip_GPIO_SetPinOutHigh(LPC_GPIO_T* pGPIO, uint8_t port, uint8_t pin) { pGPIO->SET0 = 1u << pin; }
/// Drives PIO0_`pin` low.
static inline void Chip_GPIO_SetPinOutLow(LPC_GPIO_T* pGPIO, uint8_t port, uint8_t pin) { pGPIO->CLR0 = 1u << pin; }
/// Inverts the output of PIO0_`pin`.
static inline void Chip_GPIO_SetPinToggle(LPC_GPIO_T* pGPIO, uint8_t port, uint8_t pin) { pGPIO->NOT0 = 1u << pin; }
/// Drives PIO0_`pin` to `high`.
static inline void Chip_GPIO_SetPinState(LPC_GPIO_T* pGPIO, uint8_t port, uint8_t pin, bool high) { pGPIO->B[pin] = high; }
/// Reads the level of PIO0_`pin`.
static inline bool Chip_GPIO_GetPinState(LPC_GPIO_T* pGPIO, uint8_t port, uint8_t pin) { return pGPIO->B[pin]; }
/// Drives the pins in `mask` high.
static inline void Chip_GPIO_SetPortOutHigh(LPC_GPIO_T* pGPIO, uint8_t port, uint32_t mask) { pGPIO->SET0 = mask; }
/// Drives the pins in `mask` low.
static inline void Chip_GPIO_SetPortOutLow(LPC_GPIO_T* pGPIO, uint8_t port, uint32_t mask) { pGPIO->CLR0 = mask; }
/// Inverts the outputs of the pins in `mask`.
static inline void Chip_GPIO_SetPortToggle(LPC_GPIO_T* pGPIO, uint8_t port, uint32_t mask) { pGPIO->NOT0 = mask; }
/// Reads the levels of all pins.
static inline uint32_t Chip_GPIO_GetPortValue(LPC_GPIO_T* pGPIO, uint8_t port) { return pGPIO->PIN0; }
/// Sets the port mask: pins with a 0 in `mask` take part in masked port reads and writes.
static inline void Chip_GPIO_SetPortMask(LPC_GPIO_T* pGPIO, uint8_t port, uint32_t mask) { pGPIO->MASK0 = mask; }
/// Reads the levels of the pins the port mask leaves in; the others read 0.
static inline uint32_t Chip_GPIO_GetMaskedPortValue(LPC_GPIO_T* pGPIO, uint8_t port) { return pGPIO->MPIN0; }
/// Writes `value` to the outputs of the pins the port mask leaves in; the others keep theirs.
static inline void Chip_GPIO_SetMaskedPortValue(LPC_GPIO_T* pGPIO, uint8_t port, uint32_t value) { pGPIO->MPIN0 = value; }
