// Self wake-up timer: a 32-bit down-counter on its own clock, the IRC divided by 16 (750 kHz)
// or the low-power oscillator (10 kHz, running only while the PMU's DPDCTRL LPOSCEN is set).
// Writing a non-zero COUNT starts it; at 0 it sets ALARMFLAG, which is the WKT interrupt (15)
// and a wake-up source from the sleep modes (STARTERP1 bit 15). CLEARCTR stops and clears it.
//
// The count starts with the write: the first period of the slow clock is a whole one.
#pragma once
#include "chip/peripheral.h"

namespace lpcsim {

class Syscon;
class Pmu;

class Wkt : public Peripheral {
 public:
  static constexpr uint32_t kIrcDivHz = 750'000;
  static constexpr uint32_t kLowPowerHz = 10'000;

  Wkt(ChipContext& chip, const BlockRow& row);
  void connect() override;

  bool running() const { return running_; }
  // Ticks per count of the selected clock now (0: the clock is not running).
  Ticks period() const;
  // The clock sources changed (IRC power, LPOSCEN, a sleep mode): the count goes on at the
  // new rate.
  void clocksChanged(Ticks when);

 private:
  void onReset() override;
  uint32_t countAt(Ticks t) const;
  void restart(uint32_t count, Ticks when);
  void alarm(Ticks when);
  void updateIrq(Ticks when);

  Register* ctrl_;
  bool running_ = false;
  uint32_t count_ = 0;   // count at `epoch_`
  Ticks epoch_ = 0;
  Ticks period_ = 0;     // ticks per count since `epoch_`
  Event* alarm_;
  bool irq_ = false;
  Syscon* syscon_ = nullptr;
  Pmu* pmu_ = nullptr;
};

}  // namespace lpcsim
