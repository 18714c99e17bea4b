// GPIO port 0: byte and word pin registers (B0..B17, W0..W17), DIR0, MASK0, PIN0, MPIN0,
// SET0, CLR0 and NOT0. The output latch drives a pin only while the pin is GPIO in the switch
// matrix and its DIR bit is 1; reads of the pin registers return the pin level whatever the
// direction (after the IOCON inverter).
#pragma once
#include "chip/peripheral.h"

namespace lpcsim {

class Gpio : public Peripheral {
 public:
  static constexpr unsigned kPortPins = 18;
  static constexpr uint32_t kPortMask = (1u << kPortPins) - 1;

  Gpio(ChipContext& chip, const BlockRow& row);

  // Whether the port drives `pin` as an output, and at which level.
  bool output(unsigned pin, bool& level) const {
    level = (latch_ >> pin) & 1u;
    return (dir_->value() >> pin) & 1u;
  }
  uint32_t latch() const { return latch_; }

 private:
  void onReset() override { latch_ = 0; }
  uint32_t levels() const;  // pin levels of the port (0 for pins the package lacks)
  void setLatch(uint32_t v);

  uint32_t latch_ = 0;
  Register* dir_;
  Register* mask_;
};

}  // namespace lpcsim
