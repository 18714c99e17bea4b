// What the CPU sees of the system outside its core. Memory the CPU reaches directly (flash,
// SRAM, boot ROM) is given to it as regions; everything else on the bus goes through the slow
// path of `SystemBus`, where the chip decodes peripherals. The private peripheral bus (NVIC,
// SysTick, SCB) belongs to the core and never reaches the system bus.
#pragma once
#include <cstdint>

namespace lpcsim {

struct MemRegion {
  uint32_t base = 0;
  uint32_t size = 0;         // bytes, a multiple of 4
  uint8_t* data = nullptr;   // little-endian contents, owned by the chip
  bool writable = false;     // a write to a read-only region is a bus fault (HardFault)
  bool flash = false;        // fetches and reads pay the flash wait states
};

class SystemBus {
 public:
  virtual ~SystemBus() = default;
  // Peripheral accesses (size 1, 2 or 4, address aligned to size). False = no slave answered:
  // the access is a bus error and the CPU takes a HardFault.
  virtual bool read(uint32_t addr, unsigned size, uint32_t& value) = 0;
  virtual bool write(uint32_t addr, unsigned size, uint32_t value) = 0;
  // Whether a read at `addr` has no side effect and returns the same value until the next
  // event on the scheduler, a change on a pin or a write (a status register, a pin level; not
  // a counter that moves with the clock, not a data register whose read pops a FIFO). A core
  // spinning on such reads skips whole turns of its loop up to the next event.
  virtual bool readSteady(uint32_t addr, unsigned size) {
    (void)addr;
    (void)size;
    return false;
  }
  // Whether a read at `addr` has no side effect and gives a down-counter clocked by the core's
  // own clock: a read one cycle later gives one less, until the next event (the MRT's TIMER of
  // a running channel). A loop that waits on such a count is skipped in turns up to the first
  // turn whose branches would go otherwise.
  virtual bool readCountsDown(uint32_t addr, unsigned size) {
    (void)addr;
    (void)size;
    return false;
  }
  // The CPU executed WFI/WFE and is now asleep; `deep` is SCR.SLEEPDEEP. The chip's power
  // management decides which clocks stop.
  virtual void sleepEntered(bool deep) { (void)deep; }
  // The CPU woke from sleep (an interrupt or event).
  virtual void sleepExited() {}
  // AIRCR.SYSRESETREQ was written: the chip resets itself (the CPU included).
  virtual void systemResetRequest() {}
};

}  // namespace lpcsim
