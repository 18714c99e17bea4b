// cookclock: a three-minute kitchen timer on a three-digit multiplexed LED display. An outside
// 8-bit shift register on SPI0 takes one byte per digit: bits 3:0 the digit's value, bit 4 its
// decimal point, bits 7:5 the digit selects (the selected digit's bit low). MRT channel 0
// refreshes one digit 180 times a second; channel 1 counts the seconds down from 3.00 to 0.00.
#include "chip.h"

namespace {
constexpr uint8_t SCK_PIN = 2;   // PIO0_2
constexpr uint8_t SSEL_PIN = 3;  // PIO0_3
constexpr uint8_t MOSI_PIN = 4;  // PIO0_4
}  // namespace

uint8_t num[3];  // shown digits: units of seconds, tens of seconds, minutes
uint8_t dot;     // the digit whose decimal point is lit
uint16_t sig;    // the frame being sent
SPI_DATA_SETUP_T sup;

// Shows the next digit.
void update() {
  static uint8_t seg;
  static const uint8_t sel[3] = {0x60, 0xA0, 0xC0};
  sig = (num[seg] & 0x0F) | (seg == dot ? 0x10 : 0) | sel[seg];
  Chip_SPI_WriteFrames_Blocking(LPC_SPI0, &sup);
  if (++seg > 2) seg = 0;
}

// One second of the countdown: shows the time left, then counts it down; at 0 the seconds stop.
void countdown() {
  static uint8_t time = 180;
  const unsigned t = time;
  num[2] = uint8_t(t / 60);
  num[1] = uint8_t(t % 60 / 10);
  num[0] = uint8_t(t % 60 % 10);
  if (time != 0) {
    --time;
  } else {
    Chip_MRT_SetDisabled(&LPC_MRT->CHANNEL[1]);
  }
}

extern "C" void MRT_IRQHandler() {
  const uint32_t flags = Chip_MRT_GetIntPending();
  Chip_MRT_ClearIntPending(flags);
  if (flags & MRTn_INTFLAG(0)) update();
  if (flags & MRTn_INTFLAG(1)) countdown();
}

int main() {
  SystemCoreClockUpdate();

  // SWCLK and SWDIO off; SPI0 clock, data out and slave select to the display's pins.
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_SPI0_SCK_IO, SCK_PIN);
  Chip_SWM_MovablePinAssign(SWM_SPI0_MOSI_IO, MOSI_PIN);
  Chip_SWM_MovablePinAssign(SWM_SPI0_SSEL_IO, SSEL_PIN);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  // SPI0 master, mode 0, MSB first, slave select active low; the SPI clock is the system clock.
  Chip_SPI_Init(LPC_SPI0);
  Chip_SPI_ConfigureSPI(LPC_SPI0, SPI_MODE_MASTER | SPI_CLOCK_CPHA0_CPOL0 | SPI_DATA_MSB_FIRST | SPI_SSEL_ACTIVE_LO);
  Chip_SPI_Enable(LPC_SPI0);

  // One 8-bit frame from sig per transfer; 3.00 from the first refresh.
  sup.pTx = &sig;
  sup.TxCnt = 0;
  sup.Length = 1;
  sup.DataSize = 8;
  num[0] = 0;
  num[1] = 0;
  num[2] = 3;
  dot = 2;

  // Channel 0: 180 digit refreshes a second (each digit 60 times); channel 1: the seconds.
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_MRT);
  Chip_SYSCTL_PeriphReset(RESET_MRT);
  LPC_MRT_CH_T* const ch = LPC_MRT->CHANNEL;
  ch[0].CTRL = MRT_MODE_REPEAT | MRT_CTRL_INTEN;
  Chip_MRT_SetInterval(&ch[0], (SystemCoreClock / 180) | MRT_INTVAL_LOAD);
  ch[1].CTRL = MRT_MODE_REPEAT | MRT_CTRL_INTEN;
  Chip_MRT_SetInterval(&ch[1], SystemCoreClock | MRT_INTVAL_LOAD);
  NVIC_EnableIRQ(MRT_IRQn);

  for (;;) __WFI();
}
