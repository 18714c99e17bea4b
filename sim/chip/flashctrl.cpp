#include "chip/flashctrl.h"

#include "chip/context.h"
#include "chip/facts.h"

namespace lpcsim {

FlashCtrl::FlashCtrl(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  flashCfg_ = &regs().define(0x010, "FLASHCFG", 1).mask(0x3).onWrite([this](const Register::Write&) {
    chip_.cpu.setFlashWaitStates(waitStates());
  });
  pgmAddr_ = &regs().define(0x100, "PGMADDR", 0).mask(0xFFC).onWrite([this](const Register::Write& w) {
    if (!fromRom()) pgmAddr_->set(w.old);
  });
  regs().define(0x104, "PGMDATA", 0, Access::WO).onWrite([this](const Register::Write& w) {
    if (fromRom()) program(w.value);
  });
  regs().define(0x108, "PGMCMD", 0, Access::WO).onWrite([this](const Register::Write& w) {
    if (fromRom() && w.value == 1) erase();
  });
}

bool FlashCtrl::fromRom() {
  const uint32_t pc = chip_.accessPc();
  if (pc - lpc810::kRomBase < lpc810::kRomSize) return true;
  chip_.tellOnce("flash-port", "write to the flash programming port from outside the boot ROM: ignored (an image "
                               "programs its flash through the ROM's IAP entry)");
  return false;
}

void FlashCtrl::onReset() { chip_.cpu.setFlashWaitStates(waitStates()); }

void FlashCtrl::program(uint32_t word) {
  const uint32_t a = pgmAddr_->value();
  chip_.programFlashWord(a, word);
  pgmAddr_->set((a + 4) & 0xFFC);
  if ((a + 4) % kPageSize == 0) chip_.cpu.stallUntil(now() + kPageProgramTime);
}

void FlashCtrl::erase() {
  const uint32_t a = pgmAddr_->value() & ~(kSectorSize - 1);
  chip_.eraseFlash(a, kSectorSize);
  chip_.cpu.stallUntil(now() + kEraseTime);
}

}  // namespace lpcsim
