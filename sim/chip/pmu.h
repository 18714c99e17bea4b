// Power management unit: PCON selects what a WFI with SLEEPDEEP set enters (PM: 1 deep-sleep,
// 2 power-down, 3 deep power-down unless NODPD, which only a power-on reset clears) and records it (SLEEPFLAG, DPDFLAG, write 1
// to clear); GPREG0..3 keep their contents through deep power-down; DPDCTRL holds the WAKEUP
// pin controls and the low-power oscillator enables (LPOSCEN, LPOSCDPDEN).
#pragma once
#include <array>

#include "chip/peripheral.h"

namespace lpcsim {

class Wkt;

class Pmu : public Peripheral {
 public:
  static constexpr uint32_t SLEEPFLAG = 1u << 8, DPDFLAG = 1u << 11, NODPD = 1u << 3;
  static constexpr uint32_t WAKEUPHYS = 1u << 0, WAKEPAD_DISABLE = 1u << 1, LPOSCEN = 1u << 2,
                            LPOSCDPDEN = 1u << 3;

  Pmu(ChipContext& chip, const BlockRow& row);
  void connect() override;

  unsigned powerMode() const { return pcon_->value() & 7u; }
  bool noDeepPowerDown() const { return pcon_->value() & NODPD; }
  bool wakeupPinEnabled() const { return !(dpdCtrl_->value() & WAKEPAD_DISABLE); }
  // The 10 kHz oscillator runs (in deep power-down it also needs LPOSCDPDEN).
  bool lowPowerOscOn() const;

  void setFlags(uint32_t flags) { pcon_->setBits(flags, true); }

  // What resets other than power-on keep (deep power-down too): the general-purpose registers,
  // DPDCTRL and PCON's NODPD, which only a power-on reset clears.
  struct Retained {
    std::array<uint32_t, 4> gpreg{};
    uint32_t dpdctrl = 0;
    bool nodpd = false;
  };
  Retained retained() const;
  void restore(const Retained& r);

 private:
  Register* pcon_;
  Register* gpreg_[4];
  Register* dpdCtrl_;
  Wkt* wkt_ = nullptr;
};

}  // namespace lpcsim
