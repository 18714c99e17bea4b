// faultprobe: an image that faults on purpose, for the simulator's fault reports.
// Built as `faultprobe` (a word read from an odd address: HardFault, whose default handler then
// loops) and as `lockupprobe` (the same, with a HardFault handler that itself executes an
// undefined instruction: a fault inside HardFault locks the core up).
#include "chip.h"

volatile uint32_t reached;

#if LOCKUP
extern "C" void HardFault_Handler() { __asm volatile("udf #0"); }
#endif

int main() {
  SystemCoreClockUpdate();
  reached = 1;
  // An address the compiler cannot see is odd, so it emits one word load.
  volatile uint32_t* odd = reinterpret_cast<volatile uint32_t*>(0x10000000u | reached);
  reached = *odd;
  for (;;) __WFI();
}
