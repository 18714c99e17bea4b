#include "chip/syscon.h"

#include <cstdio>

#include "chip/context.h"
#include "chip/pinint.h"

namespace lpcsim {

Syscon::Syscon(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  auto clocks = [this](const Register::Write&) { updateClocks(now()); };
  RegisterMap& r = regs();

  memRemap_ = &r.define(0x000, "SYSMEMREMAP", 0).mask(0x3).onWrite([this](const Register::Write& w) {
    chip_.memoryMapWritten(w.value & 3u);
  });
  presetCtrl_ = &r.define(0x004, "PRESETCTRL", 0x1FFF).mask(0x1FFF).onWrite([this](const Register::Write& w) {
    uint32_t asserted = w.old & ~w.value;
    for (int bit = 0; bit < 13; ++bit)
      if ((asserted >> bit) & 1u) chip_.peripheralReset(bit);
  });
  pllCtrl_ = &r.define(0x008, "SYSPLLCTRL", 0).mask(0x7F).onWrite(clocks);
  r.define(0x00C, "SYSPLLSTAT", 0, Access::RO).onRead([this](uint32_t) { return uint32_t{pllLocked_}; });
  r.define(0x020, "SYSOSCCTRL", 0).mask(0x3);
  wdtOscCtrl_ = &r.define(0x024, "WDTOSCCTRL", 0xA0).mask(0x1FF).onWrite(clocks);
  r.define(0x028, "IRCCTRL", 0x80).mask(0xFF);
  rstStat_ = &r.define(0x030, "SYSRSTSTAT", RST_POR, Access::W1C).mask(0x1F);
  pllClkSel_ = &r.define(0x040, "SYSPLLCLKSEL", 0).mask(0x3);
  pllClkUen_ = &r.define(0x044, "SYSPLLCLKUEN", 0).mask(0x1).onWrite([this](const Register::Write& w) {
    if ((w.value & 1u) && !(w.old & 1u)) pllSel_ = pllClkSel_->value() & 3u;
    updateClocks(now());
  });
  mainClkSel_ = &r.define(0x070, "MAINCLKSEL", 0).mask(0x3);
  mainClkUen_ = &r.define(0x074, "MAINCLKUEN", 0).mask(0x1).onWrite([this](const Register::Write& w) {
    if ((w.value & 1u) && !(w.old & 1u)) mainSel_ = mainClkSel_->value() & 3u;
    updateClocks(now());
  });
  ahbClkDiv_ = &r.define(0x078, "SYSAHBCLKDIV", 1).mask(0xFF).onWrite(clocks);
  // Bit 0 (the core, AHB, APB bridge, SYSCON and PMU) always reads 1.
  ahbClkCtrl_ = &r.define(0x080, "SYSAHBCLKCTRL", 0xDF).mask(0xFFFFE).onWrite([this](const Register::Write&) {
    chip_.powerChanged(now());
  });
  uartClkDiv_ = &r.define(0x094, "UARTCLKDIV", 0).mask(0xFF).onWrite(clocks);
  r.define(0x0E0, "CLKOUTSEL", 0).mask(0x3);
  r.define(0x0E4, "CLKOUTUEN", 0).mask(0x1);
  r.define(0x0E8, "CLKOUTDIV", 0).mask(0xFF);
  auto fractional = [this](const Register::Write&) { chip_.clockTreeChanged(now()); };
  uartFrgDiv_ = &r.define(0x0F0, "UARTFRGDIV", 0).mask(0xFF).onWrite(fractional);
  uartFrgMult_ = &r.define(0x0F4, "UARTFRGMULT", 0).mask(0xFF).onWrite(fractional);
  r.define(0x0FC, "EXTTRACECMD", 0, Access::WO).mask(0x3);
  porCap_ = &r.define(0x100, "PIOPORCAP0", 0, Access::RO);
  for (unsigned n = 0; n <= 6; ++n)  // IOCONCLKDIV6 at 0x134 down to IOCONCLKDIV0 at 0x14C
    r.define(0x14C - 4 * n, "IOCONCLKDIV" + std::to_string(n), 0).mask(0xFF);
  r.define(0x150, "BODCTRL", 0).mask(0x1F);
  r.define(0x154, "SYSTCKCAL", 0).mask(0x3FFFFFF);
  // The core's minimum interrupt latency in system clocks (the Cortex-M0+ IRQLATENCY input).
  irqLatency_ = &r.define(0x170, "IRQLATENCY", 0x10).mask(0xFF).onWrite([this](const Register::Write& w) {
    chip_.cpu.setMinInterruptLatency(w.value & 0xFF);
  });
  nmiSrc_ = &r.define(0x174, "NMISRC", 0).mask(0x8000001F).onWrite([this](const Register::Write&) {
    chip_.nmiSourceChanged();
  });
  for (unsigned n = 0; n < 8; ++n)
    pintsel_[n] = &r.define(0x178 + 4 * n, "PINTSEL" + std::to_string(n), 0)
                       .mask(0x3F)
                       .onWrite([this](const Register::Write&) {
                         indexPinInts();
                         pinint_->refresh(now());
                       });
  indexPinInts();
  starterp0_ = &r.define(0x204, "STARTERP0", 0).mask(0xFF);
  // SPI0 0, SPI1 1, USART0..2 3..5, I2C 8, WWDT 12, BOD 13, WKT 15: the device interrupt numbers.
  starterp1_ = &r.define(0x214, "STARTERP1", 0).mask(0xB13B);
  // The power configuration registers have reserved bits the user manual wants written in a
  // fixed pattern: PDSLEEPCFG's as ones, bits 14:8 of PDAWAKECFG and PDRUNCFG as 0b1101101 (as
  // they reset). A write that breaks the pattern is told once a register.
  pdSleepCfg_ = &r.define(0x230, "PDSLEEPCFG", 0xFFFF).mask(0xFFFF).onWrite([this](const Register::Write& w) {
    checkReserved("PDSLEEPCFG", w.value, kPdSleepReserved, kPdSleepReserved);
  });
  pdAwakeCfg_ = &r.define(0x234, "PDAWAKECFG", 0xEDB0).mask(0xFFFF).onWrite([this](const Register::Write& w) {
    checkReserved("PDAWAKECFG", w.value, kPdReservedMask, kPdReservedBits);
  });
  pdRunCfg_ = &r.define(0x238, "PDRUNCFG", 0xEDB0).mask(0xFFFF).onWrite([this](const Register::Write& w) {
    checkReserved("PDRUNCFG", w.value, kPdReservedMask, kPdReservedBits);
    updateClocks(now());
    chip_.powerChanged(now());
  });
  r.define(0x3F8, "DEVICE_ID", kDeviceId, Access::RO);

  pllLock_ = &addEvent("pll-lock", [this](Ticks when) {
    pllLocked_ = true;
    updateClocks(when);
  });
}

void Syscon::checkReserved(const char* name, uint32_t value, uint32_t mask, uint32_t want) {
  if ((value & mask) == want) return;
  char text[160];
  std::snprintf(text, sizeof text, "%s written with 0x%04X: its reserved bits (mask 0x%04X) must be written as 0x%04X",
                name, value & 0xFFFFu, mask, want);
  chip_.tellOnce(std::string("reserved:") + name, text);
}

void Syscon::connect() {
  pinint_ = &chip_.block<PinInt>();
}

void Syscon::indexPinInts() {
  channelsOn_.fill(0);
  for (unsigned n = 0; n < 8; ++n) channelsOn_[pinIntSelect(n)] |= static_cast<uint8_t>(1u << n);
}

void Syscon::onReset() {
  indexPinInts();
  pllSel_ = 0;
  mainSel_ = 0;
  deep_ = false;
  pllLocked_ = false;
  pllConfigValid_ = false;
  pllConfig_ = 0;
  sysHz_ = mainHz_ = kIrcHz;
  uartHz_ = 0;
  chip_.cpu.setMinInterruptLatency(irqLatency_->value() & 0xFF);
}

// Either power-down bit alone is enough to stop the IRC.
bool Syscon::ircRunning() const { return !deep_ && !(pdRunCfg_->value() & (IRCOUT_PD | IRC_PD)); }

uint32_t Syscon::wdtOscHz() const {
  // Analog output of FREQSEL (0.6 .. 4.6 MHz), divided by 2 * (1 + DIVSEL).
  static constexpr uint32_t kFclkana[16] = {0,         600'000,   1'050'000, 1'400'000, 1'750'000, 2'100'000,
                                            2'400'000, 2'700'000, 3'000'000, 3'250'000, 3'500'000, 3'750'000,
                                            4'000'000, 4'200'000, 4'400'000, 4'600'000};
  if (deep_ || (pdRunCfg_->value() & WDTOSC_PD)) return 0;
  uint32_t v = wdtOscCtrl_->value();
  // The reset value 0xA0 selects entry 5, 2.1 MHz, with DIVSEL 0, giving 1.05 MHz.
  return kFclkana[(v >> 5) & 0xF] / (2 * (1 + (v & 0x1F)));
}

uint32_t Syscon::pllInputHz() const {
  // The DIP8 has no crystal pins, and CLKIN is not modelled as a clock: only the IRC feeds it.
  return pllSel_ == 0 && ircRunning() ? kIrcHz : 0;
}

void Syscon::enterDeepSleep(Ticks when) {
  deep_ = true;
  // With deep_ set every main clock source counts as 0 and a lock in progress is cancelled.
  updateClocks(when);
}

void Syscon::wake(Ticks when) {
  deep_ = false;
  // Loaded before updateClocks(), which reads it to see what is powered. If the main clock comes
  // from the PLL, it stays 0 until the new lock completes.
  pdRunCfg_->set(pdAwakeCfg_->value());
  updateClocks(when);
  chip_.powerChanged(when);
}

void Syscon::updateClocks(Ticks when) {
  // PLL: any change of its power, input or dividers starts a new lock.
  uint32_t in = pllInputHz();
  uint32_t ctrl = pllCtrl_->value();
  // MSEL is bits 0 to 4 and PSEL bits 5 and 6. With 12 MHz in, 0x23 gives m = 4 and p = 2: 48 MHz
  // out and 192 MHz at the oscillator, which is in range. 0x03 gives only 96 MHz there and never
  // locks.
  uint32_t m = (ctrl & 0x1F) + 1, p = 1u << ((ctrl >> 5) & 3);
  bool powered = !deep_ && !(pdRunCfg_->value() & SYSPLL_PD);
  // 64 bits are needed: 12 MHz * 32 * 2 * 8 is over 6 GHz.
  uint64_t fout = uint64_t{in} * m, fcco = fout * 2 * p;
  bool valid = powered && in > 0 && fcco >= 156'000'000 && fcco <= 320'000'000 && fout <= 100'000'000;
  // The control value has 7 bits, so shifting the input by 8 keeps the two apart in one comparable
  // key.
  uint64_t config = (uint64_t{in} << 8) | ctrl;
  // This runs for unrelated writes too, such as a divider change. Comparing with the stored
  // configuration keeps those from dropping the lock or restarting its timer.
  if (valid != pllConfigValid_ || config != pllConfig_) {
    pllConfigValid_ = valid;
    pllConfig_ = config;
    pllLocked_ = false;
    if (valid) schedule(*pllLock_, when + kPllLockTime);
    else chip_.sched.cancel(*pllLock_);
  }
  uint32_t pllOut = pllLocked_ ? static_cast<uint32_t>(fout) : 0;

  uint32_t main = 0;
  if (!deep_) {
    switch (mainSel_) {
      case 0: main = ircRunning() ? kIrcHz : 0; break;
      case 1: main = in; break;
      case 2: main = wdtOscHz(); break;
      case 3: main = pllOut; break;
    }
  }
  uint32_t div = ahbClkDiv_->value() & 0xFF;
  // A divider of 0 switches the clock off and must not reach the division.
  uint32_t sys = div ? main / div : 0;
  uint32_t uart = uartClkDiv_->value() & 0xFF ? main / (uartClkDiv_->value() & 0xFF) : 0;
  // Compared before the fields are overwritten. The fields are then stored before the chip is
  // called, so code it runs reads the new frequencies.
  bool sysChanged = sys != sysHz_;
  bool changed = sysChanged || main != mainHz_ || uart != uartHz_;
  sysHz_ = sys;
  mainHz_ = main;
  uartHz_ = uart;
  if (sysChanged) chip_.systemClockChanged(sys, when);
  // Also called when only the main or UART clock moved. A system clock change makes both calls,
  // this one second.
  if (changed) chip_.clockTreeChanged(when);
}

}  // namespace lpcsim
