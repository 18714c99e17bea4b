// Pin interrupts: eight channels, each watching the pin SYSCON PINTSELn selects, edge or level
// sensitive (ISEL), each with its own device interrupt (24 + n).
//
// Edge mode: RISE and FALL latch the edges seen on the pin (write 1 to clear); the channel
// requests its interrupt while a latched edge is enabled (IENR for rising, IENF for falling).
// Whether RISE and FALL latch an edge while its enable is off is not settled by the manual's
// text (it describes them by the pin alone, which is how this model takes them); the other
// reading, enables gating the latches, can be chosen to show an image works under both.
// Level mode: IENR enables the channel and IENF holds the active level (1 = high); the request
// follows the pin. IST reads the requests; writing 1 clears both edge latches of an edge
// channel, or flips the active level of a level channel. The pattern-match engine (PMCTRL,
// PMSRC, PMCFG) is kept as storage only.
#pragma once
#include "chip/peripheral.h"

namespace lpcsim {

class Syscon;

class PinInt : public Peripheral {
 public:
  PinInt(ChipContext& chip, const BlockRow& row);
  void connect() override;

  // A pin's input level changed (from the pin-function layer).
  void pinChanged(unsigned pin, Ticks when, bool level);
  // The selects changed: level channels follow their new pins.
  void refresh(Ticks when);

  uint32_t requests() const;  // IST

  // The other reading of the edge latches: an edge is latched only while its enable is on.
  // Kept through resets (it is a choice of model, not a register).
  void setLatchOnlyWhileEnabled(bool on) { latchOnlyWhileEnabled_ = on; }

 private:
  void onReset() override;
  void updateIrqs(Ticks when);

  Register* isel_;
  Register* ienr_;
  Register* ienf_;
  Register* rise_;
  Register* fall_;
  uint32_t lines_ = 0;  // interrupt requests asserted to the core
  bool latchOnlyWhileEnabled_ = false;
  Syscon* syscon_ = nullptr;
};

}  // namespace lpcsim
