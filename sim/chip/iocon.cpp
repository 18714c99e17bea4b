/*
 * Declares a register for each die pin at its own scattered offset; every write to one calls the
 * pin mux's update with the current time, so new settings take effect without waiting for another
 * event.
 */
#include "chip/iocon.h"

#include "chip/context.h"
#include "chip/pins.h"

namespace lpcsim {

Iocon::Iocon(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  auto changed = [this](const Register::Write&) { chip_.pins().update(now()); };
  for (unsigned pin = 0; pin < kDiePins; ++pin) {
    std::string name = "PIO0_" + std::to_string(pin);
    if (pin == 10 || pin == 11)  // true open-drain pads: no pull, I2CMODE instead
      pin_[pin] = &regs().define(kPinOffset[pin], name, 0x80).mask(0xFB40).onWrite(changed);
    else
      pin_[pin] = &regs().define(kPinOffset[pin], name, 0x90).mask(0xFC78).onWrite(changed);
  }
}

}  // namespace lpcsim
