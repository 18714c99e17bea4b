// I2C slave on the boot ROM's driver, immediate re-arm form.
#include "romi2cs.h"

#define ROM_I2CS_DEFERRED 0
#include "romi2cs_impl.h"

extern "C" void i2csRxCb(uint32_t err, uint32_t n) {
  i2csRx();
  if (err) error();
  if (i2csRxUsr) i2csRxUsr();
}

extern "C" void i2csTxCb(uint32_t err, uint32_t n) {
  i2csTx();
  if (err) error();
  if (i2csTxUsr) i2csTxUsr();
}

extern "C" void I2C_IRQHandler() { rom()->i2c_isr_handler(i2csHandle); }
