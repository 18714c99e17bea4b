// LPC81x memory map: where each register block sits, and the interrupt numbers of the NVIC.
// Everything above this layer names a block (LPC_MRT, LPC_SYSCTL, ...) and never an address.
#pragma once
#include <cstdint>

// Memories.
constexpr uint32_t LPC_FLASH_BASE = 0x00000000;
constexpr uint32_t LPC_RAM_BASE = 0x10000000;
constexpr uint32_t LPC_ROM_BASE = 0x1FFF0000;

// APB peripherals.
constexpr uint32_t LPC_WWDT_BASE = 0x40000000;
constexpr uint32_t LPC_MRT_BASE = 0x40004000;
constexpr uint32_t LPC_WKT_BASE = 0x40008000;
constexpr uint32_t LPC_SWM_BASE = 0x4000C000;
constexpr uint32_t LPC_PMU_BASE = 0x40020000;
constexpr uint32_t LPC_CMP_BASE = 0x40024000;
constexpr uint32_t LPC_FMC_BASE = 0x40040000;
constexpr uint32_t LPC_IOCON_BASE = 0x40044000;
constexpr uint32_t LPC_SYSCTL_BASE = 0x40048000;
constexpr uint32_t LPC_I2C0_BASE = 0x40050000;
constexpr uint32_t LPC_SPI0_BASE = 0x40058000;
constexpr uint32_t LPC_SPI1_BASE = 0x4005C000;
constexpr uint32_t LPC_USART0_BASE = 0x40064000;
constexpr uint32_t LPC_USART1_BASE = 0x40068000;
constexpr uint32_t LPC_USART2_BASE = 0x4006C000;

// AHB peripherals.
constexpr uint32_t LPC_CRC_BASE = 0x50000000;
constexpr uint32_t LPC_SCT_BASE = 0x50004000;
// The single-cycle I/O port of the core.
constexpr uint32_t LPC_GPIO_PORT_BASE = 0xA0000000;
constexpr uint32_t LPC_PININT_BASE = 0xA0004000;

// Exception and interrupt numbers. Negative numbers are the core's system exceptions; device
// interrupt n is vector 16 + n. Numbers missing from the list have no source on this chip.
enum IRQn_Type : int {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  SVCall_IRQn = -5,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  SPI0_IRQn = 0,
  SPI1_IRQn = 1,
  UART0_IRQn = 3,
  UART1_IRQn = 4,
  UART2_IRQn = 5,
  I2C_IRQn = 8,
  SCT_IRQn = 9,
  MRT_IRQn = 10,
  CMP_IRQn = 11,
  WDT_IRQn = 12,
  BOD_IRQn = 13,
  WKT_IRQn = 15,
  PININT0_IRQn = 24,
  PININT1_IRQn = 25,
  PININT2_IRQn = 26,
  PININT3_IRQn = 27,
  PININT4_IRQn = 28,
  PININT5_IRQn = 29,
  PININT6_IRQn = 30,
  PININT7_IRQn = 31,
};

// The block at `base` seen as register struct T.
template <typename T>
inline T* lpcBlock(uint32_t base) {
  return reinterpret_cast<T*>(base);
}

// The same block address, held in a register: in a function that makes many accesses to one
// block, the compiler then reaches every register by offset from it, instead of loading some
// registers' addresses from literals of their own.
template <typename T>
inline T* lpcHold(T* block) {
  __asm("" : "+l"(block));
  return block;
}
