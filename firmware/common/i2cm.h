// Blocking I2C master on the boot ROM's polled master entries, at 100 kHz. Byte 0 of a
// transfer buffer is the slave's address byte (7-bit address << 1, bit 0 clear) and the count
// includes it: a write of k bytes takes k + 1, a read of k bytes takes k + 1 and leaves them in
// bytes 1 to k, byte 0 unchanged. Every transfer ends with a STOP. A failure goes to the error
// handler (address byte, ROM error code); with none installed the image stops in an endless
// loop.
#pragma once
#include <cstdint>

#include "chip.h"
#include "romi2c_8xx.h"

extern I2C_HANDLE_T* i2cmHandle;
extern uint32_t i2cmMem[32];
extern void (*i2cmError)(uint8_t addr, ErrorCode_t code);

// Installs the error handler; before i2cmSetup for set-up failures to reach it.
void i2cmSetupErr(void (*handler)(uint8_t addr, ErrorCode_t code));
// The I2C block as master at 100 kHz. After SystemCoreClockUpdate() and the pin assignment.
void i2cmSetup();
// START, buf[0..count-1], STOP.
void i2cmTx(uint8_t* buf, uint8_t count);
// START, the address buf[0] for reading, count - 1 bytes into buf[1..], STOP.
void i2cmRx(uint8_t* buf, uint8_t count);
