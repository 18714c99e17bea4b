// ADXL345 accelerometer on the I2C master: full resolution at +-16 g (about 4 mg a count) in
// measuring mode, the three axes read in one burst so that they come from the same sample.
// The driver has no error path of its own: a failed transfer goes to the I2C master's handler,
// and an image without one stops at the first transfer to a missing sensor.
#pragma once
#include <cstdint>

// The address byte with the ALT ADDRESS pin high (7-bit address 0x1D).
#define ACL_ADRS (0x1d << 1)

// Register numbers.
#define ACL_RES_DEVID 0x00
#define ACL_RES_THRESH_TAP 0x1D
#define ACL_RES_OFSX 0x1E
#define ACL_RES_OFSY 0x1F
#define ACL_RES_OFSZ 0x20
#define ACL_RES_DUR 0x21
#define ACL_RES_Latent 0x22
#define ACL_RES_Window 0x23
#define ACL_RES_THRESH_ACT 0x24
#define ACL_RES_THRESH_INACT 0x25
#define ACL_RES_MRT_INACT 0x26
#define ACL_RES_ACT_INACT_CTL 0x27
#define ACL_RES_THRESH_FF 0x28
#define ACL_RES_MRT_FF 0x29
#define ACL_RES_TAP_AXES 0x2A
#define ACL_RES_ACT_TAP_STATUS 0x2B
#define ACL_RES_BW_RATE 0x2C
#define ACL_RES_POWER_CTL 0x2D
#define ACL_RES_INT_ENABLE 0x2E
#define ACL_RES_INT_MAP 0x2F
#define ACL_RES_INT_SOURCE 0x30
#define ACL_RES_DATA_FORMAT 0x31
#define ACL_RES_DATAX0 0x32
#define ACL_RES_DATAX1 0x33
#define ACL_RES_DATAY0 0x34
#define ACL_RES_DATAY1 0x35
#define ACL_RES_DATAZ0 0x36
#define ACL_RES_DATAZ1 0x37
#define ACL_RES_FIFO_CTL 0x38
#define ACL_RES_FIFO_STATUS 0x39

// One write: the address byte, `reg`, `data`.
void aclWrite(uint8_t reg, uint8_t data);
// The register `reg`: a write of its number, then a read of one byte, each with its own STOP.
uint8_t aclRead(uint8_t reg);
// Full resolution at +-16 g, then measuring mode. After i2cmSetup.
void aclSetup();
// The three axes, signed counts, from one 6-byte burst starting at DATAX0 (low byte first).
void aclReadAxis(int16_t* x, int16_t* y, int16_t* z);
