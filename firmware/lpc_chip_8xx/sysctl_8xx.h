// SYSCON, the system configuration block: clock gates, peripheral resets, the clock tree (IRC,
// system PLL, main clock, system clock divider), power-down configuration, wake-up sources and
// the pin-interrupt pin selection.
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

struct LPC_SYSCTL_T {
  volatile uint32_t SYSMEMREMAP;  // 0x000 what appears at address 0: 0 boot ROM, 1 RAM, 2 flash
  volatile uint32_t PRESETCTRL;   // 0x004 peripheral resets, 0 = held in reset
  volatile uint32_t SYSPLLCTRL;   // 0x008 MSEL 4:0 (M = MSEL + 1), PSEL 6:5 (P = 1, 2, 4, 8)
  volatile const uint32_t SYSPLLSTAT;  // 0x00C LOCK bit 0
  uint32_t RESERVED0[4];
  volatile uint32_t SYSOSCCTRL;  // 0x020
  volatile uint32_t WDTOSCCTRL;  // 0x024
  volatile uint32_t IRCCTRL;     // 0x028
  uint32_t RESERVED1;
  volatile uint32_t SYSRSTSTAT;  // 0x030
  uint32_t RESERVED2[3];
  volatile uint32_t SYSPLLCLKSEL;  // 0x040 PLL input: 0 IRC, 1 system oscillator, 3 CLKIN
  volatile uint32_t SYSPLLCLKUEN;  // 0x044 a 0 then 1 makes SYSPLLCLKSEL take effect
  uint32_t RESERVED3[10];
  volatile uint32_t MAINCLKSEL;    // 0x070 0 IRC, 1 PLL input, 2 watchdog oscillator, 3 PLL out
  volatile uint32_t MAINCLKUEN;    // 0x074 a 0 then 1 makes MAINCLKSEL take effect
  volatile uint32_t SYSAHBCLKDIV;  // 0x078 system clock = main clock / DIV; 0 stops it
  uint32_t RESERVED4;
  volatile uint32_t SYSAHBCLKCTRL;  // 0x080 clock gates, 1 = clocked
  uint32_t RESERVED5[4];
  volatile uint32_t UARTCLKDIV;  // 0x094
  uint32_t RESERVED6[18];
  volatile uint32_t CLKOUTSEL;  // 0x0E0
  volatile uint32_t CLKOUTUEN;  // 0x0E4
  volatile uint32_t CLKOUTDIV;  // 0x0E8
  uint32_t RESERVED7;
  volatile uint32_t UARTFRGDIV;   // 0x0F0
  volatile uint32_t UARTFRGMULT;  // 0x0F4
  uint32_t RESERVED8;
  volatile uint32_t EXTTRACECMD;         // 0x0FC
  volatile const uint32_t PIOPORCAP0;    // 0x100
  uint32_t RESERVED9[12];
  volatile uint32_t IOCONCLKDIV[7];  // 0x134 IOCONCLKDIV6 first, IOCONCLKDIV0 last (0x14C)
  volatile uint32_t BODCTRL;         // 0x150
  volatile uint32_t SYSTCKCAL;       // 0x154
  uint32_t RESERVED10[6];
  volatile uint32_t IRQLATENCY;  // 0x170
  volatile uint32_t NMISRC;      // 0x174
  volatile uint32_t PINTSEL[8];  // 0x178 pin of pin interrupt n
  uint32_t RESERVED11[27];
  volatile uint32_t STARTERP0;  // 0x204 pin interrupts as wake-up sources
  uint32_t RESERVED12[3];
  volatile uint32_t STARTERP1;  // 0x214 peripheral interrupts as wake-up sources
  uint32_t RESERVED13[6];
  volatile uint32_t PDSLEEPCFG;  // 0x230 blocks powered down in deep-sleep and power-down
  volatile uint32_t PDAWAKECFG;  // 0x234 PDRUNCFG as loaded on wake-up
  volatile uint32_t PDRUNCFG;    // 0x238 blocks powered down now, 1 = down
  uint32_t RESERVED14[111];
  volatile const uint32_t DEVICE_ID;  // 0x3F8
};
static_assert(offsetof(LPC_SYSCTL_T, SYSOSCCTRL) == 0x020);
static_assert(offsetof(LPC_SYSCTL_T, SYSPLLCLKSEL) == 0x040);
static_assert(offsetof(LPC_SYSCTL_T, MAINCLKSEL) == 0x070);
static_assert(offsetof(LPC_SYSCTL_T, SYSAHBCLKCTRL) == 0x080);
static_assert(offsetof(LPC_SYSCTL_T, UARTCLKDIV) == 0x094);
static_assert(offsetof(LPC_SYSCTL_T, CLKOUTSEL) == 0x0E0);
static_assert(offsetof(LPC_SYSCTL_T, UARTFRGDIV) == 0x0F0);
static_assert(offsetof(LPC_SYSCTL_T, PIOPORCAP0) == 0x100);
static_assert(offsetof(LPC_SYSCTL_T, IOCONCLKDIV) == 0x134);
static_assert(offsetof(LPC_SYSCTL_T, BODCTRL) == 0x150);
static_assert(offsetof(LPC_SYSCTL_T, IRQLATENCY) == 0x170);
static_assert(offsetof(LPC_SYSCTL_T, PINTSEL) == 0x178);
static_assert(offsetof(LPC_SYSCTL_T, STARTERP0) == 0x204);
static_assert(offsetof(LPC_SYSCTL_T, STARTERP1) == 0x214);
static_assert(offsetof(LPC_SYSCTL_T, PDSLEEPCFG) == 0x230);
static_assert(offsetof(LPC_SYSCTL_T, PDRUNCFG) == 0x238);
static_assert(offsetof(LPC_SYSCTL_T, DEVICE_ID) == 0x3F8);

