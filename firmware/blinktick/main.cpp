// blinktick: an LED on PIO0_2 toggled every 500 ms from the SysTick interrupt.
#include "chip.h"

namespace {
constexpr uint8_t LED = 2;  // PIO0_2
}

extern "C" void SysTick_Handler() { Chip_GPIO_SetPinToggle(LPC_GPIO_PORT, 0, LED); }

int main() {
  SystemCoreClockUpdate();

  // PIO0_2 from SWDIO to GPIO; SWCLK stays on PIO0_3 for the debugger.
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, LED);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, LED);

  // Half a second of processor clocks; at 30 MHz that fits the 24-bit reload register.
  SysTick_Config(SystemCoreClock / 2);

  for (;;) __WFI();
}
