// mrtwaitprobe: mrtWait holds every interrupt for its whole interval. MRT channel 1 runs free as
// the clock of the log (logWhen[i], system clocks since the log started, of event logWhat[i]).
//
//   1. A one-shot due 1000 clocks after the mark 'w' while mrtWait(30000) stalls the bus: its
//      callback 'O' runs only once the stalled store has completed, at the first instruction
//      boundary after it, before main notes 'W'.
//   2. SysTick due during a second mrtWait(30000): its handler 'K' also waits for the stall
//      and runs before main notes 'V'.
// probeDone = 1 at the end.
#include "chip.h"
#include "mrt.h"

uint32_t logWhen[8];
uint8_t logWhat[8];
volatile uint32_t logCount;
volatile uint32_t probeDone;

namespace {
constexpr uint32_t kFree = MRT_INTVAL_IVALUE;
uint32_t now() { return kFree - LPC_MRT->CHANNEL[1].TIMER; }
void note(uint8_t what) {
  const uint32_t i = logCount;
  if (i < sizeof(logWhat)) {
    logWhen[i] = now();
    logWhat[i] = what;
    logCount = i + 1;
  }
}
void onOneshot() { note('O'); }
}  // namespace

extern "C" void SysTick_Handler() {
  SysTick->CTRL = 0;
  note('K');
}

int main() {
  SystemCoreClockUpdate();
  mrtSetup();
  LPC_MRT->CHANNEL[1].CTRL = MRT_MODE_REPEAT;
  LPC_MRT->CHANNEL[1].INTVAL = kFree | MRT_INTVAL_LOAD;

  note('w');
  mrtOneshot(1000, onOneshot);
  mrtWait(30000);
  note('W');

  note('s');
  SysTick_Config(1000);
  mrtWait(30000);
  note('V');

  probeDone = 1;
  for (;;) __WFI();
}
