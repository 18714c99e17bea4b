// Bit timing of a WS2811 chain. The routine is written in assembly so that its cycles do not
// depend on the compiler. It runs from flash at one wait state (FLASHCFG = 1 at 30 MHz): the
// core fetches flash a word (two instructions) at a time, so an instruction that begins a word
// costs one cycle more, its neighbour in the upper half comes with it, and a branch into an
// upper half pays for the word it lands in. The routine starts on a word, so these costs are
// the same at every call, and the delays below were set by measuring the pin of the simulated
// chip with this fetch:
//
//   0 bit: high 7 cycles (233 ns)      1 bit: high 19 cycles (633 ns)
//   bit period 35 cycles (1167 ns); the last bit of a byte 37 cycles (1233 ns), as the next
//   byte is fetched
#include "ws2811.h"

#include "ws281x_bit.h"

WS281X_RGB_WRITE(2, 7)
