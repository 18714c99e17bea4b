/*
 * Holds the constant table that pairs each block's address, clock, reset and interrupt numbers
 * with a function that constructs its model. A caller walks the rows or looks one up by name, then
 * calls the row's function pointer with the chip and that same row. The table has static storage,
 * so row references and pointers stay valid for the whole run.
 */
#include "chip/blocks.h"

#include <cstring>

#include "chip/acmp.h"
#include "chip/flashctrl.h"
#include "chip/gpio.h"
#include "chip/i2c.h"
#include "chip/iocon.h"
#include "chip/mrt.h"
#include "chip/pinint.h"
#include "chip/pmu.h"
#include "chip/sct.h"
#include "chip/spi.h"
#include "chip/swm.h"
#include "chip/syscon.h"
#include "chip/usart.h"
#include "chip/wkt.h"

namespace lpcsim {

namespace {

// One instantiation per model gives every row the same plain function signature; Model must derive
// from Peripheral and be constructible from just the chip and the row.
template <class Model>
std::unique_ptr<Peripheral> make(ChipContext& chip, const BlockRow& row) {
  return std::make_unique<Model>(chip, row);
}

// Spi takes a third constructor argument saying which instance it is, which the two-argument
// template cannot pass.
std::unique_ptr<Peripheral> makeSpi0(ChipContext& chip, const BlockRow& row) {
  return std::make_unique<Spi>(chip, row, Spi::kSpi0);
}

std::unique_ptr<Peripheral> makeUsart0(ChipContext& chip, const BlockRow& row) {
  return std::make_unique<Usart>(chip, row, Usart::kUsart0);
}

// The GPIO port's clock gate and reset line cover the pin interrupts too. IOCON and the switch
// matrix have a clock gate and no reset line; SYSCON and the PMU are always on.
const BlockRow kBlocks[] = {
    // name        base        clock gate      reset line  interrupt
    {"MRT",       0x40004000, gate::MRT,      rst::MRT,   irq::MRT,     make<Mrt>},
    {"WKT",       0x40008000, gate::WKT,      rst::WKT,   irq::WKT,     make<Wkt>},
    {"SWM",       0x4000C000, gate::SWM,      kNone,      kNone,        make<Swm>},
    {"PMU",       0x40020000, kNone,          kNone,      kNone,        make<Pmu>},
    {"FLASHCTRL", 0x40040000, gate::FLASHREG, rst::FLASH, kNone,        make<FlashCtrl>},
    {"IOCON",     0x40044000, gate::IOCON,    kNone,      kNone,        make<Iocon>},
    {"SYSCON",    0x40048000, kNone,          kNone,      kNone,        make<Syscon>},
    {"SPI0",      0x40058000, gate::SPI0,     rst::SPI0,  irq::SPI0,    makeSpi0},
    {"GPIO",      0xA0000000, gate::GPIO,     rst::GPIO,  kNone,        make<Gpio>},
    {"PININT",    0xA0004000, gate::GPIO,     rst::GPIO,  irq::PININT0, make<PinInt>},
    {"SCT",       0x50004000, gate::SCT,      rst::SCT,   irq::SCT,     make<Sct>},
    {"ACMP",      0x40024000, gate::ACMP,     rst::ACMP,  irq::CMP,     make<Acmp>},
    {"USART0",    0x40064000, gate::UART0,    rst::UART0, irq::UART0,   makeUsart0},
    {"I2C",       0x40050000, gate::I2C,      rst::I2C,   irq::I2C,     make<I2c>},
};

}  // namespace

// Rows are not sorted by address: SCT at 0x50004000 follows PININT at 0xA0004000, so a search by
// address cannot bisect.
std::span<const BlockRow> blockTable() { return kBlocks; }

const BlockRow* findBlock(const char* name) {
  // The match is exact and case-sensitive: "USART0" finds the row with gate bit 14, while "UART0"
  // runs off the end and yields null. `name` itself must not be null, since strcmp reads it.
  for (const BlockRow& row : kBlocks)
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

}  // namespace lpcsim
