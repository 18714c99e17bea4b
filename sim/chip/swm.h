// Switch matrix: PINASSIGN0..8 route the movable functions (one byte each: the PIO0_n number,
// 0xFF = unassigned), PINENABLE0 switches the fixed functions on (a 0 bit enables).
#pragma once
#include "chip/peripheral.h"
#include "chip/pins.h"

namespace lpcsim {

class Swm : public Peripheral {
 public:
  static constexpr uint32_t kPinEnableReset = 0x1B3;  // SWCLK, SWDIO and RESET on
  Swm(ChipContext& chip, const BlockRow& row);

  // PIO0_n the function is assigned to, or -1.
  int pinOf(Movable f) const;
  bool fixedEnabled(Fixed f) const { return !((pinEnable_->value() >> static_cast<unsigned>(f)) & 1u); }

 private:
  Register* assign_[9];
  Register* pinEnable_;
};

}  // namespace lpcsim
