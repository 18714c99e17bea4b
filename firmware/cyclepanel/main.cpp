// cyclepanel: the frequency counter node's count on the LCD every two seconds, and a push
// switch on PIO0_5 that flips the node's gate between one second (x1) and half a second (x2).
#include "aqm0802a.h"
#include "chip.h"
#include "form.h"
#include "i2cm.h"
#include "mrt.h"

namespace {
constexpr uint8_t NODE_ADRS = 0x24 << 1;  // the frequency counter node, as its address byte
constexpr uint8_t ALARM = 2;              // PIO0_2: lit on any bus failure
constexpr uint8_t ACTIVE = 3;             // PIO0_3: high during the second wait of each cycle
constexpr uint8_t SWITCH = 5;             // PIO0_5, to ground when pushed (the chip's pull-up)
constexpr uint32_t SW_PINT = 7;           // pin interrupt channel of the switch

void alarm(uint8_t adrs, ErrorCode_t err) {
  Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, ALARM);
  for (;;) {
  }
}
}  // namespace

// Set by the switch's falling edges (every bounce of a push sets it again), cleared by the loop.
volatile bool sw_is_pushed;
int count;  // pushes handled

extern "C" void PININT7_IRQHandler() {
  Chip_PININT_ClearIntStatus(LPC_PININT, PININTCH(SW_PINT));
  sw_is_pushed = true;
}

int main() {
  SystemCoreClockUpdate();

  // RESET off frees PIO0_5 for the switch.
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_DisableFixedPin(SWM_FIXED_RST);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, ALARM);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ALARM);
  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, ACTIVE);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ACTIVE);

  Chip_SYSCTL_SetPinInterrupt(SW_PINT, SWITCH);
  Chip_PININT_SetPinModeEdge(LPC_PININT, PININTCH(SW_PINT));
  Chip_PININT_EnableIntLow(LPC_PININT, PININTCH(SW_PINT));
  NVIC_EnableIRQ(PININT7_IRQn);

  mrtSetup();
  i2cmSetupErr(alarm);
  i2cmSetup();
  lcdSetup();

  lcdLocate(0, 0);
  lcdPuts("Freq(Hz)");
  lcdLocate(0, 1);
  lcdPuts("Wait....");

  uint8_t i2cbuf[5];
  i2cbuf[0] = NODE_ADRS;
  for (;;) {
    if (sw_is_pushed) {
      ++count;
      i2cbuf[1] = count & 1;  // gate: 0 one second, 1 half a second
      i2cmTx(i2cbuf, 2);
      sw_is_pushed = false;
    }
    // The waits stall the bus: a push meanwhile is served when they end.
    mrtWait(MRT_MS(1000));
    Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, ACTIVE);
    mrtWait(MRT_MS(1000));
    Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ACTIVE);

    i2cmRx(i2cbuf, 5);
    const uint32_t freq = uint32_t(i2cbuf[1]) << 24 | uint32_t(i2cbuf[2]) << 16 | i2cbuf[3] << 8 | i2cbuf[4];
    lcdLocate(0, 1);
    lcdPuts(formDec(int(freq), 6, 0));
    lcdPuts("x");
    lcdPuts(formItoa((count & 1) + 1));
  }
}
