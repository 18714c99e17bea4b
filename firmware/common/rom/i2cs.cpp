// I2C slave on the boot ROM's driver, deferred re-arm form.
#include "i2cs.h"

#define ROM_I2CS_DEFERRED 1
#include "romi2cs_impl.h"

extern "C" void i2csRxCb(uint32_t err, uint32_t n) {
  i2csRxErr = int(err);
  if (i2csRxUsr) i2csRxUsr();
}

extern "C" void i2csTxCb(uint32_t err, uint32_t n) {
  i2csTxErr = int(err);
  if (i2csTxUsr) i2csTxUsr();
}

// The ROM driver serves one event per call and its callbacks only mark the direction; arming
// it here, after the call, keeps the driver out of its own callback.
extern "C" void I2C_IRQHandler() {
  rom()->i2c_isr_handler(i2csHandle);
  if (i2csRxErr != -1) i2csRx();
  if (i2csTxErr != -1) i2csTx();
}
