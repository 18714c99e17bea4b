// throbnode: the beat counter as an I2C node at address 38 (0x26): the rate in a one-byte
// window; the master writes one byte: bits 5..0 the ladder (step 0..31, bit 5 the VDDCMP
// reference), bit 7 mutes the buzzer. SDA on PIO0_4, SCL on PIO0_1.
#include "chip.h"
#include "i2cs.h"
#include "mrt.h"
#include "../throbmeter/throbmeter.h"

namespace {
constexpr uint8_t I2C_ADDR = 0x26;  // 7-bit bus address
constexpr uint8_t MUTE = 0x80;
}  // namespace

bool throbBeat(uint32_t rate) {
  i2csTxBuf[0] = uint8_t(rate);
  return (i2csRxBuf[0] & MUTE) == 0;  // the mute bit is read at every beat
}

// End of an I2C transaction: a plain write sets the threshold.
void changeLad(uint8_t rxn, uint8_t txn) {
  if (rxn != 0 && txn == 0) setLadder(i2csRxBuf[0]);
}

int main() {
  SystemCoreClockUpdate();

  throbPins();
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 4);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  throbSetup();
  mrtSetup();
  throbComparator();

  i2csSetupCallback(changeLad);
  i2csSetup(I2C_ADDR, 1, 1);
  for (;;) __WFI();
}
