// romi2csprobe: an I2C slave on the boot ROM's driver (romi2cs, in the immediate form, or in
// the deferred one when built with ROMI2CS_DEFERRED) on PIO0_0 (SDA) and PIO0_1 (SCL), at
// address byte I2C_ADDR with I2C_RXN / I2C_TXN (default: 0x48, 2 and 4, as the frequency
// counter). i2csTxBuf holds 0xB1, 0xB2, ... in its txn bytes. The receive callback counts its
// calls in rxCalls and keeps the first data byte it found in rxSeen (and, in the deferred form,
// the transfer's error code in rxErrSeen). With PROBE_ERRCB an error callback counts its calls
// in errCalls and returns; without it none is installed. ready = 1 once i2csSetup has
// returned; then the probe sleeps.
#include "chip.h"
#include "romi2cs.h"

#ifndef I2C_ADDR
#define I2C_ADDR 0x48
#endif
#ifndef I2C_RXN
#define I2C_RXN 2
#endif
#ifndef I2C_TXN
#define I2C_TXN 4
#endif

volatile uint32_t ready;
volatile uint32_t rxCalls;
volatile uint8_t rxSeen;
volatile int rxErrSeen;
volatile uint32_t errCalls;

namespace {
void received() {
  rxCalls = rxCalls + 1;
  rxSeen = i2csRxBuf[1];
#ifdef ROMI2CS_DEFERRED
  rxErrSeen = i2csRxErr;
#endif
}
[[maybe_unused]] void failed() { errCalls = errCalls + 1; }
}  // namespace

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  for (unsigned i = 0; i < I2C_TXN; ++i) i2csTxBuf[i] = uint8_t(0xB1 + i);
#ifdef PROBE_ERRCB
  i2csSetupErr(failed);
#endif
  i2csSetupRx(received);
  i2csSetup(I2C_ADDR, I2C_RXN, I2C_TXN);
  ready = 1;
  for (;;) __WFI();
}
