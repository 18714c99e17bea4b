// Single bytes of a serial EEPROM with a two-byte word address (24xx type, address byte 0xA0)
// on the I2C master. No error path of its own: a failed transfer goes to the I2C master's
// handler, and without one the image stops there.
#pragma once
#include <cstdint>

// Writes `data` at `adrs`, then waits out the device's 5 ms write cycle, during which it would
// not answer; the next access may follow at once.
void m24Write(uint16_t adrs, uint8_t data);
// The byte at `adrs`: the word address in a write with its own STOP, then a one-byte read.
uint8_t m24Read(uint16_t adrs);
