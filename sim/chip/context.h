// What the peripherals of one chip share: the core (time, interrupt lines), the scheduler, the
// system clock, the pin-function layer and each other. The chip (lpc810.cpp) implements it.
//
// Blocks find each other in their connect(), once the chip has built all of them:
//
//   void Acmp::connect() { syscon_ = &chip_.block<Syscon>(); chip_.pins().watchVolts(...); }
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/scheduler.h"
#include "base/time.h"
#include "chip/blocks.h"
#include "chip/clock.h"
#include "chip/peripheral.h"
#include "core/cpu.h"

namespace lpcsim {

class PinMux;

class ChipContext {
 public:
  ChipContext(Cpu& cpu, Scheduler& sched) : cpu(cpu), sched(sched) {}
  virtual ~ChipContext() = default;
  ChipContext(const ChipContext&) = delete;
  ChipContext& operator=(const ChipContext&) = delete;

  Cpu& cpu;
  Scheduler& sched;
  // Time of the access in progress (the core's time, including the slice it is executing).
  Ticks now() const { return cpu.now(); }

  // The block of model `T` (the one instance of it on the chip); throws when there is none.
  template <class T>
  T& block() const {
    for (Peripheral* p : blocks_)
      if (auto* t = dynamic_cast<T*>(p)) return *t;
    throw std::logic_error(std::string("no block of type ") + typeid(T).name() + " on the chip");
  }
  const std::vector<Peripheral*>& blocks() const { return blocks_; }
  // The pin-function layer: the six pins, what drives them and who watches them.
  PinMux& pins() const { return *pins_; }

  // The system clock (SYSAHBCLK) as a cycle count; SYSCON changes it through
  // systemClockChanged, which tells every listener afterwards.
  ClockDomain sysclk;
  // Told after any change of the clock tree (system, main or UART clock), when the new rates
  // are in place.
  void onClockChange(std::function<void(Ticks when)> f) { clockListeners_.push_back(std::move(f)); }
  void clockTreeChanged(Ticks when) {
    for (auto& f : clockListeners_) f(when);
  }
  // Told after a write of SYSAHBCLKCTRL or PDRUNCFG (a clock gate or an analog block's power).
  void onPowerChange(std::function<void(Ticks when)> f) { powerListeners_.push_back(std::move(f)); }
  void powerChanged(Ticks when) {
    for (auto& f : powerListeners_) f(when);
  }

  // An interrupt request line of a peripheral (level), changed at `when`.
  virtual void setIrq(unsigned n, bool level, Ticks when) = 0;
  // SYSCON: the system clock became `hz` (0: stopped).
  virtual void systemClockChanged(uint32_t hz, Ticks when) = 0;
  // SYSCON: SYSMEMREMAP was written.
  virtual void memoryMapWritten(uint32_t map) = 0;
  // SYSCON: PRESETCTRL bit `bit` went to 0 (the blocks on that line return to reset).
  virtual void peripheralReset(int bit) = 0;
  // SYSCON: NMISRC changed.
  virtual void nmiSourceChanged() = 0;
  // Pins: the RESET input (PIO0_5 with its fixed function on) went low or high.
  virtual void resetPin(bool low, Ticks when) = 0;
  // Pins: the WAKEUP input (PIO0_4) went low or high.
  virtual void wakeupPin(bool low, Ticks when) = 0;
  // Flash controller: programs one word of flash (bits go from 1 to 0 only) and erases a range
  // to all ones; the core sees the new contents at once.
  virtual void programFlashWord(uint32_t offset, uint32_t word) = 0;
  virtual void eraseFlash(uint32_t offset, uint32_t size) = 0;
  // The main clock is stopped by deep-sleep or power-down, or the chip is in deep power-down.
  virtual bool deepSleeping() const = 0;
  virtual bool deepPoweredDown() const = 0;
  // Something the image did that breaks a rule of the user manual, or that a real chip ignores
  // where the model could not know to: told once for each `key` (later calls with the same key
  // say nothing), with the time and the address of the instruction at work.
  virtual void tellOnce(const std::string& key, const std::string& text) = 0;
  // The chip's 128-bit unique ID (the ISP's N and IAP's read UID give it), lowest word first.
  virtual std::array<uint32_t, 4> uniqueId() const = 0;
  // The address of the instruction whose access is in progress (or the last one executed).
  uint32_t accessPc() const { return cpu.reg(15); }

 protected:
  std::vector<Peripheral*> blocks_;
  PinMux* pins_ = nullptr;
  std::vector<std::function<void(Ticks)>> clockListeners_;
  std::vector<std::function<void(Ticks)>> powerListeners_;
};

}  // namespace lpcsim
