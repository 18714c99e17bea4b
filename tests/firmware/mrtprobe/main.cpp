// mrtprobe: the timer service's edge cases, each leaving events in a log. MRT channel 1, which
// the service leaves alone, runs free as the clock of the log: logWhen[i] is the system clock
// count (since the log started) at which event logWhat[i] happened; logCount events in all.
//
//   1. Three flags in one handler run: with interrupts masked, channel 0 (repeat), channel 2
//      (one-shot) and channel 3 (sleep) all run out; unmasked, one handler run serves them in the
//      order channel 0 callback 'R', channel 2 callback 'O', then clears `sleeping` (main logs
//      'S' once it sees it cleared).
//   2. mrtOneshot while channel 2 counts: 'a' at 30000 clocks is replaced by 'b' (requested for
//      300000), which fires when the running interval ends: one 'b' about 30000 clocks after
//      the mark '1', no 'a'.
//   3. mrtRepeat on a running channel 0: every 30000 clocks from mark '2', rewritten to 60000
//      after 10000 clocks: ticks 'T' at about +30000, +90000, +150000 (the period in progress
//      ends with its old length).
//   4. mrtSleep(MRT_US(500)): 'z' before and 'Z' after, 15000 clocks apart at 30 MHz.
//   5. mrtSleep(n) for every n from 1 to 300 clocks: channel 3 runs out at every point of the
//      sleep loop, between its test of `sleeping` and its WFI among them. Nothing else
//      interrupts in this image, so a lost wake-up would sleep for ever; sweepWorst is the
//      longest any of them took beyond its n.
// Also ms2000 = MRT_MS(2000), ms3000 = MRT_MS(3000), us1 = MRT_US(1), and probeDone = 1 at the
// end.
#include "chip.h"
#include "mrt.h"

uint32_t logWhen[24];
uint8_t logWhat[24];
volatile uint32_t logCount;
volatile uint32_t ms2000, ms3000, us1;
volatile uint32_t sweepWorst;
volatile uint32_t probeDone;

namespace {

constexpr uint32_t kFree = MRT_INTVAL_IVALUE;

uint32_t now() { return kFree - LPC_MRT->CHANNEL[1].TIMER; }

void note(uint8_t what) {
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  const uint32_t i = logCount;
  if (i < sizeof(logWhat)) {
    logWhen[i] = now();
    logWhat[i] = what;
    logCount = i + 1;
  }
  __set_PRIMASK(primask);
}

void onRepeat() { note('R'); }
void onOneshot() { note('O'); }
void onFirst() { note('a'); }
void onSecond() { note('b'); }
void onTick() { note('T'); }

void stopRepeat() {
  mrtRepeatStop();
  LPC_MRT->CHANNEL[0].INTVAL = MRT_INTVAL_LOAD;  // 0 with the load bit: idle at once, no flag
}

}  // namespace

int main() {
  SystemCoreClockUpdate();
  mrtSetup();
  mrtSetupSleep();
  // Channel 1 free-running, without interrupt, as the log's clock.
  LPC_MRT->CHANNEL[1].CTRL = MRT_MODE_REPEAT;
  LPC_MRT->CHANNEL[1].INTVAL = kFree | MRT_INTVAL_LOAD;

  // 1. Channels 0, 2 and 3 run out while interrupts are masked.
  __disable_irq();
  mrtRepeat(1000, onRepeat);
  mrtOneshot(1000, onOneshot);
  sleeping = true;
  LPC_MRT->CHANNEL[3].INTVAL = 1000;
  while ((LPC_MRT->IRQ_FLAG & (MRTn_INTFLAG(0) | MRTn_INTFLAG(2) | MRTn_INTFLAG(3))) !=
         (MRTn_INTFLAG(0) | MRTn_INTFLAG(2) | MRTn_INTFLAG(3))) {
  }
  stopRepeat();
  __enable_irq();
  if (!sleeping) note('S');

  // 2. A one-shot requested while the channel still counts.
  note('1');
  mrtOneshot(30000, onFirst);
  mrtOneshot(300000, onSecond);
  mrtSleep(400000);

  // 3. A repeat rewritten while it runs.
  note('2');
  mrtRepeat(30000, onTick);
  mrtSleep(10000);
  mrtRepeat(60000, onTick);
  mrtSleep(160000);
  stopRepeat();

  // 4. A sleeping wait.
  note('z');
  mrtSleep(MRT_US(500));
  note('Z');

  // 5. Wake-ups landing anywhere in the sleep loop.
  for (uint32_t n = 1; n <= 300; ++n) {
    const uint32_t start = now();
    mrtSleep(n);
    const uint32_t took = now() - start;
    if (took - n > sweepWorst) sweepWorst = took - n;
  }

  ms2000 = MRT_MS(2000);
  ms3000 = MRT_MS(3000);
  us1 = MRT_US(1);
  probeDone = 1;
  for (;;) __WFI();
}
