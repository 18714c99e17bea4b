// The frequency counters' and the humidity node's shared set-up, as the registers show it: one
// unified SCT counter clocked by the rising edges of input 0 (CONFIG 5), running, with no event
// of its own; MRT channel 0 repeating with the one-second gate as its interval.
#pragma once
#include "images/image_board.h"

namespace lpcsim::testing {

inline constexpr RegisterValue kEdgeCounterRegisters[] = {
    {0x50004000, 0x000601FF, 0x5, "CONFIG: unified, clocked by rising edges of input 0"},
    {0x50004004, 0x4, 0x0, "CTRL: counter running"},
    {0x500040F0, 0x3F, 0x0, "EVEN: no event interrupts"},
    {0x50004008, 0x003F003F, 0x0, "LIMIT: none"},
    {0x40004000, 0x7FFFFFFF, 30'000'000u, "MRT channel 0 interval: one second"},
    {0x40004008, 0x7, 0x1, "MRT channel 0: repeat, interrupt on"},
};

}  // namespace lpcsim::testing
