// I2C slave register window on the controller's slave registers, through the chip layer's
// slave event handler.
#include "i2cs.h"

uint8_t i2csRxBuf[I2CS_BUF_SIZE];
uint8_t i2csTxBuf[I2CS_BUF_SIZE];
uint8_t i2csRxCount;
uint8_t i2csTxCount;
uint8_t i2csRxLimit;
uint8_t i2csTxLimit;
void (*i2csCallback)(uint8_t rxn, uint8_t txn);

namespace {

void slaveStart(uint8_t adrs) {
  (void)adrs;
  i2csRxCount = 0;
  i2csTxCount = 0;
}

// Counts saturate: a master may clock any number of bytes, and a count that wrapped round
// would start storing again from byte 0.
uint8_t slaveRecv(uint8_t data) {
  const uint8_t n = i2csRxCount;
  if (n < I2CS_BUF_SIZE) i2csRxBuf[n] = data;
  if (n < 0xFF) i2csRxCount = n + 1;
  return n + 1u > i2csRxLimit ? 0xFF : 0;
}

// The master acknowledges what it reads, so the byte goes out whatever the result; past the
// buffer's end it is 0x00.
uint8_t slaveSend(uint8_t* data) {
  const uint8_t n = i2csTxCount;
  *data = n < I2CS_BUF_SIZE ? i2csTxBuf[n] : 0;
  if (n < 0xFF) i2csTxCount = n + 1;
  return n + 1u > i2csTxLimit ? 0xFF : 0;
}

void slaveDone() {
  if (i2csCallback) i2csCallback(i2csRxCount, i2csTxCount);
}

}  // namespace

const I2CS_XFER_T i2csCallBacks = {slaveStart, slaveSend, slaveRecv, slaveDone};

void i2csSetupCallback(void (*pFunc)(uint8_t rxn, uint8_t txn)) { i2csCallback = pFunc; }

void i2csSetup(uint8_t addr, uint8_t rxn, uint8_t txn) {
  i2csRxLimit = rxn;
  i2csTxLimit = txn;
  Chip_I2C_Init(LPC_I2C);
  // Address 0 only, no qualifier: the 7-bit address in bits 7:1; then enabled (SADISABLE
  // clear).
  LPC_I2C->SLVADR[0] = uint32_t(addr) << 1;
  LPC_I2C->SLVADR[0] = LPC_I2C->SLVADR[0] & ~I2C_SLVADR_SADISABLE;
  LPC_I2C->STAT = I2C_STAT_SLVDESEL;
  LPC_I2C->INTENSET = I2C_INTENSET_SLVPENDING | I2C_INTENSET_SLVDESEL;
  LPC_I2C->CFG = (LPC_I2C->CFG & (I2C_CFG_MASK & ~I2C_CFG_SLVEN)) | I2C_CFG_SLVEN;
  NVIC_EnableIRQ(I2C_IRQn);
}

extern "C" void I2C_IRQHandler() {
  while (LPC_I2C->INTSTAT & I2C_INTSTAT_MASK & (I2C_STAT_SLVPENDING | I2C_STAT_SLVDESEL)) {
    Chip_I2CS_XferHandler(LPC_I2C, &i2csCallBacks);
  }
}
