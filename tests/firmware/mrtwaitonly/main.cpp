// mrtwaitonly: the timer service as huedemo links it (MRT_WAIT_ONLY): mrtSetup leaves the
// interrupts of channels 2 and 3 off, so an image that only calls mrtWait takes no MRT
// interrupt at all. Globals: ctrl2, ctrl3 (the channels' CTRL after mrtSetup), waited (1 after
// a mrtWait(30000)), irqSeen (IRQ_FLAG after the wait: a bus-stall count sets no flag, so
// nothing could interrupt), probeDone.
#include "chip.h"
#include "mrt.h"

volatile uint32_t ctrl2, ctrl3, waited, irqSeen, probeDone;

int main() {
  SystemCoreClockUpdate();
  mrtSetup();
  ctrl2 = LPC_MRT->CHANNEL[2].CTRL;
  ctrl3 = LPC_MRT->CHANNEL[3].CTRL;
  mrtWait(30000);
  waited = 1;
  irqSeen = LPC_MRT->IRQ_FLAG;
  probeDone = 1;
  for (;;) __WFI();
}