#define LPC_SYSCTL (lpcBlock<LPC_SYSCTL_T>(LPC_SYSCTL_BASE))

// SYSAHBCLKCTRL bit numbers. The register has 20 bits; the reserved bits 31:20 are written 0.
enum CHIP_SYSCTL_CLOCK_T : uint8_t {
  SYSCTL_CLOCK_SYS = 0,
  SYSCTL_CLOCK_ROM = 1,
  SYSCTL_CLOCK_RAM = 2,
  SYSCTL_CLOCK_FLASHREG = 3,
  SYSCTL_CLOCK_FLASH = 4,
  SYSCTL_CLOCK_I2C = 5,
  SYSCTL_CLOCK_GPIO = 6,
  SYSCTL_CLOCK_SWM = 7,
  SYSCTL_CLOCK_SCT = 8,
  SYSCTL_CLOCK_WKT = 9,
  SYSCTL_CLOCK_MRT = 10,
  SYSCTL_CLOCK_SPI0 = 11,
  SYSCTL_CLOCK_SPI1 = 12,
  SYSCTL_CLOCK_CRC = 13,
  SYSCTL_CLOCK_UART0 = 14,
  SYSCTL_CLOCK_UART1 = 15,
  SYSCTL_CLOCK_UART2 = 16,
  SYSCTL_CLOCK_WWDT = 17,
  SYSCTL_CLOCK_IOCON = 18,
  SYSCTL_CLOCK_ACMP = 19,
};
constexpr uint32_t SYSCTL_SYSAHBCLKCTRL_MASK = 0x000FFFFF;

// PRESETCTRL bit numbers (13 bits; 31:13 reserved, written 0).
enum CHIP_SYSCTL_PERIPH_RESET_T : uint8_t {
  RESET_SPI0 = 0,
  RESET_SPI1 = 1,
  RESET_UARTFBRG = 2,
  RESET_USART0 = 3,
  RESET_USART1 = 4,
  RESET_USART2 = 5,
  RESET_I2C = 6,
  RESET_MRT = 7,
  RESET_SCT = 8,
  RESET_WKT = 9,
  RESET_GPIO = 10,
  RESET_FLASH = 11,
  RESET_ACMP = 12,
};
constexpr uint32_t SYSCTL_PRESETCTRL_MASK = 0x00001FFF;

// Power-down bits of PDRUNCFG and PDAWAKECFG (1 = powered down).
constexpr uint32_t SYSCTL_SLPWAKE_IRCOUT_PD = 1u << 0;
constexpr uint32_t SYSCTL_SLPWAKE_IRC_PD = 1u << 1;
constexpr uint32_t SYSCTL_SLPWAKE_FLASH_PD = 1u << 2;
constexpr uint32_t SYSCTL_SLPWAKE_BOD_PD = 1u << 3;
constexpr uint32_t SYSCTL_SLPWAKE_SYSOSC_PD = 1u << 5;
constexpr uint32_t SYSCTL_SLPWAKE_WDTOSC_PD = 1u << 6;
constexpr uint32_t SYSCTL_SLPWAKE_SYSPLL_PD = 1u << 7;
constexpr uint32_t SYSCTL_SLPWAKE_ACMP_PD = 1u << 15;

// Bits 14:8 of PDRUNCFG and PDAWAKECFG are reserved and must be written as 0b1101101 (their
// reset value); the 16-bit registers hold nothing above bit 15.
constexpr uint32_t SYSCTL_PDRUNCFG_RESERVED_MASK = 0x7F00;
constexpr uint32_t SYSCTL_PDRUNCFG_RESERVED_BITS = 0x6D00;
constexpr uint32_t SYSCTL_PDRUNCFG_MASK = 0xFFFF;

