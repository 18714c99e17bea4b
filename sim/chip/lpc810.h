// One LPC810 (LPC810M021FN8): the Cortex-M0+ core, 4 KB flash, 1 KB SRAM, the boot ROM stand-in
// and the peripherals behind the memory map, reaching the outside only through its six pins.
//
// This is the chip's public face for boards, the command line and tests. Peripherals are
// declared register maps behind the bus (one file each in this directory).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "chip/facts.h"

namespace lpcsim {

class AcmpLoop;
class Peripheral;

class Lpc810 : public SystemBus {
 public:
  static constexpr unsigned kPins = 6;  // PIO0_0 .. PIO0_5 on the DIP8
  static constexpr uint32_t kFlashSize = lpc810::kFlashSize;
  static constexpr uint32_t kRamSize = lpc810::kSramSize;
  static constexpr uint32_t kRomBase = lpc810::kRomBase;
  static constexpr uint32_t kRomSize = lpc810::kRomSize;

  enum class BootState {
    InRom,         // the boot ROM is still deciding
    Started,       // the ROM accepted the image and jumped to it
    NoValidImage,  // the vector checksum was wrong: the chip waits in the ROM's ISP loop
  };

  Lpc810(Scheduler& sched, std::string name = "lpc810");
  ~Lpc810() override;

  const std::string& name() const { return name_; }
  Cpu& cpu() { return cpu_; }
  Scheduler& scheduler() { return sched_; }

  // Programming: writes `bytes` into flash at `offset` (the rest stays erased, 0xFF), as a
  // flash programmer does. The checksum word is whatever the bytes hold.
  void program(const std::vector<uint8_t>& bytes, uint32_t offset = 0);
  const uint8_t* flash() const { return flash_.data(); }
  const uint8_t* ram() const { return ram_.data(); }

  // The 128-bit unique ID the ROM reports (ISP N, IAP read UID), lowest word first: made from
  // the chip's name, so each chip of a board has its own and a run gives the same every time.
  std::array<uint32_t, 4> uniqueId() const;

  // Power-on reset of the whole chip: peripherals to their reset values, the core starting in
  // the boot ROM. Time is kept.
  void reset();
  // A low pulse on the RESET pin: the same reset, with SYSRSTSTAT telling EXTRST.
  void pinReset();
  BootState bootState() const;
  // The ROM handed the chip to its image at least once since power-on (a reset since may have
  // sent it back into the ROM).
  bool imageStarted() const;
  // The RESET pin is held low: the chip stays in reset until it is released.
  bool heldInReset() const;

  // Pins: each pin joins one net. The chip drives it (push-pull, open-drain, pulls as IOCON
  // and the switch matrix say) and reads its level.
  void connect(unsigned pin, Net& net);
  Net* net(unsigned pin) const { return nets_[pin]; }

  // The system clock as the clock tree now makes it (Hz).
  uint32_t systemClockHz() const;
  uint32_t mainClockHz() const;

  // Simulation of the chip for `until`: the core runs, peripherals fire their events.
  // (Boards drive this; a chip alone can be run through its scheduler too.)
  void runUntil(Ticks until);

  // What the last WFI entered (Run once the core is awake again).
  enum class PowerMode { Run, Sleep, DeepSleep, PowerDown, DeepPowerDown };
  PowerMode powerMode() const;

  // Interrupt request lines as the peripherals drive them (device interrupt n), and listeners
  // told of every change with its time (tracing, tests).
  bool irqLine(unsigned n) const;
  void onIrqLine(std::function<void(unsigned n, bool level, Ticks when)> f);

  // What the chip tells of the image's conduct, each kind once with its time and the address
  // of the instruction at work: an access to an offset of a peripheral's window where no
  // register is declared (it reads 0 and does nothing; strict, it is a bus error instead and the
  // core takes a HardFault on it, reported as faults are), a rule of the user manual broken (a
  // deep-sleep entered on the PLL, reserved bits written against their pattern) or a write a
  // real chip ignores.
  struct Notice {
    Ticks when;
    uint32_t pc;
    std::string text;  // "read 0x40050010: no register there", without the chip's name
  };
  void onNotice(std::function<void(const Notice&)> f);
  // The same as one line: "lpc810 read 0x40050010: no register there, pc 0x1a4".
  void onNotice(std::function<void(Ticks when, const std::string& text)> f);
  const std::vector<Notice>& notices() const;
  void setStrictRegisters(bool strict);
  bool strictRegisters() const;

  // The blocks behind the memory map, for debuggers and register dumps.
  std::vector<Peripheral*> peripherals() const;
  Peripheral* peripheral(std::string_view name) const;
  // What owns pin `pin` now: "GPIO", "SWDIO", "RESET", "SPI0_SCK", ...
  std::string pinOwner(unsigned pin) const;
  // The comparator loop through the SCT, for a fast path that runs it in closed form.
  AcmpLoop& acmpLoop();

  // A debugger's memory write, as a probe makes it through the debug port: SRAM and the
  // peripherals as the core would write them, flash as a probe's loader programs it; the boot
  // ROM is mask ROM, read-only to everyone. What a debugger answers for each.
  enum class DebugWrite { Done, ReadOnly, NoMemory };
  DebugWrite debugWrite(uint32_t addr, unsigned size, uint32_t value);

  // SystemBus
  bool read(uint32_t addr, unsigned size, uint32_t& value) override;
  bool write(uint32_t addr, unsigned size, uint32_t value) override;
  bool readSteady(uint32_t addr, unsigned size) override;
  bool readCountsDown(uint32_t addr, unsigned size) override;
  void sleepEntered(bool deep) override;
  void sleepExited() override;
  void systemResetRequest() override;

 private:
  // Filled in by the chip implementation.
  std::string name_;
  Scheduler& sched_;
  size_t actor_ = 0;  // the core, as the scheduler asks until when it stays quiet
  Cpu cpu_;
  std::array<uint8_t, kFlashSize> flash_{};
  std::array<uint8_t, kRamSize> ram_{};
  std::array<uint8_t, kRomSize> rom_{};
  std::array<Net*, kPins> nets_{};
  bool noRegister(uint32_t addr, bool write);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<AcmpLoop> acmpLoop_;
};

}  // namespace lpcsim
