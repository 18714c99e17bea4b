// beamcatcher: an IR-controlled servo driver. It listens on the IR receiver module on PIO0_2
// and sends a servo pulse every 20 ms on PIO0_3 (open drain: driven low between pulses, let up
// by the servo line's pull-up during one). Three stored six-byte codes widen the pulse by
// 100 us, set it to 1500 us, or narrow it by 100 us. After reset: 2000 us for a second, 1000 us
// for a second, then 1500 us.
#include "chip.h"
#include "mrt.h"
#include "remocon.h"

namespace {
constexpr uint8_t IR_IN = 2;  // PIO0_2
constexpr uint8_t PULSE = 3;  // PIO0_3
// A hobby servo's range: pulses outside it drive the horn against its end stop.
constexpr uint32_t WIDTH_MIN_US = 500;
constexpr uint32_t WIDTH_MAX_US = 2500;
}  // namespace

// The pulse width in system clocks, written by the main loop, read by the pulse interrupt.
volatile uint32_t pulseWidth;

// Wider, centre, narrower.
uint8_t data[3][6] = {
    {0x55, 0x5A, 0xF1, 0x48, 0x1B, 0x8F},
    {0x55, 0x5A, 0xF1, 0x48, 0xEB, 0x80},
    {0x55, 0x5A, 0xF1, 0x48, 0x4A, 0x8B},
};

// One-shot callback: the end of a pulse.
void pulseStop() { Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, PULSE); }

// Periodic callback: the start of a pulse, every 20 ms.
void pulseStart() {
  Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, PULSE);
  mrtOneshot(pulseWidth, pulseStop);
}

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO3, PIN_MODE_INACTIVE);
  Chip_IOCON_PinEnableOpenDrainMode(LPC_IOCON, IOCON_PIO3);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, PULSE);

  rc_setup(IR_IN);
  mrtSetup();
  mrtSetupSleep();

  const uint32_t us = SystemCoreClock / 1000000;
  pulseWidth = us * 2000;
  mrtRepeat(SystemCoreClock / 1000 * 20, pulseStart);
  mrtSleep(SystemCoreClock / 1000 * 1000);
  pulseWidth = us * 1000;
  mrtSleep(SystemCoreClock / 1000 * 1000);
  pulseWidth = us * 1500;

  irform_t ir1, ir2;
  uint8_t code1[32], code2[32];
  ir1.code1 = code1;
  ir1.code2 = code2;
  ir2.count1 = 6;
  ir2.multi = false;

  for (;;) {
    if (rc_receive(&ir1) != RC_ERR_NORMAL) continue;
    for (unsigned row = 0; row < 3; ++row) {
      ir2.code1 = data[row];
      if (rc_ircmp(&ir1, &ir2) != 0) continue;
      // Kept within the servo's range: at an end a further step that way changes nothing.
      const uint32_t width = pulseWidth;
      if (row == 0) {
        if (width + us * 100 <= us * WIDTH_MAX_US) pulseWidth = width + us * 100;
      } else if (row == 1) {
        pulseWidth = us * 1500;
      } else {
        if (width >= us * (WIDTH_MIN_US + 100)) pulseWidth = width - us * 100;
      }
      break;
    }
  }
}
