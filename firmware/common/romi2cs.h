// I2C slave on the boot ROM's driver: a write by the master lands in i2csRxBuf (byte 0 the
// address byte, data from byte 1, rxn bytes in all), a read is served from the first txn bytes
// of i2csTxBuf. After every finished transfer the slave arms that direction again; when, is
// chosen when the image is built:
//
//   immediate (the default)   the ROM driver's completion callback arms its direction at once,
//                             then takes a transfer error to the error callback, then calls
//                             the receive or transmit callback
//   deferred                  (ROMI2CS_DEFERRED defined for the image) the completion callback
//                             only marks its direction in i2csRxErr / i2csTxErr, and
//                             I2C_IRQHandler arms it once the ROM's interrupt routine has
//                             returned; transfer errors are kept there until that re-arm and
//                             reported to nobody
//
// i2csSetup takes the address as the ROM driver holds it, the address byte: the 7-bit bus
// address shifted left by one, bit 0 clear (0x48 is bus address 0x24). The images keep their
// 7-bit address in I2C_ADDR, as the register-form nodes do, and pass I2C_ADDR << 1.
#pragma once
#include <cstdint>

#include "chip.h"
#include "romi2c_8xx.h"

constexpr unsigned I2CS_BUF_SIZE = 16;

extern I2C_HANDLE_T* i2csHandle;
extern uint32_t i2cMem[32];
extern uint8_t i2csRxBuf[I2CS_BUF_SIZE];
extern uint8_t i2csTxBuf[I2CS_BUF_SIZE];
extern I2C_PARAM_T i2csRxPar, i2csTxPar;
extern I2C_RESULT_T i2csRxRes, i2csTxRes;
extern void (*i2csError)();
extern void (*i2csRxUsr)();
extern void (*i2csTxUsr)();
#ifdef ROMI2CS_DEFERRED
// -1 while armed; the finished transfer's error code (0 = good) until the re-arm.
extern volatile int i2csRxErr, i2csTxErr;
#endif

// The error, receive and transmit callbacks; install them before i2csSetup. They run in the
// I2C interrupt (the error callback also in i2csSetup). With no error callback an error stops
// the node in an endless loop.
void i2csSetupErr(void (*pFunc)());
void i2csSetupRx(void (*pFunc)());
void i2csSetupTx(void (*pFunc)());
// addr: the address byte; rxn: bytes of a write, the address byte included; txn: bytes served
// on a read. Both at most 16. The pins are assigned before.
void i2csSetup(uint32_t addr, uint32_t rxn, uint32_t txn);
// Arm receive, arm transmit (the module calls them itself).
void i2csRx();
void i2csTx();

extern "C" {
// Completion callbacks given to the ROM driver.
void i2csRxCb(uint32_t err, uint32_t n);
void i2csTxCb(uint32_t err, uint32_t n);
void I2C_IRQHandler();
}
