// AM2321 humidity and temperature sensor on the I2C master (address byte 0xB8). The sensor
// sleeps between measurements and does not acknowledge the address that wakes it, so the image
// must install an I2C error handler that returns for ERR_I2C_NAK at 0xB8.
//
// A measurement: the wake-up (address alone), 1 ms, the read command (function 0x03, first
// register 0, 4 registers), 1.5 ms for the conversion, then the 8-byte reply (function, count,
// humidity, temperature, CRC-16/MODBUS low byte first). Takes about 2.5 ms plus bus time.
#pragma once
#include <cstdint>

#define AOS_ADRS 0xB8  // 7-bit address 0x5C, as the address byte

// Humidity in tenths of a percent and temperature in tenths of a degree Celsius (the sensor
// sends it as sign and magnitude). 0 when the reply's CRC matched; -1 on a mismatch, leaving
// *hum and *tmp as they were.
int aosMeasure(int* hum, int* tmp);
