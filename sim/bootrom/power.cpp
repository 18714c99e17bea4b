// Power driver: set_pll (system PLL and system clock divider for a wanted system clock) and
// set_power (flash timing for a system clock). It works on the caller's stack only and keeps no
// state: everything it needs is in the clock registers and the command.
#include <cstdint>

#include "fmc_8xx.h"
#include "rom_api.h"
#include "sysctl_8xx.h"

namespace {

// Limits of the clock tree, in kHz.
constexpr uint32_t kPllInMin = 10000;     // PLL input range
constexpr uint32_t kPllInMax = 25000;
constexpr uint32_t kPllOutMax = 100000;   // PLL output (the main clock)
constexpr uint32_t kFccoMin = 156000;     // current-controlled oscillator: 2 * P * output
constexpr uint32_t kFccoMax = 320000;
constexpr uint32_t kSysClockMax = 30000;  // system clock
constexpr uint32_t kDivMax = 255;         // system clock divider
constexpr uint32_t kMMax = 32;            // feedback divider M = MSEL + 1

struct PllSetting {
  uint32_t pllctrl = 0;  // SYSPLLCTRL
  uint32_t div = 0;      // SYSAHBCLKDIV; 0 = none found
  uint32_t khz = 0;      // system clock reached
};

// PSEL for a PLL output of `out` kHz: P = 1, 2, 4 or 8 with FCCO = 2 * P * out in range;
// -1 if there is none.
int postDivider(uint32_t out) {
  for (int psel = 0; psel < 4; ++psel) {
    const uint32_t fcco = 2 * (1u << psel) * out;
    if (fcco >= kFccoMin && fcco <= kFccoMax) return psel;
  }
  return -1;
}

// Whether `khz` is a better answer to the wanted clock than `best` under `mode`. Ties keep the
// earlier candidate, that is the lower main clock.
bool better(uint32_t mode, uint32_t want, uint32_t khz, const PllSetting& best) {
  if (best.div == 0) return true;
  switch (mode) {
    case CPU_FREQ_LTE:
      return khz > best.khz;
    case CPU_FREQ_GTE:
      return khz < best.khz;
    default: {  // CPU_FREQ_APPROX
      const uint32_t d = khz > want ? khz - want : want - khz;
      const uint32_t bd = best.khz > want ? best.khz - want : want - best.khz;
      return d < bd;
    }
  }
}

// Searches M (main clock = input * M) and the system clock divider for the wanted clock.
PllSetting search(uint32_t in, uint32_t want, uint32_t mode) {
  PllSetting best;
  for (uint32_t m = 1; m <= kMMax && in * m <= kPllOutMax; ++m) {
    const uint32_t out = in * m;
    const int psel = postDivider(out);
    if (psel < 0) continue;
    const uint32_t pllctrl = (m - 1) | (uint32_t(psel) << SYSCTL_SYSPLLCTRL_PSEL_SHIFT);
    // The two dividers around the wanted clock: the one that stays at or below it, the one that
    // stays at or above it.
    const uint32_t below = (out + want - 1) / want;
    const uint32_t above = out / want;
    const uint32_t candidates[2] = {below, above > kDivMax ? kDivMax : above};
    for (uint32_t div : candidates) {
      if (div == 0 || div > kDivMax) continue;
      const uint32_t khz = out / div;
      if (khz > kSysClockMax) continue;
      bool fits;
      switch (mode) {
        case CPU_FREQ_EQU:
          fits = khz * div == out && khz == want;
          break;
        case CPU_FREQ_LTE:
          fits = khz <= want;
          break;
        case CPU_FREQ_GTE:
          fits = khz >= want;
          break;
        default:
          fits = true;
          break;
      }
      if (fits && better(mode, want, khz, best)) best = {pllctrl, div, khz};
    }
    if (mode == CPU_FREQ_EQU && best.div != 0) break;
  }
  return best;
}

void set_pll(uint32_t cmd[], uint32_t resp[]) {
  const uint32_t in = cmd[0], want = cmd[1], mode = cmd[2], timeout = cmd[3];
  LPC_SYSCTL_T* const sysctl = LPC_SYSCTL;
  // A refused command leaves the clocks alone and reports the input clock.
  resp[1] = in;
  if (in < kPllInMin || in > kPllInMax || want == 0 || want > kSysClockMax) {
    resp[0] = PLL_INVALID_FREQ;
    return;
  }
  if (mode > CPU_FREQ_APPROX) {
    resp[0] = PLL_INVALID_MODE;
    return;
  }
  // No clock at or below the wanted one exists when even the slowest main clock (the input
  // itself) over the largest divider is faster: a frequency out of range, not one the search
  // missed. The modes that accept a faster clock still find input / 255.
  if ((mode == CPU_FREQ_EQU || mode == CPU_FREQ_LTE) && want * kDivMax < in) {
    resp[0] = PLL_INVALID_FREQ;
    return;
  }
  const PllSetting s = search(in, want, mode);
  if (s.div == 0) {
    resp[0] = PLL_FREQ_NOT_FOUND;
    return;
  }

  // Run from the PLL input while the PLL is reprogrammed.
  sysctl->MAINCLKSEL = SYSCTL_MAINCLKSRC_PLLIN;
  sysctl->MAINCLKUEN = 0;
  sysctl->MAINCLKUEN = 1;
  sysctl->PDRUNCFG = sysctl->PDRUNCFG | SYSCTL_SLPWAKE_SYSPLL_PD;
  sysctl->SYSPLLCTRL = s.pllctrl;
  sysctl->PDRUNCFG = sysctl->PDRUNCFG & ~SYSCTL_SLPWAKE_SYSPLL_PD;
  // A time-out of 0 waits as long as the lock takes.
  uint32_t left = timeout;
  while (!(sysctl->SYSPLLSTAT & SYSCTL_SYSPLLSTAT_LOCK)) {
    if (timeout != 0 && --left == 0) {
      resp[0] = PLL_NOT_LOCKED;
      resp[1] = in / sysctl->SYSAHBCLKDIV;
      return;
    }
  }
  // The new divider before the faster clock, so the system clock never exceeds its limit.
  sysctl->SYSAHBCLKDIV = s.div;
  sysctl->MAINCLKSEL = SYSCTL_MAINCLKSRC_PLLOUT;
  sysctl->MAINCLKUEN = 0;
  sysctl->MAINCLKUEN = 1;
  resp[0] = PLL_CMD_SUCCESS;
  resp[1] = s.khz;
}

// cmd: main clock (MHz), mode, system clock (MHz). Flash reads take one system clock up to
// 20 MHz and two above; the power profile itself has nothing to set in this stand-in.
void set_power(uint32_t cmd[], uint32_t resp[]) {
  const uint32_t mainMHz = cmd[0], mode = cmd[1], sysMHz = cmd[2];
  if (sysMHz == 0 || sysMHz > kSysClockMax / 1000 || mainMHz < sysMHz || mainMHz > kPllOutMax / 1000) {
    resp[0] = PWR_INVALID_FREQ;
    return;
  }
  if (mode > PWR_LOW_CURRENT) {
    resp[0] = PWR_INVALID_MODE;
    return;
  }
  const FMC_FLASHTIM_T t = sysMHz > 20 ? FLASHTIM_30MHZ_CPU : FLASHTIM_20MHZ_CPU;
  LPC_FMC->FLASHCFG = (LPC_FMC->FLASHCFG & ~FMC_FLASHCFG_FLASHTIM_MASK) | t;
  resp[0] = PWR_CMD_SUCCESS;
}

}  // namespace

// Slot order of the published API: set_pll, set_power.
extern "C" const PWRD_API_T rom_power_api = {&set_pll, &set_power};
