// Flash controller: FLASHCFG.FLASHTIM sets the flash access time in system clocks
// (0: 1 clock, 1: 2 clocks, the reset value), i.e. the wait states of every fetch and read.
//
// Programming port (the boot ROM stand-in's way to the flash, where the real ROM uses the
// controller's undocumented registers). It answers only code running in the boot ROM: a write
// from anywhere else (an image, a debugger's memory write) does nothing and is told once, as
// an image on a chip cannot program its flash but through the ROM. PGMADDR holds a word address in flash; a word written
// to PGMDATA is programmed there (bits only go from 1 to 0, as in NOR flash) and PGMADDR moves
// to the next word; PGMCMD = 1 erases the 1 KB sector of PGMADDR to all ones, 2 its 64-byte
// page; PGMPREP keeps the ROM's prepared sectors between IAP calls. The controller
// holds the bus while the flash is busy, as the real part keeps the core waiting in the ROM:
// 100 ms for a sector erase, 1 ms for each 64-byte page once its last word is written.
// PGMUID0..3 give the ROM the chip's 128-bit unique ID, lowest word first.
#pragma once
#include "chip/peripheral.h"

namespace lpcsim {

class FlashCtrl : public Peripheral {
 public:
  static constexpr uint32_t kSectorSize = 1024, kPageSize = 64;
  static constexpr Ticks kEraseTime = millis(100), kPageProgramTime = millis(1);

  FlashCtrl(ChipContext& chip, const BlockRow& row);
  unsigned waitStates() const { return flashCfg_->value() & 3u; }

 private:
  void onReset() override;
  void program(uint32_t word);
  void erase(uint32_t size);
  // The write in progress comes from code in the boot ROM; otherwise it is told, once.
  bool fromRom();
  bool inRom() const;
  Register* flashCfg_;
  Register* pgmAddr_;
  Register* pgmPrep_;
};

}  // namespace lpcsim
