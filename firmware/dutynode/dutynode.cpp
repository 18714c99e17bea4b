// dutynode: three PWM outputs at 255 Hz on the I2C bus at address 0x26. A master writes three
// duties in percent (channel 0 on PIO0_2, 1 on PIO0_3, 2 on PIO0_4) and reads them back. The
// SCT makes the waveforms by itself, so the core sleeps between transfers. Should the slave
// fail to set up or to arm, the outputs show the alarm pattern: channel 0 at 99 %, the other
// two low.
#include "chip.h"
#include "romi2cs.h"
#include "pwm.h"

namespace {
constexpr uint32_t I2C_ADDR = 0x26;  // 7-bit bus address
constexpr uint32_t PWM_HZ = 255;
}  // namespace

// A finished write: all three duties at once, echoed to the read window.
void i2csRxCallback() {
  for (uint8_t i = 0; i < 3; ++i) {
    const uint8_t duty = i2csRxBuf[i + 1];
    i2csTxBuf[i] = duty;
    pwmDutySetup(i, duty);
  }
}

// The slave could not be set up or armed: a pattern nobody would write, and the read window
// as it was.
void i2csAlarmCallback() {
  pwmDutySetup(0, 99);
  pwmDutySetup(1, 0);
  pwmDutySetup(2, 0);
}

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_0_O, 2);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_1_O, 3);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_2_O, 4);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  pwmCounterSetup(PWM_HZ);
  pwmChannelSetup(0, 50);
  pwmChannelSetup(1, 50);
  pwmChannelSetup(2, 50);
  pwmStart();

  i2csSetupErr(i2csAlarmCallback);
  i2csSetupRx(i2csRxCallback);
  i2csSetup(I2C_ADDR << 1, 4, 3);

  for (;;) __WFI();
}
