// Power management unit: the power mode WFI enters when SLEEPDEEP is set, the deep power-down
// controls and four general-purpose registers that survive deep power-down.
#pragma once
#include <cstdint>
#include <cstddef>

#include "memmap_8xx.h"

struct LPC_PMU_T {
  volatile uint32_t PCON;     // 0x00 PM 2:0, NODPD 3, SLEEPFLAG 8 (a 1 clears), DPDFLAG 11 (a 1 clears)
  volatile uint32_t GPREG[4];  // 0x04
  volatile uint32_t DPDCTRL;  // 0x14
};
static_assert(offsetof(LPC_PMU_T, DPDCTRL) == 0x14);

#define LPC_PMU (lpcBlock<LPC_PMU_T>(LPC_PMU_BASE))

constexpr uint32_t PMU_PCON_PM_MASK = 7;
constexpr uint32_t PMU_PCON_NODPD = 1u << 3;
constexpr uint32_t PMU_PCON_SLEEPFLAG = 1u << 8;
constexpr uint32_t PMU_PCON_DPDFLAG = 1u << 11;

constexpr uint32_t PMU_DPDCTRL_WAKEUPPHYS = 1u << 0;      // hysteresis on the WAKEUP pin
constexpr uint32_t PMU_DPDCTRL_WAKEPAD_DISABLE = 1u << 1;  // WAKEUP pin does not wake
constexpr uint32_t PMU_DPDCTRL_LPOSCEN = 1u << 2;        // 10 kHz low-power oscillator on
constexpr uint32_t PMU_DPDCTRL_LPOSCDPDEN = 1u << 3;     // ... and kept on in deep power-down

// The power modes of Chip_PMU_Sleep.
enum CHIP_PMU_MCUPOWER_T : uint8_t {
  PMU_MCU_SLEEP = 0,        // core clock stopped
  PMU_MCU_DEEP_SLEEP = 1,   // clocks stopped, flash in standby
  PMU_MCU_POWER_DOWN = 2,   // clocks stopped, flash off
  PMU_MCU_DEEP_PWRDOWN = 3,  // everything off but the PMU and WKT; waking resets the chip
};

/// Sets bits in DPDCTRL (PMU_DPDCTRL_ flags).
static inline void Chip_PMU_SetPowerDownControl(LPC_PMU_T* pPMU, uint32_t flags) { pPMU->DPDCTRL = pPMU->DPDCTRL | flags; }
/// Clears bits in DPDCTRL.
static inline void Chip_PMU_ClearPowerDownControl(LPC_PMU_T* pPMU, uint32_t flags) { pPMU->DPDCTRL = pPMU->DPDCTRL & ~flags; }
/// The sleep flags of PCON (PMU_PCON_SLEEPFLAG, PMU_PCON_DPDFLAG).
static inline uint32_t Chip_PMU_GetSleepFlags(LPC_PMU_T* pPMU) { return pPMU->PCON & (PMU_PCON_SLEEPFLAG | PMU_PCON_DPDFLAG); }
/// Clears the sleep flags in `flags`.
static inline void Chip_PMU_ClearSleepFlags(LPC_PMU_T* pPMU, uint32_t flags) {
  pPMU->PCON = (pPMU->PCON & (PMU_PCON_PM_MASK | PMU_PCON_NODPD)) | flags;
}

// Enters `mode` and waits for an interrupt there: SLEEPDEEP in the core's SCR (clear for plain
// sleep), the mode in PCON, then WFI. Returns after the wake-up interrupt has been served.
void Chip_PMU_Sleep(LPC_PMU_T* pPMU, CHIP_PMU_MCUPOWER_T mode);
