// System configuration: memory remap, peripheral resets and clock gates, the clock tree (IRC,
// watchdog oscillator, system PLL, main clock select, system clock divider), power
// configuration, wake-up enables, pin-interrupt selects, the UART clock settings and the
// device ID.
//
// Clock tree: the main clock is the IRC (12 MHz), the PLL input, the watchdog oscillator or the
// PLL output, as MAINCLKSEL says when MAINCLKUEN goes from 0 to 1 (SYSPLLCLKSEL likewise with
// SYSPLLCLKUEN). The PLL multiplies by MSEL + 1; its current-controlled oscillator runs at
// 2 * P * Fout and must stay within 156..320 MHz, or the PLL never locks. It locks a fixed time
// after it is powered with a stable configuration (input, MSEL, PSEL); until then its output
// is no clock. The system clock is the main clock divided by SYSAHBCLKDIV (0 = off).
#pragma once
#include <array>

#include "chip/peripheral.h"

namespace lpcsim {

class PinInt;

class Syscon : public Peripheral {
 public:
  static constexpr uint32_t kIrcHz = 12'000'000;
  static constexpr Ticks kPllLockTime = micros(100);
  static constexpr uint32_t kDeviceId = 0x8100;  // LPC810M021FN8

  // PDRUNCFG bits (1 = powered down).
  static constexpr uint32_t IRCOUT_PD = 1u << 0, IRC_PD = 1u << 1, FLASH_PD = 1u << 2,
                            BOD_PD = 1u << 3, SYSOSC_PD = 1u << 5, WDTOSC_PD = 1u << 6,
                            SYSPLL_PD = 1u << 7, ACMP_PD = 1u << 15;
  // Reserved bits of the power configuration: PDSLEEPCFG's (all but BOD_PD and WDTOSC_PD) are
  // written as ones; bits 14:8 of PDAWAKECFG and PDRUNCFG as 0b1101101.
  static constexpr uint32_t kPdSleepReserved = 0xFFFF & ~(BOD_PD | WDTOSC_PD);
  static constexpr uint32_t kPdReservedMask = 0x7F00, kPdReservedBits = 0x6D00;
  // SYSRSTSTAT bits.
  static constexpr uint32_t RST_POR = 1u << 0, RST_EXTRST = 1u << 1, RST_WDT = 1u << 2,
                            RST_BOD = 1u << 3, RST_SYSRST = 1u << 4;

  Syscon(ChipContext& chip, const BlockRow& row);
  void connect() override;

  bool clockEnabled(int bit) const { return bit < 0 || ((ahbClkCtrl_->value() >> bit) & 1u); }
  bool heldInReset(int bit) const { return bit >= 0 && !((presetCtrl_->value() >> bit) & 1u); }

  uint32_t systemHz() const { return sysHz_; }
  uint32_t mainHz() const { return mainHz_; }
  // U_PCLK: the main clock divided by UARTCLKDIV (0 = off), before the fractional divider.
  uint32_t uartHz() const { return uartHz_; }
  // The fractional rate generator after U_PCLK: FRG_out = U_PCLK / (1 + MULT / (DIV + 1)).
  uint32_t uartFrgDiv() const { return uartFrgDiv_->value(); }
  uint32_t uartFrgMult() const { return uartFrgMult_->value(); }
  bool ircRunning() const;
  // The main clock's source as MAINCLKSEL last took effect: 0 IRC, 1 PLL input, 2 watchdog
  // oscillator, 3 PLL output.
  unsigned mainClockSource() const { return mainSel_; }

  unsigned pinIntSelect(unsigned n) const { return pintsel_[n]->value() & 0x3F; }
  // The pin interrupt channels whose PINTSEL selects PIO0_`pin` (a bit per channel).
  uint32_t pinIntChannels(unsigned pin) const { return pin < 64 ? channelsOn_[pin] : 0; }
  uint32_t startLogic0() const { return starterp0_->value(); }
  uint32_t startLogic1() const { return starterp1_->value(); }
  uint32_t pdRunCfg() const { return pdRunCfg_->value(); }
  uint32_t nmiSource() const { return nmiSrc_->value(); }

  // SYSRSTSTAT after a reset of the given cause (set by the chip).
  void setResetCause(uint32_t bits) { rstStat_->set(bits); }
  uint32_t resetStatus() const { return rstStat_->value(); }
  void setPorCapture(uint32_t levels) { porCap_->set(levels); }

  // Deep-sleep and power-down stop the main clock and every oscillator but the low-power one;
  // the PLL loses its lock. Waking loads PDAWAKECFG into PDRUNCFG and restarts the clocks
  // (after the PLL's lock time when the PLL is powered).
  void enterDeepSleep(Ticks when);
  void wake(Ticks when);

 private:
  void onReset() override;
  void updateClocks(Ticks when);
  void checkReserved(const char* name, uint32_t value, uint32_t mask, uint32_t want);
  uint32_t wdtOscHz() const;
  uint32_t pllInputHz() const;

  Register* memRemap_;
  Register* presetCtrl_;
  Register* pllCtrl_;
  Register* pllClkSel_;
  Register* pllClkUen_;
  Register* mainClkSel_;
  Register* mainClkUen_;
  Register* ahbClkDiv_;
  Register* ahbClkCtrl_;
  Register* uartClkDiv_;
  Register* uartFrgDiv_;
  Register* uartFrgMult_;
  Register* wdtOscCtrl_;
  Register* rstStat_;
  Register* porCap_;
  Register* nmiSrc_;
  Register* irqLatency_;
  Register* pintsel_[8];
  std::array<uint8_t, 64> channelsOn_{};  // pinIntChannels(), indexed again at every PINTSEL write and reset
  void indexPinInts();
  Register* starterp0_;
  Register* starterp1_;
  Register* pdSleepCfg_;
  Register* pdAwakeCfg_;
  Register* pdRunCfg_;

  // Selects as latched by their update-enable registers.
  uint32_t pllSel_ = 0;
  uint32_t mainSel_ = 0;
  bool deep_ = false;
  // PLL: the configuration it is locking or locked on.
  bool pllLocked_ = false;
  bool pllConfigValid_ = false;
  uint64_t pllConfig_ = 0;
  Event* pllLock_;

  uint32_t sysHz_ = kIrcHz;
  uint32_t mainHz_ = kIrcHz;
  uint32_t uartHz_ = 0;
  PinInt* pinint_ = nullptr;
};

}  // namespace lpcsim
