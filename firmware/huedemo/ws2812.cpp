// Bit timing of a WS2812 chain. The routine is written in assembly so that its cycles do not
// depend on the compiler. It runs from flash at one wait state (FLASHCFG = 1 at 30 MHz): the
// core fetches flash a word (two instructions) at a time, so an instruction that begins a word
// costs one cycle more, its neighbour in the upper half comes with it, and a branch into an
// upper half pays for the word it lands in. The routine starts on a word, so these costs are
// the same at every call, and the delays below were set by measuring the pin of the simulated
// chip with this fetch:
//
//   0 bit: high 10 cycles (333 ns)      1 bit: high 21 cycles (700 ns)
//   bit period 36 cycles (1200 ns); the last bit of a byte 37 cycles (1233 ns), as the next
//   byte is fetched
#include "ws2812.h"

#include "ws281x_bit.h"

WS281X_RGB_WRITE(4, 6)
