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
    if (!fromRom()) return;
    if (w.value == 1) erase(kSectorSize);
    else if (w.value == 2) erase(kPageSize);
  });
  // The sectors the ROM has prepared for one write or erase, kept between IAP calls (the
  // ROM stand-in has no RAM of its own).
  pgmPrep_ = &regs().define(0x10C, "PGMPREP", 0).mask(0xF).onWrite([this](const Register::Write& w) {
    if (!fromRom()) pgmPrep_->set(w.old);
  });
  // The chip's unique ID, where the ROM finds it (the real part keeps it in a page of its
  // flash that only the ROM reads): 0 to anyone else.
  for (unsigned n = 0; n < 4; ++n)
    regs().define(0x110 + 4 * n, "PGMUID" + std::to_string(n), 0, Access::RO).onRead([this, n](uint32_t) {
      return inRom() ? chip_.uniqueId()[n] : 0u;
    });
}

bool FlashCtrl::inRom() const {
  const uint32_t pc = chip_.accessPc();
  return pc - lpc810::kRomBase < lpc810::kRomSize;
}

bool FlashCtrl::fromRom() {
  if (inRom()) return true;
  chip_.tellOnce("flash-port", "write to the flash programming port from outside the boot ROM: ignored (an image "
                               "programs its flash through the ROM's IAP entry)");
  return false;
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

void FlashCtrl::erase(uint32_t size) {
  const uint32_t a = pgmAddr_->value() & ~(size - 1);
  chip_.eraseFlash(a, size);
  chip_.cpu.stallUntil(now() + kEraseTime);
}

}  // namespace lpcsim