// Power-down bits of PDSLEEPCFG: what deep-sleep and power-down switch off. Its other bits are
// reserved and must be written as ones.
constexpr uint32_t SYSCTL_DEEPSLP_BOD_PD = 1u << 3;
constexpr uint32_t SYSCTL_DEEPSLP_WDTOSC_PD = 1u << 6;
constexpr uint32_t SYSCTL_PDSLEEPCFG_RESERVED = 0xFFFF & ~(SYSCTL_DEEPSLP_BOD_PD | SYSCTL_DEEPSLP_WDTOSC_PD);

// STARTERP1 bits: peripheral interrupts that wake the chip from deep-sleep and power-down.
constexpr uint32_t SYSCTL_WAKEUP_SPI0INT = 1u << 0;
constexpr uint32_t SYSCTL_WAKEUP_SPI1INT = 1u << 1;
constexpr uint32_t SYSCTL_WAKEUP_USART0INT = 1u << 3;
constexpr uint32_t SYSCTL_WAKEUP_USART1INT = 1u << 4;
constexpr uint32_t SYSCTL_WAKEUP_USART2INT = 1u << 5;
constexpr uint32_t SYSCTL_WAKEUP_I2CINT = 1u << 8;
constexpr uint32_t SYSCTL_WAKEUP_WWDTINT = 1u << 12;
constexpr uint32_t SYSCTL_WAKEUP_BODINT = 1u << 13;
constexpr uint32_t SYSCTL_WAKEUP_WKTINT = 1u << 15;

// Clock tree selections.
enum CHIP_SYSCTL_PLLCLKSRC_T : uint8_t {
  SYSCTL_PLLCLKSRC_IRC = 0,
  SYSCTL_PLLCLKSRC_SYSOSC = 1,
  SYSCTL_PLLCLKSRC_EXT_CLKIN = 3,
};
enum CHIP_SYSCTL_MAINCLKSRC_T : uint8_t {
  SYSCTL_MAINCLKSRC_IRC = 0,
  SYSCTL_MAINCLKSRC_PLLIN = 1,
  SYSCTL_MAINCLKSRC_WDTOSC = 2,
  SYSCTL_MAINCLKSRC_PLLOUT = 3,
};
constexpr uint32_t SYSCTL_SYSPLLSTAT_LOCK = 1u << 0;
constexpr uint32_t SYSCTL_SYSPLLCTRL_MSEL_MASK = 0x1F;
constexpr uint32_t SYSCTL_SYSPLLCTRL_PSEL_SHIFT = 5;

// The internal RC oscillator, the reset clock of the chip.
constexpr uint32_t SYSCTL_IRC_FREQ = 12000000;

/// Turns the clock of one peripheral on (a gated peripheral ignores writes and reads 0).
static inline void Chip_Clock_EnablePeriphClock(CHIP_SYSCTL_CLOCK_T clk) {
  LPC_SYSCTL->SYSAHBCLKCTRL = (LPC_SYSCTL->SYSAHBCLKCTRL & SYSCTL_SYSAHBCLKCTRL_MASK) | (1u << clk);
}
/// Turns the clock of one peripheral off.
static inline void Chip_Clock_DisablePeriphClock(CHIP_SYSCTL_CLOCK_T clk) {
  LPC_SYSCTL->SYSAHBCLKCTRL = LPC_SYSCTL->SYSAHBCLKCTRL & SYSCTL_SYSAHBCLKCTRL_MASK & ~(1u << clk);
}

/// Holds a peripheral in reset (its registers at their reset values, writes ignored).
static inline void Chip_SYSCTL_AssertPeriphReset(CHIP_SYSCTL_PERIPH_RESET_T reset) {
  LPC_SYSCTL->PRESETCTRL = LPC_SYSCTL->PRESETCTRL & SYSCTL_PRESETCTRL_MASK & ~(1u << reset);
}
/// Releases a peripheral from reset.
static inline void Chip_SYSCTL_DeassertPeriphReset(CHIP_SYSCTL_PERIPH_RESET_T reset) {
  LPC_SYSCTL->PRESETCTRL = (LPC_SYSCTL->PRESETCTRL & SYSCTL_PRESETCTRL_MASK) | (1u << reset);
}
// Resets a peripheral: asserts its reset, then releases it.
void Chip_SYSCTL_PeriphReset(CHIP_SYSCTL_PERIPH_RESET_T reset);

