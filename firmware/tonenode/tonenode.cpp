// tonenode: a square-wave oscillator. The SCT drives a 50 % square wave on PIO0_0; four
// switches to ground on PIO0_2 (selector bit 0) to PIO0_5 (bit 3) choose its frequency,
// (selector + 1) kHz, 1 to 16 kHz. A change of PIO0_2 starts a 100 ms delay (the contacts'
// bounce dies down meanwhile), after which the switches are read and the SCT set again. The
// core sleeps in between.
#include "chip.h"
#include "mrt.h"

namespace {
constexpr uint8_t TONE_OUT = 0;  // SCT output 0
constexpr uint8_t SW_PINT = 7;   // pin interrupt channel on PIO0_2
constexpr uint32_t SW_PINS = 0x3F;  // PIO0_0 .. PIO0_5 in masked port reads

// 50 % of the period in match reload 1; the counter restarts from 0 with the new period.
void toneStart() {
  Chip_SCTPWM_SetDutyCycle(LPC_SCT, 1, Chip_SCTPWM_PercentageToTicks(LPC_SCT, 50));
  Chip_SCTPWM_Start(LPC_SCT);
}
}  // namespace

// 100 ms after the first edge on PIO0_2: read the switches. The inputs are inverted, so a
// closed switch (pin low) reads 1; bits 0 and 1 (PIO0_0, PIO0_1) are shifted out.
void changeFreq() {
  const uint32_t sw = Chip_GPIO_GetMaskedPortValue(LPC_GPIO_PORT, 0);
  const uint32_t hz = ((sw >> 2) + 1) * 1000;
  Chip_SCTPWM_SetRate(LPC_SCT, hz);
  toneStart();
}

// An edge on PIO0_2. A delay already running is not restarted: the bounce after the first
// edge adds nothing.
extern "C" void PININT7_IRQHandler() {
  Chip_PININT_ClearIntStatus(LPC_PININT, PININTCH(SW_PINT));
  mrtOneshot(SystemCoreClock / 1000 * 100, changeFreq);
}

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_DisableFixedPin(SWM_FIXED_RST);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_0_O, 0);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  // 1 kHz from reset, whatever the switches say, until PIO0_2 first changes.
  Chip_SCT_Init(LPC_SCT);
  Chip_SCTPWM_SetRate(LPC_SCT, 1000);
  Chip_SCTPWM_SetDutyCycle(LPC_SCT, 1, Chip_SCTPWM_PercentageToTicks(LPC_SCT, 50));
  Chip_SCTPWM_SetOutPin(LPC_SCT, 1, TONE_OUT);
  Chip_SCTPWM_Start(LPC_SCT);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_IOCON_PinEnableInvert(LPC_IOCON, IOCON_PIO2);
  Chip_IOCON_PinEnableInvert(LPC_IOCON, IOCON_PIO3);
  Chip_IOCON_PinEnableInvert(LPC_IOCON, IOCON_PIO4);
  Chip_IOCON_PinEnableInvert(LPC_IOCON, IOCON_PIO5);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);

  Chip_GPIO_SetPortMask(LPC_GPIO_PORT, 0, ~SW_PINS);

  mrtSetup();

  // Until now the channel watched PIO0_0, the square wave, and recorded its edges: forget them,
  // or the first interrupt would come from the wave instead of the switch.
  Chip_SYSCTL_SetPinInterrupt(SW_PINT, 2);
  Chip_PININT_SetPinModeEdge(LPC_PININT, PININTCH(SW_PINT));
  Chip_PININT_ClearIntStatus(LPC_PININT, PININTCH(SW_PINT));
  Chip_PININT_EnableIntHigh(LPC_PININT, PININTCH(SW_PINT));
  Chip_PININT_EnableIntLow(LPC_PININT, PININTCH(SW_PINT));
  NVIC_EnableIRQ(PININT7_IRQn);

  for (;;) __WFI();
}
