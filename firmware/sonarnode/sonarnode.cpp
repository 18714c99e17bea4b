// sonarnode: an ultrasonic rangefinder on the I2C bus at address 0x29. A 40 kHz burst from
// CTOUT_0 (PIO0_2) and CTOUT_1 (PIO0_3) in anti-phase drives the transmitter push-pull; the
// receiver's output on PIO0_0 is compared with a ladder threshold, and the time from the burst
// start until the comparator falls, counted on MRT channel 2, is turned into millimetres. The
// distance (or -1: no echo within 100 ms, -2: no signal after the blanking) is served high byte
// first in the 2-byte read window about once a second; a 1-byte write sets the ladder step.
#include "chip.h"
#include "i2cs.h"
#include "mrt.h"

namespace {
constexpr uint8_t I2C_ADDR = 0x29;  // 7-bit bus address
constexpr uint32_t BURST_HZ = 40000;
constexpr uint32_t BURST_DUTY = 50;     // percent
constexpr uint32_t LADDER_START = 15;   // threshold 15/31 of the supply
constexpr uint32_t MM_PER_MS = 170;     // half of 340 m/s
}  // namespace

volatile bool timeout;

// MRT channel 2: the measurement window of 100 ms has run out.
void sonarTimeout() { timeout = true; }

// End of an I2C transaction: a plain write sets the ladder step (bits 4..0) and reference
// (bit 5); bits 7..6 fall off when the ladder is enabled again.
void changeLad(uint8_t rxn, uint8_t txn) {
  if (rxn == 0 || txn != 0) return;
  Chip_ACMP_SetupVoltLadder(LPC_CMP, i2csRxBuf[0], false);
  Chip_ACMP_EnableVoltLadder(LPC_CMP);
}

int sonarDistance() {
  timeout = false;
  // Channel 2 counts the window down; its counter is also this measurement's stopwatch.
  mrtOneshot(MRT_MS(100), sonarTimeout);
  Chip_SCTPWM_Start(LPC_SCT);
  mrtSleep(MRT_US(320));  // 12.8 periods of 40 kHz
  Chip_SCTPWM_Stop(LPC_SCT);
  mrtSleep(MRT_US(50));   // blanking while the transmitter rings down
  if (!(LPC_CMP->CTRL & ACMP_CTRL_COMPSTAT)) return -2;
  while (LPC_CMP->CTRL & ACMP_CTRL_COMPSTAT) {
    if (timeout) return -1;
  }
  // The stopwatch first: the division below takes a few hundred clocks.
  const uint32_t left = LPC_MRT->CHANNEL[2].TIMER;
  const uint32_t k = SystemCoreClock / 1000;
  return int((100 * k - left) * MM_PER_MS / k);
}

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_IOCON);
  Chip_IOCON_PinSetMode(LPC_IOCON, IOCON_PIO0, PIN_MODE_INACTIVE);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_IOCON);

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_EnableFixedPin(SWM_FIXED_ACMP_I1);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_0_O, 2);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_1_O, 3);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 4);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  // Transmitter: output 0 high in the first half of each period, output 1 in the second.
  Chip_SCT_Init(LPC_SCT);
  Chip_SCTPWM_SetRate(LPC_SCT, BURST_HZ);
  Chip_SCTPWM_SetDutyCycle(LPC_SCT, 1, Chip_SCTPWM_GetTicksPerCycle(LPC_SCT) * BURST_DUTY / 100);
  Chip_SCTPWM_SetOutPin(LPC_SCT, 1, 0);
  LPC_SCT->OUT[1].SET = SCT_EVT_1;
  LPC_SCT->OUT[1].CLR = SCT_EVT_0;

  mrtSetup();
  mrtSetupSleep();

  // Receiver: the output is 1 while the ladder is above the voltage on PIO0_0.
  Chip_ACMP_Init(LPC_CMP);
  Chip_ACMP_SetupVoltLadder(LPC_CMP, LADDER_START, false);
  Chip_ACMP_EnableVoltLadder(LPC_CMP);
  mrtSleep(MRT_US(30));  // the ladder settles
  Chip_ACMP_SetPosVoltRef(LPC_CMP, ACMP_POSIN_VLO);
  Chip_ACMP_SetNegVoltRef(LPC_CMP, ACMP_NEGIN_ACMP_I1);
  Chip_ACMP_SetHysteresis(LPC_CMP, ACMP_HYS_10MV);

  i2csSetupCallback(changeLad);
  i2csSetup(I2C_ADDR, 1, 2);

  for (;;) {
    const int d = sonarDistance();
    __disable_irq();
    i2csTxBuf[0] = uint8_t(d >> 8);
    i2csTxBuf[1] = uint8_t(d);
    __enable_irq();
    mrtSleep(MRT_MS(1000));
  }
}
