/*
 * Holds the pin routing in registers, has the pins rerouted after each write, and looks up a
 * function's pin on demand.
 */
#include "chip/swm.h"

#include "chip/context.h"

namespace lpcsim {

Swm::Swm(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  auto reroute = [this](const Register::Write&) { chip_.pins().rerouted(now()); };
  for (unsigned i = 0; i < 9; ++i)
    assign_[i] = &regs().define(4 * i, "PINASSIGN" + std::to_string(i), 0xFFFFFFFF).onWrite(reroute);
  pinEnable_ = &regs().define(0x1C0, "PINENABLE0", kPinEnableReset).mask(0x1FF).onWrite(reroute);
}

int Swm::pinOf(Movable f) const {
  unsigned n = static_cast<unsigned>(f);
  // Function 6, for example, is in PINASSIGN1, bits 16 to 23.
  unsigned pin = (assign_[n / 4]->value() >> (8 * (n % 4))) & 0xFF;
  return pin == 0xFF ? -1 : static_cast<int>(pin);
}

}  // namespace lpcsim
