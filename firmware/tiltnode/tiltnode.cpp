// tiltnode: two motors driven by the tilt of an ADXL345 on the I2C bus (SDA PIO0_0, SCL
// PIO0_1). Every 200 ms the X axis sets motor 0 and the Y axis motor 1. Each motor has one PWM
// output per direction of rotation, all four from the SCT at 20 kHz: the sign of the axis picks
// the output, its magnitude the duty in coarse steps, with a dead zone around level.
//
//   motor 0: X >= 0 on PIO0_5 (SCT output 0), X < 0 on PIO0_4 (output 1)
//   motor 1: Y >= 0 on PIO0_2 (SCT output 2), Y < 0 on PIO0_3 (output 3)
#include "adxl345.h"
#include "chip.h"
#include "i2cm.h"
#include "mrt.h"

#define ACL_TOLERANT 4  // counts (about 16 mg) around level that drive nothing

namespace {
constexpr uint32_t PWM_HZ = 20000;
}  // namespace

// The high time of SCT match `index` (1..4) in percent of the period, from the next period on.
// 100 keeps the output high (the clear falls on the set, and the set wins).
void pwmDutySetup(uint8_t index, uint8_t duty) {
  Chip_SCTPWM_SetDutyCycle(LPC_SCT, index, Chip_SCTPWM_PercentageToTicks(LPC_SCT, duty));
}

// One motor from one axis value. The output of the other direction is zeroed first, so the two
// outputs of a motor are never on in the same period, even if a period starts between the two
// writes.
void setRpm(int motor, int slope) {
  const uint8_t forward = (motor & 1) ? 3 : 1;
  uint8_t index;
  if (slope < 0) {
    pwmDutySetup(forward, 0);
    slope = -slope;
    index = uint8_t(forward + 1);
  } else {
    pwmDutySetup(uint8_t(forward + 1), 0);
    index = forward;
  }
  uint8_t duty;
  if (slope < ACL_TOLERANT) duty = 0;
  else if (slope >= 224) duty = 100;
  else duty = uint8_t(slope / 32 * 10 + 35);
  pwmDutySetup(index, duty);
}

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_DisableFixedPin(SWM_FIXED_RST);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_0_O, 5);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_1_O, 4);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_2_O, 2);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_3_O, 3);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  i2cmSetup();
  aclSetup();
  mrtSetup();

  // All four outputs off until the first reading.
  Chip_SCT_Init(LPC_SCT);
  Chip_SCTPWM_SetRate(LPC_SCT, PWM_HZ);
  for (uint8_t index = 1; index <= 4; ++index) {
    Chip_SCTPWM_SetDutyCycle(LPC_SCT, index, 0);
    Chip_SCTPWM_SetOutPin(LPC_SCT, index, uint8_t(index - 1));
  }
  Chip_SCTPWM_Start(LPC_SCT);

  for (;;) {
    int16_t x, y, z;
    aclReadAxis(&x, &y, &z);
    setRpm(0, x);
    setRpm(1, y);
    mrtWait(SystemCoreClock / 1000 * 200);
  }
}
