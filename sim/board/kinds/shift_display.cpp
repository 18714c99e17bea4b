#include "board/registry.h"
#include "parts/shiftdisplay.h"

LPCSIM_PART_KIND(shift_display) {
  using namespace lpcsim;
  PartKind k("shift-display", "a 74HC595-type shift register driving three multiplexed seven-segment digits");
  k.terminal("sck", TerminalSpec::Input, "the shift clock");
  k.terminal("data", TerminalSpec::Input, "the serial data in");
  k.terminal("latch", TerminalSpec::Input, "the storage clock");
  k.make = [](PartContext& c) { c.add<ShiftDisplay>(c.net("sck"), c.net("data"), c.net("latch")); };
  return k;
}
