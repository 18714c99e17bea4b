// blinkwake: an LED on PIO0_2, high for 0.5 s and low for 5 s, timed by the wake-up timer on
// the 10 kHz low-power oscillator while the chip sleeps in power-down mode.
#include "chip.h"

namespace {
constexpr uint8_t LED = 2;  // PIO0_2

// Power-down until the wake-up timer ends it. The main clock goes to the IRC first, a clock
// the chip can shut down and restart cleanly (the user manual asks for it before deep-sleep and
// power-down); after waking, the PLL that PDAWAKECFG powered again locks and takes over, so the
// system clock is the image's 30 MHz again.
void powerDown() {
  Chip_Clock_SetMainClockSource(SYSCTL_MAINCLKSRC_IRC);
  Chip_PMU_Sleep(LPC_PMU, PMU_MCU_POWER_DOWN);
  while (!Chip_Clock_IsSystemPLLLocked()) {
  }
  Chip_Clock_SetMainClockSource(SYSCTL_MAINCLKSRC_PLLOUT);
}
}  // namespace

extern "C" void WKT_IRQHandler() {
  Chip_WKT_ClearIntStatus(LPC_WKT);
  // Back to plain sleep; the next Chip_PMU_Sleep asks for power-down again.
  SCB->SCR = 0;
  LPC_PMU->PCON = 0;
}

int main() {
  SystemCoreClockUpdate();

  // PIO0_2 from SWDIO to GPIO; SWCLK stays on PIO0_3 for the debugger.
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, LED);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, LED);

  // Wake-up timer on the low-power oscillator, allowed to wake the chip.
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_WKT);
  Chip_SYSCTL_PeriphReset(RESET_WKT);
  Chip_SYSCTL_EnablePeriphWakeup(SYSCTL_WAKEUP_WKTINT);
  Chip_WKT_SetClockSource(LPC_WKT, WKT_CLKSRC_10KHZ);
  NVIC_EnableIRQ(WKT_IRQn);

  // No wake-up pin; the low-power oscillator on, also in deep power-down. Asleep, the brown-out
  // detector and the watchdog oscillator are off; on waking, the IRC, the flash and the PLL
  // come back and everything else of the wake-up configuration stays off.
  Chip_PMU_SetPowerDownControl(LPC_PMU, PMU_DPDCTRL_WAKEPAD_DISABLE | PMU_DPDCTRL_LPOSCEN | PMU_DPDCTRL_LPOSCDPDEN);
  Chip_SYSCTL_SetDeepSleepPD(SYSCTL_DEEPSLP_BOD_PD | SYSCTL_DEEPSLP_WDTOSC_PD);
  Chip_SYSCTL_SetWakeup(~(SYSCTL_SLPWAKE_IRCOUT_PD | SYSCTL_SLPWAKE_IRC_PD | SYSCTL_SLPWAKE_FLASH_PD | SYSCTL_SLPWAKE_SYSPLL_PD));

  for (;;) {
    Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, LED);
    Chip_WKT_LoadCount(LPC_WKT, 5000);  // 0.5 s at 10 kHz
    powerDown();

    Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, LED);
    Chip_WKT_LoadCount(LPC_WKT, 50000);  // 5 s
    powerDown();
  }
}
