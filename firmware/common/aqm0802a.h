// AQM0802A character LCD (8 x 2, ST7032-type controller) on the I2C master. Write-only: every
// command and every character is one three-byte I2C write (address byte, control byte, payload)
// and the controller's busy flag is never read; the set-up's fixed waits cover its slow steps,
// and one write at 100 kHz outlasts every other command.
//
// Display addresses: column x of line y is x + 0x40 * y. User characters 0 to 7 are glyphs of
// 8 rows, top row first, low 5 bits each (bit 4 the leftmost dot).
#pragma once
#include <cstdint>

#define LCD_ADRS 0x7c  // 7-bit address 0x3E, as the address byte
#define LCD_CONT 32    // contrast, 6 bits

// Command byte (instruction register).
void lcdCom(uint8_t com);
// Display data at the current address; the controller moves the address on by one.
void lcdDat(uint8_t dat);
// Power-on wait, instruction set-up, display on and cleared. After i2cmSetup and mrtSetup.
void lcdSetup();
// User character `code` from the 8 bytes at `font`. Leaves the controller addressing
// character-generator memory: set a position with lcdLocate before writing text.
void lcdDefChar(uint8_t code, const uint8_t* font);
// Write position to column x of line y.
void lcdLocate(uint8_t x, uint8_t y);
// The characters of s up to its NUL; no wrap.
void lcdPuts(const char* s);
