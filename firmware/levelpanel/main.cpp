// levelpanel: the comparator ADC node's reading in volts on the LCD, once a second.
#include "aqm0802a.h"
#include "chip.h"
#include "form.h"
#include "i2cm.h"
#include "mrt.h"

constexpr uint8_t ADC_ADRS = 0x25 << 1;  // the comparator ADC node, as its address byte

namespace {
constexpr uint8_t ALARM = 2;   // PIO0_2: lit on any bus failure
constexpr uint8_t ACTIVE = 3;  // PIO0_3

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

  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, ALARM);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ALARM);
  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, ACTIVE);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ACTIVE);

  mrtSetup();
  i2cmSetupErr(alarm);
  i2cmSetup();
  lcdSetup();

  lcdLocate(0, 0);
  lcdPuts("Voltage ");
  lcdLocate(0, 1);
  lcdPuts("Wait....");

  uint8_t i2cbuf[3];
  i2cbuf[0] = ADC_ADRS;
  mrtWait(MRT_MS(1000));
  lcdLocate(5, 1);
  lcdPuts("V  ");  // the unit stays; the loop rewrites only the five characters before it
  for (;;) {
    i2cmRx(i2cbuf, 3);
    const int volt = int16_t(i2cbuf[1] << 8 | i2cbuf[2]);  // millivolts
    lcdLocate(0, 1);
    lcdPuts(formDec(volt, 1, 3));
    mrtWait(MRT_MS(1000));
  }
}
