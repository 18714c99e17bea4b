// I2C controller: block set-up and the slave's event handler.
#include "chip.h"

void Chip_I2C_Init(LPC_I2C_T* pI2C) {
  (void)pI2C;  // one I2C block on this chip
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_I2C);
  Chip_SYSCTL_PeriphReset(RESET_I2C);
}

void Chip_I2CS_XferHandler(LPC_I2C_T* pI2C, const I2CS_XFER_T* xfers) {
  const uint32_t stat = pI2C->STAT;
  // A deselect comes first: a STOP and a new address may both be pending, and the transaction
  // that ended must be closed before the next one starts.
  if (stat & I2C_STAT_SLVDESEL) {
    pI2C->STAT = I2C_STAT_SLVDESEL;
    xfers->slaveDone();
    return;
  }
  if (!(stat & I2C_STAT_SLVPENDING)) return;
  // The controller holds SCL low until SLVCTL is written, so each branch ends with it.
  switch ((stat & I2C_STAT_SLVSTATE_MASK) >> I2C_STAT_SLVSTATE_SHIFT) {
    case I2C_STAT_SLVCODE_ADDR:
      xfers->slaveStart(uint8_t(pI2C->SLVDAT >> 1) & 0x7F);
      pI2C->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
      break;
    case I2C_STAT_SLVCODE_RX: {
      const uint8_t data = uint8_t(pI2C->SLVDAT);
      pI2C->SLVCTL = xfers->slaveRecv(data) ? I2C_SLVCTL_SLVNACK : I2C_SLVCTL_SLVCONTINUE;
      break;
    }
    case I2C_STAT_SLVCODE_TX: {
      uint8_t data = 0;
      const uint8_t nack = xfers->slaveSend(&data);
      pI2C->SLVDAT = data;
      pI2C->SLVCTL = nack ? I2C_SLVCTL_SLVNACK : I2C_SLVCTL_SLVCONTINUE;
      break;
    }
    default:  // reserved state: let the transfer go on
      pI2C->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
      break;
  }
}
