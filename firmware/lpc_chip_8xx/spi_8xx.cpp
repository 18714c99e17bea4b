// SPI master: blocking transmit.
#include "chip.h"

uint32_t Chip_SPI_WriteFrames_Blocking(LPC_SPI_T* pSPI, SPI_DATA_SETUP_T* setup) {
  // Slave select 0 asserted (TXSSEL0_N = 0) on every frame; received frames are dropped.
  const uint32_t ctl = SPI_TXCTL_FLEN(setup->DataSize) | SPI_TXCTL_RXIGNORE;
  setup->TxCnt = 0;
  while (setup->TxCnt < setup->Length) {
    while (!(pSPI->STAT & SPI_STAT_TXRDY)) {
    }
    const uint32_t data = setup->pTx[setup->TxCnt++];
    // End of transfer with the last frame: the master releases slave select after it.
    pSPI->TXDATCTL = ctl | (setup->TxCnt == setup->Length ? SPI_TXCTL_EOT : 0) | data;
  }
  while (!(pSPI->STAT & SPI_STAT_MSTIDLE)) {
  }
  return setup->TxCnt;
}
