// countreader: a second chip on a frequency counter node's bus, reading it as the node's reader
// does. I2C master on PIO0_0 (SDA) and PIO0_1 (SCL); from 1.5 s on, once a second, it reads the
// node's 4-byte count at 7-bit 0x24 (most significant byte first). reads counts the transfers,
// counts[] keeps the last eight results (counts[reads & 7] for each good one), errors counts the
// transfers the ROM driver reported as failed (the handler lets the loop go on).
#include "chip.h"
#include "i2cm.h"
#include "mrt.h"

volatile uint32_t reads, errors;
volatile uint32_t counts[8];

namespace {
volatile bool failedNow;
void failed(uint8_t, ErrorCode_t) {
  errors = errors + 1;
  failedNow = true;
}
constexpr uint8_t kNode = 0x24 << 1;
}  // namespace

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  i2cmSetupErr(failed);
  i2cmSetup();
  mrtSetup();

  mrtWait(MRT_MS(1500));
  for (;;) {
    uint8_t buf[5] = {kNode};
    failedNow = false;
    i2cmRx(buf, 5);
    if (!failedNow)
      counts[reads & 7] = uint32_t(buf[1]) << 24 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 8 | buf[4];
    reads = reads + 1;
    mrtWait(MRT_MS(1000));
  }
}
