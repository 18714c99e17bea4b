// Output and exit through ARM semihosting: the program asks the host with BKPT 0xAB, r0 the
// operation and r1 its argument. A debugger that serves semihosting (lpcsim does by itself,
// OpenOCD after `monitor arm semihosting enable`) prints the text; on a chip with no host
// attached the BKPT halts the core or faults, so an image meant to run free must not call these.
// No pin is used: on a six-pin chip the UART's two pins may be worth more.
#pragma once
#include <cstdint>

// One character.
void semihostPutc(char c);
// A zero-terminated string.
void semihostPuts(const char* s);
// `n` bytes to the host's standard output.
void semihostWrite(const char* s, uint32_t n);
// An unsigned number in decimal.
void semihostPutDec(uint32_t v);
// Hundredths of a second since the chip's reset, as the host counts them.
uint32_t semihostClock();
// Ends the program with `status` (0: success); never returns.
[[noreturn]] void semihostExit(uint32_t status);
