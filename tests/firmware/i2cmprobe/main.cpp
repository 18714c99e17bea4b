// i2cmprobe: the blocking master on PIO0_0 (SDA) and PIO0_1 (SCL) against a device at 7-bit
// address 0x50 and nobody at 0x77. step counts the transfers begun, in this order:
//   1. i2cmTx of the address byte alone (count 1);
//   2. i2cmTx of 0xA0 then 0x11, 0x22, 0x33 (count 4);
//   3. i2cmRx of 3 bytes into rxBuf (count 4), byte 0 set to the address byte;
//   4. i2cmTx of one byte to 0x77, which does not answer;
//   5. i2cmRx of 2 bytes from 0x77.
// With PROBE_HANDLER the error handler, installed before i2cmSetup, keeps its arguments in
// errAddr / errCode (those of its first call in firstAddr / firstCode) and counts its calls in
// errCalls; without it the image stops in step 4.
// With PROBE_SLOW_CLOCK, SystemCoreClock is set too low for 100 kHz before i2cmSetup, so that
// the bit rate is refused. done = 1 at the end; then the probe sleeps.
#include "chip.h"
#include "i2cm.h"

volatile uint32_t step;
volatile uint32_t done;
uint8_t rxBuf[4];
volatile uint32_t errAddr, errCode, errCalls;
volatile uint32_t firstAddr, firstCode;

namespace {
[[maybe_unused]] void failed(uint8_t addr, ErrorCode_t code) {
  if (errCalls == 0) {
    firstAddr = addr;
    firstCode = code;
  }
  errAddr = addr;
  errCode = code;
  errCalls = errCalls + 1;
}
constexpr uint8_t kDevice = 0x50 << 1;
constexpr uint8_t kAbsent = 0x77 << 1;
}  // namespace

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

#ifdef PROBE_HANDLER
  i2cmSetupErr(failed);
#endif
#ifdef PROBE_SLOW_CLOCK
  SystemCoreClock = 100000;
#endif
  i2cmSetup();

  uint8_t buf[4] = {kDevice};
  step = 1;
  i2cmTx(buf, 1);
  step = 2;
  buf[1] = 0x11;
  buf[2] = 0x22;
  buf[3] = 0x33;
  i2cmTx(buf, 4);
  step = 3;
  rxBuf[0] = kDevice;
  i2cmRx(rxBuf, 4);
  step = 4;
  buf[0] = kAbsent;
  i2cmTx(buf, 2);
  step = 5;
  i2cmRx(buf, 3);
  done = 1;
  for (;;) __WFI();
}
