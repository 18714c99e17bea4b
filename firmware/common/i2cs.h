// I2C slave with a register window, on the controller's slave registers: the master writes up
// to i2csRxLimit bytes into i2csRxBuf and reads i2csTxBuf, whose first i2csTxLimit bytes are the
// window. Bytes written past the window are not acknowledged (but stored up to the sixteenth and
// counted); a read past the window gets the rest of i2csTxBuf (zero unless the node wrote it)
// and 0x00 past its end. At the end of every transaction the completion callback gets the
// numbers of bytes written and read since the last address match.
//
// This slave takes the 7-bit bus address (0x29), and slaveStart reports it so. The masters and
// the ROM-driver slave hold the address byte instead (the 7-bit address shifted left by one,
// 0x52): that form is what their ROM driver calls take and what goes on the wire.
#pragma once
#include <cstdint>

#include "chip.h"

constexpr unsigned I2CS_BUF_SIZE = 16;

extern uint8_t i2csRxBuf[I2CS_BUF_SIZE];
extern uint8_t i2csTxBuf[I2CS_BUF_SIZE];
extern uint8_t i2csRxCount;  // data bytes received since the last address match
extern uint8_t i2csTxCount;  // data bytes loaded for sending since the last address match
extern uint8_t i2csRxLimit;
extern uint8_t i2csTxLimit;
extern void (*i2csCallback)(uint8_t rxn, uint8_t txn);
extern const I2CS_XFER_T i2csCallBacks;

// Installs the completion callback (before i2csSetup); it runs in the I2C interrupt.
void i2csSetupCallback(void (*pFunc)(uint8_t rxn, uint8_t txn));
// Answers on 7-bit address addr with a write window of rxn and a read window of txn bytes.
// The pins are assigned before.
void i2csSetup(uint8_t addr, uint8_t rxn, uint8_t txn);

extern "C" void I2C_IRQHandler();
