#include "chip/flashctrl.h"

#include "chip/context.h"

namespace lpcsim {

FlashCtrl::FlashCtrl(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  flashCfg_ = &regs().define(0x010, "FLASHCFG", 1).mask(0x3).onWrite([this](const Register::Write&) {
    chip_.cpu.setFlashWaitStates(waitStates());
  });
}

void FlashCtrl::onReset() { chip_.cpu.setFlashWaitStates(waitStates()); }

}  // namespace lpcsim
