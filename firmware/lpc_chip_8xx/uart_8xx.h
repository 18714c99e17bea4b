// USART0..2: asynchronous or synchronous serial, clocked from the main clock through
// UARTCLKDIV, the shared fractional rate generator and each USART's BRG (16x oversampling).
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"
#include "romuart_8xx.h"
#include "sysctl_8xx.h"

struct LPC_USART_T {
  volatile uint32_t CFG;        // 0x00
  volatile uint32_t CTL;        // 0x04
  volatile uint32_t STAT;       // 0x08
  volatile uint32_t INTENSET;   // 0x0C
  volatile uint32_t INTENCLR;   // 0x10
  volatile const uint32_t RXDAT;      // 0x14
  volatile const uint32_t RXDATSTAT;  // 0x18
  volatile uint32_t TXDAT;      // 0x1C
  volatile uint32_t BRG;        // 0x20 divide by BRGVAL + 1
  volatile const uint32_t INTSTAT;  // 0x24
};
static_assert(offsetof(LPC_USART_T, INTSTAT) == 0x24);

#define LPC_USART0 (lpcBlock<LPC_USART_T>(LPC_USART0_BASE))
#define LPC_USART1 (lpcBlock<LPC_USART_T>(LPC_USART1_BASE))
#define LPC_USART2 (lpcBlock<LPC_USART_T>(LPC_USART2_BASE))

constexpr uint32_t UART_CFG_ENABLE = 1u << 0;
constexpr uint32_t UART_CFG_DATALEN_7 = 0u << 2;
constexpr uint32_t UART_CFG_DATALEN_8 = 1u << 2;
constexpr uint32_t UART_CFG_DATALEN_9 = 2u << 2;
constexpr uint32_t UART_CFG_PARITY_NONE = 0u << 4;
constexpr uint32_t UART_CFG_PARITY_EVEN = 2u << 4;
constexpr uint32_t UART_CFG_PARITY_ODD = 3u << 4;
constexpr uint32_t UART_CFG_STOPLEN_1 = 0u << 6;
constexpr uint32_t UART_CFG_STOPLEN_2 = 1u << 6;

constexpr uint32_t UART_STAT_RXRDY = 1u << 0;
constexpr uint32_t UART_STAT_RXIDLE = 1u << 1;
constexpr uint32_t UART_STAT_TXRDY = 1u << 2;
constexpr uint32_t UART_STAT_TXIDLE = 1u << 3;
constexpr uint32_t UART_STAT_OVERRUNINT = 1u << 8;
constexpr uint32_t UART_STAT_FRAMERRINT = 1u << 13;
constexpr uint32_t UART_STAT_PARITYERRINT = 1u << 14;

/// Clocks the USART and resets it (its registers back to their reset values).
static inline void Chip_UART_Init(LPC_USART_T* pUART) {
  const bool u0 = pUART == LPC_USART0, u1 = pUART == LPC_USART1;
  Chip_Clock_EnablePeriphClock(u0 ? SYSCTL_CLOCK_UART0 : u1 ? SYSCTL_CLOCK_UART1 : SYSCTL_CLOCK_UART2);
  Chip_SYSCTL_PeriphReset(u0 ? RESET_USART0 : u1 ? RESET_USART1 : RESET_USART2);
}
