// SPI0 and SPI1: 1- to 16-bit frames, master or slave. As master the SPI clock is the system
// clock divided by DIV + 1; the control bits of each frame (slave select, end of transfer,
// length) travel with its data in TXDATCTL.
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"
#include "sysctl_8xx.h"

struct LPC_SPI_T {
  volatile uint32_t CFG;       // 0x00
  volatile uint32_t DLY;       // 0x04
  volatile uint32_t STAT;      // 0x08
  volatile uint32_t INTENSET;  // 0x0C
  volatile uint32_t INTENCLR;  // 0x10
  volatile const uint32_t RXDAT;  // 0x14
  volatile uint32_t TXDATCTL;  // 0x18 data and control of the next frame
  volatile uint32_t TXDAT;     // 0x1C data of the next frame, control from TXCTL
  volatile uint32_t TXCTL;     // 0x20
  volatile uint32_t DIV;       // 0x24
  volatile const uint32_t INTSTAT;  // 0x28
};
static_assert(offsetof(LPC_SPI_T, INTSTAT) == 0x28);

#define LPC_SPI0 (lpcBlock<LPC_SPI_T>(LPC_SPI0_BASE))
#define LPC_SPI1 (lpcBlock<LPC_SPI_T>(LPC_SPI1_BASE))

// CFG bits.
constexpr uint32_t SPI_CFG_SPI_EN = 1u << 0;
constexpr uint32_t SPI_CFG_MASTER_EN = 1u << 2;
constexpr uint32_t SPI_CFG_LSB_FIRST_EN = 1u << 3;
constexpr uint32_t SPI_CFG_CPHA_SECOND = 1u << 4;
constexpr uint32_t SPI_CFG_CPOL_HI = 1u << 5;
constexpr uint32_t SPI_CFG_LBM_EN = 1u << 7;
constexpr uint32_t SPI_CFG_SPOL_HI = 1u << 8;

// Configuration words for Chip_SPI_ConfigureSPI, ORed together.
constexpr uint32_t SPI_MODE_MASTER = SPI_CFG_MASTER_EN;
constexpr uint32_t SPI_MODE_SLAVE = 0;
constexpr uint32_t SPI_DATA_MSB_FIRST = 0;
constexpr uint32_t SPI_DATA_LSB_FIRST = SPI_CFG_LSB_FIRST_EN;
constexpr uint32_t SPI_CLOCK_CPHA0_CPOL0 = 0;  // mode 0: idle low, data taken on the first edge
constexpr uint32_t SPI_CLOCK_CPHA1_CPOL0 = SPI_CFG_CPHA_SECOND;
constexpr uint32_t SPI_CLOCK_CPHA0_CPOL1 = SPI_CFG_CPOL_HI;
constexpr uint32_t SPI_CLOCK_CPHA1_CPOL1 = SPI_CFG_CPOL_HI | SPI_CFG_CPHA_SECOND;
constexpr uint32_t SPI_CLOCK_MODE0 = SPI_CLOCK_CPHA0_CPOL0;
constexpr uint32_t SPI_CLOCK_MODE1 = SPI_CLOCK_CPHA1_CPOL0;
constexpr uint32_t SPI_CLOCK_MODE2 = SPI_CLOCK_CPHA0_CPOL1;
constexpr uint32_t SPI_CLOCK_MODE3 = SPI_CLOCK_CPHA1_CPOL1;
constexpr uint32_t SPI_SSEL_ACTIVE_LO = 0;
constexpr uint32_t SPI_SSEL_ACTIVE_HI = SPI_CFG_SPOL_HI;

// STAT bits; the flags marked W1C are cleared by writing 1.
constexpr uint32_t SPI_STAT_RXRDY = 1u << 0;
constexpr uint32_t SPI_STAT_TXRDY = 1u << 1;
constexpr uint32_t SPI_STAT_RXOV = 1u << 2;         // W1C
constexpr uint32_t SPI_STAT_TXUR = 1u << 3;         // W1C
constexpr uint32_t SPI_STAT_SSA = 1u << 4;          // W1C
constexpr uint32_t SPI_STAT_SSD = 1u << 5;          // W1C
constexpr uint32_t SPI_STAT_STALLED = 1u << 6;
constexpr uint32_t SPI_STAT_ENDTRANSFER = 1u << 7;  // write 1 to end the transfer
constexpr uint32_t SPI_STAT_MSTIDLE = 1u << 8;

// TXDATCTL / TXCTL control bits.
constexpr uint32_t SPI_TXCTL_DEASSERT_SSEL = 1u << 16;  // SSEL0 not asserted for this frame
constexpr uint32_t SPI_TXCTL_EOT = 1u << 20;  // slave select released after this frame
constexpr uint32_t SPI_TXCTL_EOF = 1u << 21;
constexpr uint32_t SPI_TXCTL_RXIGNORE = 1u << 22;  // received data is not stored
constexpr uint32_t SPI_TXCTL_FLEN(uint32_t bits) { return (bits - 1) << 24; }

// A blocking transfer: Length frames of DataSize bits (1..16) from pTx. TxCnt counts the frames
// sent.
struct SPI_DATA_SETUP_T {
  const uint16_t* pTx;
  uint16_t TxCnt;
  uint16_t Length;
  uint8_t DataSize;
};

/// Clocks the SPI and resets it.
static inline void Chip_SPI_Init(LPC_SPI_T* pSPI) {
  const bool spi0 = pSPI == LPC_SPI0;
  Chip_Clock_EnablePeriphClock(spi0 ? SYSCTL_CLOCK_SPI0 : SYSCTL_CLOCK_SPI1);
  Chip_SYSCTL_PeriphReset(spi0 ? RESET_SPI0 : RESET_SPI1);
}
/// Sets mode, bit order, clock mode and slave-select polarity (SPI_ words ORed) with the SPI
/// disabled, and releases every slave select.
static inline void Chip_SPI_ConfigureSPI(LPC_SPI_T* pSPI, uint32_t config) {
  pSPI->CFG = config;
  pSPI->TXCTL = SPI_TXCTL_DEASSERT_SSEL;
}
/// Enables the SPI.
static inline void Chip_SPI_Enable(LPC_SPI_T* pSPI) { pSPI->CFG = pSPI->CFG | SPI_CFG_SPI_EN; }
/// Disables the SPI.
static inline void Chip_SPI_Disable(LPC_SPI_T* pSPI) { pSPI->CFG = pSPI->CFG & ~SPI_CFG_SPI_EN; }
/// Sets the master's clock divider: SPI clock = system clock / (div + 1).
static inline void Chip_SPI_SetClockDiv(LPC_SPI_T* pSPI, uint32_t div) { pSPI->DIV = div; }
/// The status flags (SPI_STAT_ bits).
static inline uint32_t Chip_SPI_GetStatus(LPC_SPI_T* pSPI) { return pSPI->STAT; }
/// Clears the W1C status flags in `mask`.
static inline void Chip_SPI_ClearStatus(LPC_SPI_T* pSPI, uint32_t mask) { pSPI->STAT = mask; }

// Sends the frames of `setup` as one transfer with slave select 0 asserted, released after the
// last frame, ignoring what comes back; returns when the master is idle again. Returns the number
// of frames sent (also left in TxCnt).
uint32_t Chip_SPI_WriteFrames_Blocking(LPC_SPI_T* pSPI, SPI_DATA_SETUP_T* setup);
