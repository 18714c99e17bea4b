// sensorprobe: the sensor drivers on PIO0_0 (SDA) and PIO0_1 (SCL), measuring every 20 ms and
// leaving each result in globals.
//   PROBE_AOS: aosMeasure into hum and tmp (both 7777 until a reply is taken), its result in
//              ret; the error handler counts the not-acknowledges of 0xB8 in nakCalls and
//              every other failure in otherCalls, and returns.
//   PROBE_LPS: lpsSetup, WHO_AM_I into whoami, then lpsMeasure into atm and dum.
// calls counts the measurements completed.
#include "chip.h"
#include "i2cm.h"
#include "mrt.h"
#ifdef PROBE_AOS
#include "am2321.h"
#endif
#ifdef PROBE_LPS
#include "lps25h.h"
#endif

volatile uint32_t calls;
volatile uint32_t nakCalls, otherCalls, lastCode, lastAddr;
volatile int hum = 7777, tmp = 7777, ret = 1;
volatile float atm, dum;
volatile uint32_t whoami;

namespace {
void failed(uint8_t addr, ErrorCode_t code) {
  lastAddr = addr;
  lastCode = code;
  if (addr == 0xB8 && code == ERR_I2C_NAK) nakCalls = nakCalls + 1;
  else otherCalls = otherCalls + 1;
}
}  // namespace

int main() {
  SystemCoreClockUpdate();
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);
  mrtSetup();
  i2cmSetupErr(failed);
  i2cmSetup();
#ifdef PROBE_LPS
  lpsSetup();
  whoami = lpsRead(0x0F);
#endif
  for (;;) {
#ifdef PROBE_AOS
    int h = hum, t = tmp;
    ret = aosMeasure(&h, &t);
    hum = h;
    tmp = t;
#endif
#ifdef PROBE_LPS
    float a, d;
    lpsMeasure(&a, &d);
    atm = a;
    dum = d;
#endif
    calls = calls + 1;
    mrtWait(MRT_MS(20));
  }
}