/// Powers up the blocks in `mask` (SYSCTL_SLPWAKE_ bits).
static inline void Chip_SYSCTL_PowerUp(uint32_t mask) { LPC_SYSCTL->PDRUNCFG = LPC_SYSCTL->PDRUNCFG & ~mask; }
/// Powers down the blocks in `mask` (SYSCTL_SLPWAKE_ bits).
static inline void Chip_SYSCTL_PowerDown(uint32_t mask) { LPC_SYSCTL->PDRUNCFG = LPC_SYSCTL->PDRUNCFG | mask; }
/// Chooses what deep-sleep and power-down switch off (SYSCTL_DEEPSLP_ bits, 1 = off); the
/// reserved bits are written as the manual wants them, whatever `mask` holds there.
static inline void Chip_SYSCTL_SetDeepSleepPD(uint32_t mask) {
  LPC_SYSCTL->PDSLEEPCFG = (mask & ~SYSCTL_PDSLEEPCFG_RESERVED & SYSCTL_PDRUNCFG_MASK) | SYSCTL_PDSLEEPCFG_RESERVED;
}
/// Chooses the power state after a wake-up (SYSCTL_SLPWAKE_ bits, 1 = off): PDAWAKECFG, loaded
/// into PDRUNCFG on waking; its reserved bits 14:8 get their required pattern.
static inline void Chip_SYSCTL_SetWakeup(uint32_t mask) {
  LPC_SYSCTL->PDAWAKECFG =
      (mask & ~SYSCTL_PDRUNCFG_RESERVED_MASK & SYSCTL_PDRUNCFG_MASK) | SYSCTL_PDRUNCFG_RESERVED_BITS;
}
/// Lets the peripheral interrupts in `mask` (SYSCTL_WAKEUP_ bits) wake the chip.
static inline void Chip_SYSCTL_EnablePeriphWakeup(uint32_t mask) { LPC_SYSCTL->STARTERP1 = LPC_SYSCTL->STARTERP1 | mask; }
/// Stops the peripheral interrupts in `mask` from waking the chip.
static inline void Chip_SYSCTL_DisablePeriphWakeup(uint32_t mask) { LPC_SYSCTL->STARTERP1 = LPC_SYSCTL->STARTERP1 & ~mask; }
/// Lets pin interrupt `pint` (0..7) wake the chip.
static inline void Chip_SYSCTL_EnablePINTWakeup(uint32_t pint) { LPC_SYSCTL->STARTERP0 = LPC_SYSCTL->STARTERP0 | (1u << pint); }
/// Routes port pin PIO0_`pin` to pin interrupt `pint` (0..7).
static inline void Chip_SYSCTL_SetPinInterrupt(uint32_t pint, uint32_t pin) { LPC_SYSCTL->PINTSEL[pint] = pin; }

/// Selects the PLL input; the selection takes effect on the update register's 0 to 1 step.
static inline void Chip_Clock_SetSystemPLLSource(CHIP_SYSCTL_PLLCLKSRC_T src) {
  LPC_SYSCTL->SYSPLLCLKSEL = src;
  LPC_SYSCTL->SYSPLLCLKUEN = 0;
  LPC_SYSCTL->SYSPLLCLKUEN = 1;
}
/// Selects the main clock; the selection takes effect on the update register's 0 to 1 step.
static inline void Chip_Clock_SetMainClockSource(CHIP_SYSCTL_MAINCLKSRC_T src) {
  LPC_SYSCTL->MAINCLKSEL = src;
  LPC_SYSCTL->MAINCLKUEN = 0;
  LPC_SYSCTL->MAINCLKUEN = 1;
}
/// Programs the PLL: multiply by msel + 1, post divider 2^psel (the PLL should be powered down).
static inline void Chip_Clock_SetupSystemPLL(uint32_t msel, uint32_t psel) {
  LPC_SYSCTL->SYSPLLCTRL = (msel & SYSCTL_SYSPLLCTRL_MSEL_MASK) | (psel << SYSCTL_SYSPLLCTRL_PSEL_SHIFT);
}
/// True once the PLL has locked.
static inline bool Chip_Clock_IsSystemPLLLocked() { return LPC_SYSCTL->SYSPLLSTAT & SYSCTL_SYSPLLSTAT_LOCK; }
/// Sets the system clock divider (system clock = main clock / div; 0 stops the clock).
static inline void Chip_Clock_SetSysClockDiv(uint32_t div) { LPC_SYSCTL->SYSAHBCLKDIV = div; }
/// Sets the USART clock divider (0 stops the USART clock).
static inline void Chip_Clock_SetUARTClockDiv(uint32_t div) { LPC_SYSCTL->UARTCLKDIV = div; }
