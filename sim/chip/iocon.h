// I/O configuration: one register per pin, at the offsets of the LPC81x (not in pin order).
// MODE 4:3 (0 no pull, 1 pull-down, 2 pull-up at reset, 3 repeater), HYS 5, INV 6 (input
// inverted as read), OD 10 (pseudo open-drain output), S_MOD 12:11 and CLK_DIV 15:13 (the
// input filter, stored). PIO0_10 and PIO0_11 are the true open-drain pins with I2CMODE 9:8.
#pragma once
#include "chip/peripheral.h"

namespace lpcsim {

class Iocon : public Peripheral {
 public:
  static constexpr unsigned kDiePins = 18;  // PIO0_0 .. PIO0_17 exist on the die
  static constexpr uint32_t kPinOffset[kDiePins] = {0x044, 0x02C, 0x018, 0x014, 0x010, 0x00C,
                                                    0x040, 0x03C, 0x038, 0x034, 0x020, 0x01C,
                                                    0x008, 0x004, 0x048, 0x028, 0x024, 0x000};
  enum Mode : unsigned { kInactive = 0, kPullDown = 1, kPullUp = 2, kRepeater = 3 };

  Iocon(ChipContext& chip, const BlockRow& row);

  unsigned mode(unsigned pin) const { return (pin_[pin]->value() >> 3) & 3u; }
  bool hysteresis(unsigned pin) const { return pin_[pin]->bit(5); }
  bool inverted(unsigned pin) const { return pin_[pin]->bit(6); }
  bool openDrain(unsigned pin) const { return pin_[pin]->bit(10); }

 private:
  Register* pin_[kDiePins];
};

}  // namespace lpcsim
