/*
 * Turns register writes into calls on the CPU and the chip's flash: a FLASHCFG write sets wait
 * states, while the programming port changes flash contents and stalls the core.
 */
#include "chip/flashctrl.h"

#include "chip/context.h"

namespace lpcsim {

FlashCtrl::FlashCtrl(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  flashCfg_ = &regs().define(0x010, "FLASHCFG", 1).mask(0x3).onWrite([this](const Register::Write&) {
    chip_.cpu.setFlashWaitStates(waitStates());
  });
  pgmAddr_ = &regs().define(0x100, "PGMADDR", 0).mask(0xFFC);
  regs().define(0x104, "PGMDATA", 0, Access::WO).onWrite([this](const Register::Write& w) { program(w.value); });
  regs().define(0x108, "PGMCMD", 0, Access::WO).onWrite([this](const Register::Write& w) {
    if (w.value == 1) erase();
  });
}

void FlashCtrl::onReset() { chip_.cpu.setFlashWaitStates(waitStates()); }

void FlashCtrl::program(uint32_t word) {
  const uint32_t a = pgmAddr_->value();
  chip_.programFlashWord(a, word);
  // The mask wraps the address from 0xFFC to 0.
  pgmAddr_->set((a + 4) & 0xFFC);
  // The stall comes only after a page's last word: 0x3C + 4 = 0x40.
  if ((a + 4) % kPageSize == 0) chip_.cpu.stallUntil(now() + kPageProgramTime);
}

void FlashCtrl::erase() {
  // Rounds down to the sector: 0x7FC gives 0x400.
  const uint32_t a = pgmAddr_->value() & ~(kSectorSize - 1);
  chip_.eraseFlash(a, kSectorSize);
  chip_.cpu.stallUntil(now() + kEraseTime);
}

}  // namespace lpcsim
