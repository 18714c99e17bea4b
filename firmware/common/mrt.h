// Timer service on the multi-rate timer: a periodic callback on channel 0, a one-shot callback
// on channel 2, and on channel 3 either a busy wait that stalls the bus (mrtWait) or, after
// mrtSetupSleep, a wait that sleeps in WFI (mrtSleep). Channel 1 is left to the IR codec.
// Intervals are counts of system clocks from 1 to 0x7FFFFFFF; MRT_MS and MRT_US convert times.
//
// Images built with MRT_WAIT_ONLY get a mrtSetup that leaves the interrupts of channels 2 and 3
// off, for images that only call mrtWait.
#pragma once
#include <cstdint>

#include "chip.h"

#define MRT_MS(ms) (SystemCoreClock / 1000 * (ms))
#define MRT_US(us) (SystemCoreClock / 1000000 * (us))

// Callback of channel 0 (mrtRepeat) and of channel 2 (mrtOneshot); null until set.
extern void (*pfRepeat)();
extern void (*pfOneshot)();
// True while mrtSleep waits; channel 3's interrupt clears it.
extern volatile bool sleeping;

// Clocks and resets the MRT and sets the channel modes. Once, after SystemCoreClockUpdate().
void mrtSetup();
// Calls pFunc from the MRT interrupt every clks system clocks, from now on. On a running
// channel the interval in progress completes with its old length.
void mrtRepeat(uint32_t clks, void (*pFunc)());
// Enables channel 0's interrupt (again).
void mrtRepeatStart();
// Disables channel 0's interrupt; the channel keeps counting.
void mrtRepeatStop();
// Calls pFunc once from the MRT interrupt clks system clocks from now. A channel still counting
// is not restarted: the new callback then fires when the running interval ends.
void mrtOneshot(uint32_t clks, void (*pFunc)());
// Returns after clks system clocks. The bus stalls meanwhile, so no interrupt runs either.
void mrtWait(uint32_t clks);
// Switches channel 3 from bus stall to interrupt mode, for mrtSleep. Once, after mrtSetup.
void mrtSetupSleep();
// Returns after clks system clocks, sleeping and serving other interrupts meanwhile. Thread mode
// only: from a handler it would never return.
void mrtSleep(uint32_t clks);

extern "C" void MRT_IRQHandler();
