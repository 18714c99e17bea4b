// I2C slave on the boot ROM's driver, in the re-arming form the image is built with
// (ROMI2CS_DEFERRED or not): the records, the set-up, the arming and the error path are the
// same in both; only the completion callbacks and the interrupt handler differ.
#include "romi2cs.h"

I2C_HANDLE_T* i2csHandle;
uint32_t i2cMem[32];
uint8_t i2csRxBuf[I2CS_BUF_SIZE];
uint8_t i2csTxBuf[I2CS_BUF_SIZE];
I2C_PARAM_T i2csRxPar, i2csTxPar;
I2C_RESULT_T i2csRxRes, i2csTxRes;
void (*i2csError)();
void (*i2csRxUsr)();
void (*i2csTxUsr)();
#ifdef ROMI2CS_DEFERRED
volatile int i2csRxErr, i2csTxErr;
#endif

namespace {

const I2CD_API_T* rom() { return LPC_ROM_API->pI2CD; }

// With no error callback the node stops here; the I2C interrupt it may be in is never left,
// so the controller holds the bus's clock at the next byte and the node answers no more.
void error() {
  if (i2csError) {
    i2csError();
  } else {
    for (;;) {
    }
  }
}

}  // namespace

void i2csSetupErr(void (*pFunc)()) { i2csError = pFunc; }
void i2csSetupRx(void (*pFunc)()) { i2csRxUsr = pFunc; }
void i2csSetupTx(void (*pFunc)()) { i2csTxUsr = pFunc; }

void i2csRx() {
#ifdef ROMI2CS_DEFERRED
  i2csRxErr = -1;
#endif
  if (rom()->i2c_slave_receive_intr(i2csHandle, &i2csRxPar, &i2csRxRes) != LPC_OK) error();
}

void i2csTx() {
#ifdef ROMI2CS_DEFERRED
  i2csTxErr = -1;
#endif
  if (rom()->i2c_slave_transmit_intr(i2csHandle, &i2csTxPar, &i2csTxRes) != LPC_OK) error();
}

void i2csSetup(uint32_t addr, uint32_t rxn, uint32_t txn) {
  // The address byte of a read goes to byte 0 of the receive buffer, like that of a write.
  i2csRxPar.num_bytes_rec = rxn;
  i2csRxPar.buffer_ptr_rec = i2csRxBuf;
  i2csRxPar.func_pt = i2csRxCb;
  i2csTxPar.num_bytes_send = txn;
  i2csTxPar.num_bytes_rec = 1;
  i2csTxPar.buffer_ptr_send = i2csTxBuf;
  i2csTxPar.buffer_ptr_rec = i2csRxBuf;
  i2csTxPar.func_pt = i2csTxCb;

  Chip_I2C_Init(LPC_I2C);
  i2csHandle = rom()->i2c_setup(LPC_I2C0_BASE, i2cMem);
  if (!i2csHandle) {
    // Without a handle no further ROM call is possible: the slave stays unarmed.
    error();
    return;
  }
  if (rom()->i2c_set_slave_addr(i2csHandle, addr, 0xFF) != LPC_OK) error();
  NVIC_EnableIRQ(I2C_IRQn);
  i2csRx();
  i2csTx();
}

#ifdef ROMI2CS_DEFERRED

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

#else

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

#endif
