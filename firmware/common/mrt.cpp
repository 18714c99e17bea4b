// Timer service on the multi-rate timer.
#include "mrt.h"

void (*pfRepeat)();
void (*pfOneshot)();
volatile bool sleeping;

void mrtSetup() {
#if MRT_WAIT_ONLY
  pfRepeat = nullptr;
  pfOneshot = nullptr;
#endif
  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_MRT);
  Chip_SYSCTL_PeriphReset(RESET_MRT);
  LPC_MRT_CH_T* const ch = lpcHold(LPC_MRT->CHANNEL);
  Chip_MRT_SetMode(&ch[0], MRT_MODE_REPEAT);
  Chip_MRT_SetMode(&ch[2], MRT_MODE_ONESHOT);
  Chip_MRT_SetMode(&ch[3], MRT_MODE_ONESHOT_STALL);
#if !MRT_WAIT_ONLY
  Chip_MRT_SetEnabled(&ch[2]);
  Chip_MRT_SetEnabled(&ch[3]);
#endif
  NVIC_EnableIRQ(MRT_IRQn);
}

void mrtRepeat(uint32_t clks, void (*pFunc)()) {
  // Without the load bit: an idle channel starts at once, a running one finishes its period.
  LPC_MRT->CHANNEL[0].INTVAL = clks;
  pfRepeat = pFunc;
  mrtRepeatStart();
}

void mrtRepeatStart() { Chip_MRT_SetEnabled(&LPC_MRT->CHANNEL[0]); }

void mrtRepeatStop() { Chip_MRT_SetDisabled(&LPC_MRT->CHANNEL[0]); }

void mrtOneshot(uint32_t clks, void (*pFunc)()) {
  LPC_MRT->CHANNEL[2].INTVAL = clks;
  pfOneshot = pFunc;
}

void mrtWait(uint32_t clks) {
  // In bus-stall mode this store completes only when the count has run out.
  LPC_MRT->CHANNEL[3].INTVAL = clks;
}

void mrtSetupSleep() { Chip_MRT_SetMode(&LPC_MRT->CHANNEL[3], MRT_MODE_ONESHOT); }

void mrtSleep(uint32_t clks) {
  sleeping = true;
  LPC_MRT->CHANNEL[3].INTVAL = clks;
  // The flag is tested with interrupts masked: an interrupt arriving after the test stays
  // pending, and a pending interrupt ends WFI even while masked, so the wake-up cannot be lost.
  // Unmasking then lets the handler run before the flag is tested again.
  __disable_irq();
  while (sleeping) {
    __WFI();
    __enable_irq();
    __ISB();
    __disable_irq();
  }
  __enable_irq();
}

extern "C" void MRT_IRQHandler() {
  // Writing back what was read clears exactly those flags; a later one re-enters the handler.
  const uint32_t flags = LPC_MRT->IRQ_FLAG;
  LPC_MRT->IRQ_FLAG = flags;
  if ((flags & MRTn_INTFLAG(0)) && pfRepeat) pfRepeat();
  if ((flags & MRTn_INTFLAG(2)) && pfOneshot) pfOneshot();
  if (flags & MRTn_INTFLAG(3)) sleeping = false;
}
