// Bit timing of a WS2811 LED chain on PIO0_2, cycle-counted for the 30 MHz system clock with
// the code in flash at one wait state.
#pragma once
#include <cstdint>

// Sends n bytes (n >= 1) from data, each most significant bit first, and returns with the line
// low. The low time that follows (the caller's wait) latches the frame. An interrupt during the
// call stretches the bit it lands in.
void rgbWrite(const uint8_t* data, int n);
