// I2C controller: master, slave and monitor functions in one block, interrupt I2C_IRQn.
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

struct LPC_I2C_T {
  volatile uint32_t CFG;       // 0x00 MSTEN 0, SLVEN 1, MONEN 2, TIMEOUTEN 3, MONCLKSTR 4
  volatile uint32_t STAT;      // 0x04
  volatile uint32_t INTENSET;  // 0x08
  volatile uint32_t INTENCLR;  // 0x0C
  volatile uint32_t TIMEOUT;   // 0x10
  volatile uint32_t CLKDIV;    // 0x14
  volatile const uint32_t INTSTAT;  // 0x18
  uint32_t RESERVED0;
  volatile uint32_t MSTCTL;   // 0x20 MSTCONTINUE 0, MSTSTART 1, MSTSTOP 2
  volatile uint32_t MSTTIME;  // 0x24
  volatile uint32_t MSTDAT;   // 0x28
  uint32_t RESERVED1[5];
  volatile uint32_t SLVCTL;    // 0x40 SLVCONTINUE 0, SLVNACK 1
  volatile uint32_t SLVDAT;    // 0x44
  volatile uint32_t SLVADR[4];  // 0x48 address in bits 7:1, SADISABLE bit 0
  volatile uint32_t SLVQUAL0;  // 0x58
  uint32_t RESERVED2[9];
  volatile const uint32_t MONRXDAT;  // 0x80
};
static_assert(offsetof(LPC_I2C_T, MSTCTL) == 0x20);
static_assert(offsetof(LPC_I2C_T, SLVCTL) == 0x40);
static_assert(offsetof(LPC_I2C_T, SLVQUAL0) == 0x58);
static_assert(offsetof(LPC_I2C_T, MONRXDAT) == 0x80);

#define LPC_I2C (lpcBlock<LPC_I2C_T>(LPC_I2C0_BASE))

constexpr uint32_t I2C_CFG_MSTEN = 1u << 0;
constexpr uint32_t I2C_CFG_SLVEN = 1u << 1;
constexpr uint32_t I2C_CFG_MONEN = 1u << 2;
constexpr uint32_t I2C_CFG_TIMEOUTEN = 1u << 3;
constexpr uint32_t I2C_CFG_MONCLKSTR = 1u << 4;

constexpr uint32_t I2C_STAT_MSTPENDING = 1u << 0;
constexpr uint32_t I2C_STAT_MSTSTATE_SHIFT = 1;  // 3 bits: 0 idle, 1 rx, 2 tx, 3 NACK addr, 4 NACK data
constexpr uint32_t I2C_STAT_MSTSTATE_MASK = 7u << 1;
constexpr uint32_t I2C_STAT_MSTARBLOSS = 1u << 4;
constexpr uint32_t I2C_STAT_MSTSTSTPERR = 1u << 6;
constexpr uint32_t I2C_STAT_SLVPENDING = 1u << 8;
constexpr uint32_t I2C_STAT_SLVSTATE_SHIFT = 9;  // 2 bits: 0 address, 1 receive, 2 transmit
constexpr uint32_t I2C_STAT_SLVSTATE_MASK = 3u << 9;
constexpr uint32_t I2C_STAT_SLVNOTSTR = 1u << 11;
constexpr uint32_t I2C_STAT_SLVIDX_SHIFT = 12;
constexpr uint32_t I2C_STAT_SLVIDX_MASK = 3u << 12;
constexpr uint32_t I2C_STAT_SLVSEL = 1u << 14;
constexpr uint32_t I2C_STAT_SLVDESEL = 1u << 15;
constexpr uint32_t I2C_STAT_MONRDY = 1u << 16;
constexpr uint32_t I2C_STAT_MONOV = 1u << 17;
constexpr uint32_t I2C_STAT_MONACTIVE = 1u << 18;
constexpr uint32_t I2C_STAT_MONIDLE = 1u << 19;
constexpr uint32_t I2C_STAT_EVENTTIMEOUT = 1u << 24;
constexpr uint32_t I2C_STAT_SCLTIMEOUT = 1u << 25;

constexpr uint32_t I2C_MSTCTL_MSTCONTINUE = 1u << 0;
constexpr uint32_t I2C_MSTCTL_MSTSTART = 1u << 1;
constexpr uint32_t I2C_MSTCTL_MSTSTOP = 1u << 2;
constexpr uint32_t I2C_SLVCTL_SLVCONTINUE = 1u << 0;
constexpr uint32_t I2C_SLVCTL_SLVNACK = 1u << 1;
constexpr uint32_t I2C_SLVADR_SADISABLE = 1u << 0;

