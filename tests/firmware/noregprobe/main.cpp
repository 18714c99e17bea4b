// noregprobe: an image that reads and writes a word in SYSCON's window where the chip has no
// register (offset 0x010, reserved), three times each, for the simulator's account of such
// accesses (told once each way, or a HardFault in a strict run).
#include "chip.h"

volatile uint32_t seen;

int main() {
  SystemCoreClockUpdate();
  // A reserved word of the block: on a real chip it reads 0 and ignores writes.
  volatile uint32_t* const reserved = reinterpret_cast<volatile uint32_t*>(0x40048010u);
  for (int i = 0; i < 3; ++i) {
    seen = *reserved;
    *reserved = seen + 1;
  }
  for (;;) __WFI();
}
