// rctxprobe: rc_transmit of four records on the IR LED pin PIO0_3 (SCT output 0), 100 ms apart:
// six bytes single; the byte 0x80; no byte at all; a two-frame record (0xA5, then 0x3C after a
// 20 ms gap); then a hand-built record with 0-spaces of no length. probeSent counts the sends
// that returned.
#include "chip.h"
#include "mrt.h"
#include "remocon.h"

volatile uint32_t probeSent;

namespace {
uint8_t six[6] = {0x55, 0x5A, 0xF1, 0x48, 0x40, 0xC5};
uint8_t top[1] = {0x80};
uint8_t first[1] = {0xA5};
uint8_t second[1] = {0x3C};
}  // namespace

int main() {
  SystemCoreClockUpdate();
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_0_O, 3);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);
  mrtSetup();
  mrtSetupSleep();
  rc_setup(2);

  // Lengths in microseconds of the running clock: 2.7 ms + 1.35 ms leader, 333 us marks,
  // 1-spaces of 1 ms, 0-spaces of 336 us.
  const uint32_t us = SystemCoreClock / 1000000;
  irform_t ir;
  ir.lon = 2700 * us;
  ir.loff = 1350 * us;
  ir.t = 333 * us;
  ir.h = 1000 * us;
  ir.l = 336 * us;
  ir.gap = 20000 * us;
  ir.multi = false;

  struct Send {
    uint8_t* code1;
    uint8_t count1;
    bool multi;
  } sends[4] = {{six, 6, false}, {top, 1, false}, {top, 0, false}, {first, 1, true}};
  for (const Send& s : sends) {
    mrtSleep(100000 * us);
    ir.code1 = s.code1;
    ir.count1 = s.count1;
    ir.multi = s.multi;
    ir.code2 = second;
    ir.count2 = 1;
    rc_transmit(&ir);
    probeSent = probeSent + 1;
  }
  // A 0-space of 0 counts: sleeping for it would never end.
  mrtSleep(100000 * us);
  ir.code1 = top;
  ir.count1 = 1;
  ir.multi = false;
  ir.l = 0;
  rc_transmit(&ir);
  probeSent = probeSent + 1;
  for (;;) __WFI();
}