// MSTSTATE and SLVSTATE values (the fields shifted down).
constexpr uint32_t I2C_STAT_MSTCODE_IDLE = 0;
constexpr uint32_t I2C_STAT_MSTCODE_RXREADY = 1;
constexpr uint32_t I2C_STAT_MSTCODE_TXREADY = 2;
constexpr uint32_t I2C_STAT_MSTCODE_NACKADR = 3;
constexpr uint32_t I2C_STAT_MSTCODE_NACKDAT = 4;
constexpr uint32_t I2C_STAT_SLVCODE_ADDR = 0;
constexpr uint32_t I2C_STAT_SLVCODE_RX = 1;
constexpr uint32_t I2C_STAT_SLVCODE_TX = 2;

// The interrupt enable and status bits share STAT's positions.
constexpr uint32_t I2C_INTENSET_MSTPENDING = I2C_STAT_MSTPENDING;
constexpr uint32_t I2C_INTENSET_SLVPENDING = I2C_STAT_SLVPENDING;
constexpr uint32_t I2C_INTENSET_SLVDESEL = I2C_STAT_SLVDESEL;
// The status bits that are flags (write 1 to clear).
constexpr uint32_t I2C_STAT_FLAGS = I2C_STAT_MSTARBLOSS | I2C_STAT_MSTSTSTPERR | I2C_STAT_SLVDESEL |
                                    I2C_STAT_MONOV | I2C_STAT_MONIDLE | I2C_STAT_EVENTTIMEOUT |
                                    I2C_STAT_SCLTIMEOUT;
// The defined bits of CFG, INTSTAT and the interrupt enables.
constexpr uint32_t I2C_CFG_MASK = 0x1F;
constexpr uint32_t I2C_INTSTAT_MASK = 0x030B8951;

// CLKDIV: the I2C function clock is the system clock divided by DIVVAL + 1 (16 bits).
constexpr uint32_t I2C_CLKDIV_MASK = 0xFFFF;
// MSTTIME: SCL low for MSTSCLLOW + 2 and high for MSTSCLHIGH + 2 function clocks (2 to 9 each).
constexpr uint32_t I2C_MSTTIME_MSTSCLLOW_SHIFT = 0;
constexpr uint32_t I2C_MSTTIME_MSTSCLHIGH_SHIFT = 4;
// TIMEOUT: TOMIN in bits 3:0, TO in 15:4; the time-out is (TO + 1) * 16 function clocks.
constexpr uint32_t I2C_TIMEOUT_TO_SHIFT = 4;
constexpr uint32_t I2C_TIMEOUT_TOMIN_MASK = 0xF;

/// The slave's state: one of I2C_STAT_SLVCODE_.
static inline uint32_t Chip_I2CS_GetSlaveState(LPC_I2C_T* pI2C) {
  return (pI2C->STAT & I2C_STAT_SLVSTATE_MASK) >> I2C_STAT_SLVSTATE_SHIFT;
}
/// Turns the slave function off (CFG.SLVEN = 0): a transfer it holds lets go of SCL and SDA,
/// and its addresses are no longer answered.
static inline void Chip_I2CS_Disable(LPC_I2C_T* pI2C) { pI2C->CFG = pI2C->CFG & (I2C_CFG_MASK & ~I2C_CFG_SLVEN); }
/// The master's state: one of I2C_STAT_MSTCODE_.
static inline uint32_t Chip_I2CM_GetMasterState(LPC_I2C_T* pI2C) {
  return (pI2C->STAT & I2C_STAT_MSTSTATE_MASK) >> I2C_STAT_MSTSTATE_SHIFT;
}

// Clocks the I2C block and takes it through reset.
void Chip_I2C_Init(LPC_I2C_T* pI2C);

// The slave's transfer callbacks, called by Chip_I2CS_XferHandler.
struct I2CS_XFER_T {
  // Address matched (START or repeated START, either direction): the 7-bit address.
  void (*slaveStart)(uint8_t addr);
  // The master reads: the byte to send goes to *data; non-zero = NACK.
  uint8_t (*slaveSend)(uint8_t* data);
  // The master wrote `data`: 0 = acknowledge, non-zero = NACK.
  uint8_t (*slaveRecv)(uint8_t data);
  // The slave was deselected (STOP, or the transaction left it).
  void (*slaveDone)();
};

// Serves one pending slave event: a deselect, an address, a byte received or a byte wanted.
void Chip_I2CS_XferHandler(LPC_I2C_T* pI2C, const I2CS_XFER_T* xfers);
