// beamthrower: a three-button IR remote control. A press on PIO0_2, PIO0_3 or PIO0_4 (a button
// to ground; the falling edge) sends that button's six-byte code as one pulse-distance frame
// with fixed timing on the 38 kHz carrier, through the IR LED on PIO0_0 (SCT output 0). The
// core sleeps between presses; a press during a send is dropped, and so are the contact's
// bounces, on the press and on the release of a button held past the end of its frame.
#include "chip.h"
#include "mrt.h"
#include "remocon.h"

namespace {
constexpr uint32_t BUTTONS = (1u << 2) | (1u << 3) | (1u << 4);
}  // namespace

// The button whose interrupt came last (0..2), or -1 while none is pending.
volatile int button = -1;

// One frame per button, sent byte 0 first, each byte most significant bit first.
uint8_t data[3][6] = {
    {0x55, 0x5A, 0xF1, 0x48, 0xC0, 0xCD},
    {0x55, 0x5A, 0xF1, 0x48, 0x40, 0xC5},
    {0x55, 0x5A, 0xF1, 0x48, 0x80, 0xC9},
};

extern "C" void PININT2_IRQHandler() {
  Chip_PININT_ClearIntStatus(LPC_PININT, PININTCH(2));
  button = 0;
}
extern "C" void PININT3_IRQHandler() {
  Chip_PININT_ClearIntStatus(LPC_PININT, PININTCH(3));
  button = 1;
}
extern "C" void PININT4_IRQHandler() {
  Chip_PININT_ClearIntStatus(LPC_PININT, PININTCH(4));
  button = 2;
}

int main() {
  // Timing in counts of the 30 MHz system clock: a 2697.6 us leader mark, 1346.4 us leader
  // space, 332.8 us marks, a 1-space three marks long and a 0-space one mark.
  irform_t ir;
  ir.lon = 80928;
  ir.loff = 40392;
  ir.t = 9984;
  ir.h = 30144;
  ir.l = 10080;
  ir.multi = false;
  ir.count1 = 6;
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_0_O, 0);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  // The LED pin is pulled down, so the LED stays dark until the SCT drives it; the buttons
  // pull up and read through hysteresis.
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO0, PIN_MODE_PULLDN);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO2, PIN_MODE_PULLUP);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO3, PIN_MODE_PULLUP);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO4, PIN_MODE_PULLUP);
  Chip_IOCON_PinEnableHysteresis(LPC_IOCON, IOCON_PIO2);
  Chip_IOCON_PinEnableHysteresis(LPC_IOCON, IOCON_PIO3);
  Chip_IOCON_PinEnableHysteresis(LPC_IOCON, IOCON_PIO4);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_GPIO);
  Chip_GPIO_SetPortDIRInput(LPC_GPIO_PORT, 0, BUTTONS);

  // Pin interrupts 2..4 on PIO0_2..4, on falling edges.
  Chip_SYSCTL_SetPinInterrupt(2, 2);
  Chip_SYSCTL_SetPinInterrupt(3, 3);
  Chip_SYSCTL_SetPinInterrupt(4, 4);
  Chip_PININT_SetPinModeEdge(LPC_PININT, PININTCH(2) | PININTCH(3) | PININTCH(4));
  Chip_PININT_EnableIntLow(LPC_PININT, PININTCH(2) | PININTCH(3) | PININTCH(4));

  mrtSetup();
  mrtSetupSleep();
  rc_setup(6);  // the carrier only; no receiver on this node

  NVIC_EnableIRQ(PININT2_IRQn);
  NVIC_EnableIRQ(PININT3_IRQn);
  NVIC_EnableIRQ(PININT4_IRQn);

  for (;;) {
    button = -1;
    // Tested with interrupts masked: a press after the test stays pending and ends the WFI.
    __disable_irq();
    while (button < 0) {
      __WFI();
      __enable_irq();
      __ISB();
      __disable_irq();
    }
    __enable_irq();
    ir.code1 = data[button];
    rc_transmit(&ir);
    // A button still held now would chatter when it is let go, and each bounce is a falling
    // edge: wait until every button is up and its contact has settled before listening again.
    if ((Chip_GPIO_GetPortValue(LPC_GPIO_PORT, 0) & BUTTONS) != BUTTONS) {
      do mrtSleep(MRT_MS(10));
      while ((Chip_GPIO_GetPortValue(LPC_GPIO_PORT, 0) & BUTTONS) != BUTTONS);
      mrtSleep(MRT_MS(20));
    }
  }
}
