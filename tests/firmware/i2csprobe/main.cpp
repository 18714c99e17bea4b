// i2csprobe: the register-window slave on PIO0_0 (SDA) and PIO0_1 (SCL), at 7-bit address
// I2C_ADDR with the windows I2C_RXN / I2C_TXN (default: the rangefinder's 0x29, 1 and 2). The window bytes of i2csTxBuf hold 0xA1, 0xA2, ... ; the rest of it stays 0.
// With PROBE_CALLBACK the completion callback keeps its last arguments in cbRx / cbTx and counts
// its calls in cbCalls; without it none is installed. ready = 1 once the slave is set up; then
// the probe sleeps.
#include "chip.h"
#include "i2cs.h"

#ifndef I2C_ADDR
#define I2C_ADDR 0x29
#endif
#ifndef I2C_RXN
#define I2C_RXN 1
#endif
#ifndef I2C_TXN
#define I2C_TXN 2
#endif

volatile uint32_t ready;
volatile uint8_t cbRx, cbTx;
volatile uint32_t cbCalls;

namespace {
[[maybe_unused]] void done(uint8_t rxn, uint8_t txn) {
  cbRx = rxn;
  cbTx = txn;
  cbCalls = cbCalls + 1;
}
}  // namespace

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  for (unsigned i = 0; i < I2C_TXN; ++i) i2csTxBuf[i] = uint8_t(0xA1 + i);
#ifdef PROBE_CALLBACK
  i2csSetupCallback(done);
#endif
  i2csSetup(I2C_ADDR, I2C_RXN, I2C_TXN);
  ready = 1;
  for (;;) __WFI();
}
