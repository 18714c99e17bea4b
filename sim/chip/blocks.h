// The LPC810's peripheral blocks, one table: each block's name, base address, clock gate
// (SYSAHBCLKCTRL bit), reset line (PRESETCTRL bit) and interrupt (NVIC input), and the model that
// answers for it. The chip builds its memory map, its resets and its interrupt routing from the
// table; the models take their row, and the tests name the same bits.
//
// A new peripheral is its model (a class on Peripheral, one file), its test, and one row in
// blocks.cpp. If it needs other blocks or the pins it takes them in connect(), which the chip
// calls once every block exists.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

namespace lpcsim {

class ChipContext;
class Peripheral;

// SYSAHBCLKCTRL bits: the clock of each block (1 = on).
namespace gate {
constexpr int SYS = 0, ROM = 1, RAM = 2, FLASHREG = 3, FLASH = 4, I2C = 5, GPIO = 6, SWM = 7, SCT = 8,
              WKT = 9, MRT = 10, SPI0 = 11, SPI1 = 12, CRC = 13, UART0 = 14, UART1 = 15, UART2 = 16,
              WWDT = 17, IOCON = 18, ACMP = 19;
}  // namespace gate

// PRESETCTRL bits: the reset line of each block (0 = held in reset).
namespace rst {
constexpr int SPI0 = 0, SPI1 = 1, UARTFRG = 2, UART0 = 3, UART1 = 4, UART2 = 5, I2C = 6, MRT = 7, SCT = 8,
              WKT = 9, GPIO = 10, FLASH = 11, ACMP = 12;
}  // namespace rst

// Device interrupt numbers (NVIC inputs).
namespace irq {
constexpr unsigned SPI0 = 0, SPI1 = 1, UART0 = 3, UART1 = 4, UART2 = 5, I2C = 8, SCT = 9, MRT = 10, CMP = 11,
                   WDT = 12, BOD = 13, FLASH = 14, WKT = 15;
constexpr unsigned PININT0 = 24;  // .. 31 for PININT7
constexpr unsigned kLines = 32;
}  // namespace irq

constexpr int kNone = -1;  // a block without a clock gate, reset line or interrupt

struct BlockRow {
  const char* name;
  uint32_t base;
  int gate;   // SYSAHBCLKCTRL bit, or kNone
  int reset;  // PRESETCTRL bit, or kNone
  int irq;    // first NVIC input, or kNone
  std::unique_ptr<Peripheral> (*make)(ChipContext& chip, const BlockRow& row);
};

// Every block, in the order the chip builds, connects and resets them.
std::span<const BlockRow> blockTable();
// The row named `name`, or null.
const BlockRow* findBlock(const char* name);

}  // namespace lpcsim
