// sonarpanel: the rangefinder node's distance on the LCD, read once a second. The node sends a
// negative value when it heard no echo; the screen then keeps the last distance it showed.
#include "aqm0802a.h"
#include "chip.h"
#include "form.h"
#include "i2cm.h"
#include "mrt.h"

namespace {
constexpr uint8_t NODE_ADRS = 0x29 << 1;  // the rangefinder node, as its address byte
constexpr uint8_t ALARM = 2;              // PIO0_2: lit on any bus failure
constexpr uint8_t ACTIVE = 3;             // PIO0_3

// Any I2C failure, from the node or the LCD: light the alarm and stop.
void alarm(uint8_t adrs, ErrorCode_t err) {
  Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, ALARM);
  for (;;) {
  }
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
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_GPIO);

  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, ALARM);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ALARM);
  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, ACTIVE);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ACTIVE);

  mrtSetup();
  i2cmSetupErr(alarm);
  i2cmSetup();
  lcdSetup();

  lcdLocate(0, 0);
  lcdPuts("Distance");
  lcdLocate(0, 1);
  lcdPuts("Wait....");

  uint8_t i2cbuf[3];
  i2cbuf[0] = NODE_ADRS;
  for (;;) {
    mrtWait(MRT_MS(1000));
    i2cmRx(i2cbuf, 3);
    const int distance = int16_t(i2cbuf[1] << 8 | i2cbuf[2]);
    if (distance < 0) continue;  // -1 no echo, -2 no signal
    lcdLocate(0, 1);
    lcdPuts(formDec(distance, 6, 0));
    lcdPuts("mm");
  }
}
