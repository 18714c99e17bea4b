// Bit timing of a WS2811 chain. The routine is written in assembly so that its cycles do not
// depend on the compiler. It runs from flash at one wait state (FLASHCFG = 1 at 30 MHz): the
// core fetches flash a word (two instructions) at a time, so an instruction that begins a word
// costs one cycle more, its neighbour in the upper half comes with it, and a branch into an
// upper half pays for the word it lands in. The routine starts on a word, so these costs are
// the same at every call, and the delays below were set by measuring the pin of the simulated
// chip with this fetch:
//
//   0 bit: high 7 cycles (233 ns)      1 bit: high 19 cycles (633 ns)
//   bit period 35 cycles (1167 ns); the last bit of a byte 37 cycles (1233 ns), as the next
//   byte is fetched
//
// Both kinds of bit take the same path length: after the line goes high and delay A the bit is
// tested; a 0 falls through to a store to CLR (not-taken branch and store), a 1 branches over it
// (taken branch); both run delay B and store to CLR again (harmless for a 0), then shift the
// mask and go on through delay C to the next bit, or, once the mask is 0, to the next byte.
#include "ws2811.h"

__attribute__((naked, aligned(4))) void rgbWrite(const uint8_t* data, int n) {
  __asm volatile(
      "  push {r4, r5, r6, r7}\n"
      "  ldr  r2, =0xA0002200\n"  // GPIO SET0
      "  ldr  r3, =0xA0002280\n"  // GPIO CLR0
      "  movs r4, #4\n"           // PIO0_2
      ".balign 4\n"
      "1:\n"                      // next byte
      "  ldrb r5, [r0]\n"
      "  adds r0, #1\n"
      "  movs r6, #0x80\n"
      "2:\n"                      // next bit
      "  str  r4, [r2]\n"         // line high
      "  .rept 2\n nop\n .endr\n"  // delay A
      "  tst  r5, r6\n"
      "  bne  3f\n"
      "  str  r4, [r3]\n"         // 0 bit: line low
      "3:\n"
      "  .rept 7\n nop\n .endr\n"  // delay B
      "  str  r4, [r3]\n"         // 1 bit: line low
      "  lsrs r6, r6, #1\n"
      "  beq  4f\n"
      "  .rept 5\n nop\n .endr\n"  // delay C
      "  b    2b\n"
      "4:\n"
      "  subs r1, #1\n"
      "  bne  1b\n"
      "  pop  {r4, r5, r6, r7}\n"
      "  bx   lr\n"
      "  .ltorg\n");
}
