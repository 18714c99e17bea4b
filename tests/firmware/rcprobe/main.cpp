// rcprobe: rc_receive over and over on PIO0_2, as the analyzer calls it (the record and both
// 32-byte buffers in main's frame, the timer service set up first). Each result goes into
// probeRet, the record into probeIr and the bytes into probeCode1/probeCode2 for the tests to
// read; probeCalls counts the calls that returned. probeCmp is rc_ircmp of each capture against
// the one before it. PIO0_4 toggles at every return, so a test sees the moment on a pin.

#include "chip.h"
#include "mrt.h"
#include "remocon.h"

volatile int probeRet = 1;
volatile uint32_t probeCalls;
volatile int probeCmp = 1;
irform_t probeIr;
uint8_t probeCode1[32], probeCode2[32];

int main() {
  SystemCoreClockUpdate();
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, 4);
  mrtSetup();
  mrtSetupSleep();
  rc_setup(2);

  irform_t ir;
  uint8_t code1[32], code2[32];
  ir.code1 = code1;
  ir.code2 = code2;
  for (;;) {
    const int ret = rc_receive(&ir);
    probeCmp = rc_ircmp(&ir, &probeIr);
    probeIr = ir;
    probeIr.code1 = probeCode1;
    probeIr.code2 = probeCode2;
    for (unsigned i = 0; i < 32; ++i) {
      probeCode1[i] = code1[i];
      probeCode2[i] = code2[i];
    }
    probeRet = ret;
    probeCalls = probeCalls + 1;
    Chip_GPIO_SetPinToggle(LPC_GPIO_PORT, 0, 4);
  }
}
