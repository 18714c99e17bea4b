// clockprobe: the system clock as the image sees it at the start of main, before and after
// SystemCoreClockUpdate(). Built twice: clockprobe (lpc_chip_8xx, 30 MHz) and clockprobe215
// (lpc_chip_8xx_215, 24 MHz through the boot ROM's set_pll).
//
// Globals: clockBefore (0: SystemCoreClock is zero-filled data), clockAfter (the clock in Hz),
// probeDone (1 once both are written).
#include "chip.h"

volatile uint32_t clockBefore;
volatile uint32_t clockAfter;
volatile uint32_t probeDone;

int main() {
  clockBefore = SystemCoreClock;
  SystemCoreClockUpdate();
  clockAfter = SystemCoreClock;
  probeDone = 1;
  for (;;) __WFI();
}
