// What the peripherals of one chip share: the core (time, interrupt lines), the scheduler, the
// system clock, the pin-function layer and each other. The chip (lpc810.cpp) implements it.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "base/scheduler.h"
#include "base/time.h"
#include "chip/clock.h"
#include "core/cpu.h"

namespace lpcsim {

class Syscon;
class FlashCtrl;
class Iocon;
class Swm;
class Gpio;
class PinInt;
class Mrt;
class Wkt;
class Pmu;
class Spi;
class I2c;
class Sct;
class Acmp;
class Usart;
class PinMux;

// Device interrupt numbers of the LPC81x (NVIC inputs).
namespace irq {
constexpr unsigned SPI0 = 0;
constexpr unsigned SPI1 = 1;
constexpr unsigned UART0 = 3;
constexpr unsigned UART1 = 4;
constexpr unsigned UART2 = 5;
constexpr unsigned I2C = 8;
constexpr unsigned SCT = 9;
constexpr unsigned MRT = 10;
constexpr unsigned CMP = 11;
constexpr unsigned WDT = 12;
constexpr unsigned BOD = 13;
constexpr unsigned FLASH = 14;
constexpr unsigned WKT = 15;
constexpr unsigned PININT0 = 24;  // .. 31 for PININT7
constexpr unsigned kLines = 32;
}  // namespace irq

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

  Syscon* syscon = nullptr;
  FlashCtrl* flashctrl = nullptr;
  Iocon* iocon = nullptr;
  Swm* swm = nullptr;
  Gpio* gpio = nullptr;
  PinInt* pinint = nullptr;
  Mrt* mrt = nullptr;
  Wkt* wkt = nullptr;
  Pmu* pmu = nullptr;
  Spi* spi0 = nullptr;
  I2c* i2c = nullptr;
  Sct* sct = nullptr;
  Acmp* acmp = nullptr;
  Usart* usart0 = nullptr;
  PinMux* pins = nullptr;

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
  // The main clock is stopped by deep-sleep or power-down, or the chip is in deep power-down.
  virtual bool deepSleeping() const = 0;
  virtual bool deepPoweredDown() const = 0;

 protected:
  std::vector<std::function<void(Ticks)>> clockListeners_;
  std::vector<std::function<void(Ticks)>> powerListeners_;
};

}  // namespace lpcsim
