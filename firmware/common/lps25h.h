// LPS25H pressure sensor on the I2C master (address byte 0xBA), in one-shot mode: each
// measurement is started, polled until both results are ready and read out in one burst
// (bit 7 of the register address makes the sensor advance it after each byte).
#pragma once
#include <cstdint>

#define LPS_ADRS 0xBA  // 7-bit address 0x5D (SA0 high), as the address byte

// One write: register `reg` gets `data`.
void lpsWrite(uint8_t reg, uint8_t data);
// Register `reg`, as two transfers: the register number written, then one byte read.
uint8_t lpsRead(uint8_t reg);
// Powers the sensor up with output data rate 0 (one-shot). Once, after i2cmSetup.
void lpsSetup();
// Runs one measurement: pressure in hPa at *atm, temperature in degrees Celsius at *tmp. Polls
// without limit: a sensor that never reports both results keeps it waiting.
void lpsMeasure(float* atm, float* tmp);
