// rcprobe: rc_receive over and over on PIO0_2, with the timer service set up first as the
// analyzer does. The record and its two 32-byte buffers sit in probeArea between guard bytes,
// so a test can tell every byte a call may write from every byte it must not. After each call
// the result goes into probeRet, copies of the record and bytes into probeIr, probeCode1 and
// probeCode2, rc_ircmp of the capture against the one before into probeCmp; probeCalls counts
// the calls that returned, and PIO0_4 toggles, so a test sees the moment on a pin.
// probeTally counts the results: index result + 4 for the five codes, index 5 for anything else.
#include "chip.h"
#include "mrt.h"
#include "remocon.h"

struct ProbeArea {
  uint8_t guard0[8];
  uint8_t code1[32];
  uint8_t guard1[8];
  uint8_t code2[32];
  uint8_t guard2[8];
  irform_t ir;
  uint8_t guard3[8];
};
ProbeArea probeArea = {
    {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}, {},
    {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}, {},
    {0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3}, {},
    {0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C}};

volatile int probeRet = 1;
volatile uint32_t probeCalls;
volatile int probeCmp = 1;
uint32_t probeTally[6];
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

  irform_t& ir = probeArea.ir;
  ir.code1 = probeArea.code1;
  ir.code2 = probeArea.code2;
  for (;;) {
    const int ret = rc_receive(&ir);
    probeCmp = rc_ircmp(&ir, &probeIr);
    probeIr = ir;
    probeIr.code1 = probeCode1;
    probeIr.code2 = probeCode2;
    for (unsigned i = 0; i < 32; ++i) {
      probeCode1[i] = probeArea.code1[i];
      probeCode2[i] = probeArea.code2[i];
    }
    probeRet = ret;
    ++probeTally[ret >= -4 && ret <= 0 ? ret + 4 : 5];
    probeCalls = probeCalls + 1;
    Chip_GPIO_SetPinToggle(LPC_GPIO_PORT, 0, 4);
  }
}
