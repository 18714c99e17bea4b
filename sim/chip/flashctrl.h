// Flash controller: FLASHCFG.FLASHTIM sets the flash access time in system clocks
// (0: 1 clock, 1: 2 clocks, the reset value), i.e. the wait states of every fetch and read.
#pragma once
#include "chip/peripheral.h"

namespace lpcsim {

class FlashCtrl : public Peripheral {
 public:
  FlashCtrl(ChipContext& chip, const BlockRow& row);
  unsigned waitStates() const { return flashCfg_->value() & 3u; }

 private:
  void onReset() override;
  Register* flashCfg_;
};

}  // namespace lpcsim
