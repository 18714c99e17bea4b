// The bit routine of the WS281x chains on PIO0_2, shared by the WS2811 and WS2812 modules: the
// two chains differ only in the delays after the rising edge (A) and after the test of the bit
// (B), in NOPs, which each module sets from its own measured timing. It runs from flash at one
// wait state (FLASHCFG = 1 at 30 MHz) and starts on a word, so every call costs the same.
//
// Both kinds of bit take the same path length: after the line goes high and delay A the bit is
// tested; a 0 falls through to a store to CLR (not-taken branch and store), a 1 branches over it
// (taken branch); both run delay B and store to CLR again (harmless for a 0), then shift the
// mask and go on through delay C to the next bit, or, once the mask is 0, to the next byte.
#pragma once
#include <cstdint>

#include "chip.h"

#define WS281X_STR(x) WS281X_STR2(x)
#define WS281X_STR2(x) #x

#define WS281X_RGB_WRITE(DELAY_A, DELAY_B) \
__attribute__((naked, aligned(4))) void rgbWrite(const uint8_t* data, int n) { \
  __asm volatile( \
      "  push {r4, r5, r6, r7}\n" \
      "  ldr  r2, =" WS281X_STR(LPC_GPIO_SET0_ADDR) "\n" \
      "  ldr  r3, =" WS281X_STR(LPC_GPIO_CLR0_ADDR) "\n" \
      "  movs r4, #4\n"  /* PIO0_2 */ \
      ".balign 4\n" \
      "1:\n"  /* next byte */ \
      "  ldrb r5, [r0]\n" \
      "  adds r0, #1\n" \
      "  movs r6, #0x80\n" \
      "2:\n"  /* next bit */ \
      "  str  r4, [r2]\n"  /* line high */ \
      "  .rept " #DELAY_A "\n nop\n .endr\n"  /* delay A */ \
      "  tst  r5, r6\n" \
      "  bne  3f\n" \
      "  str  r4, [r3]\n"  /* 0 bit: line low */ \
      "3:\n" \
      "  .rept " #DELAY_B "\n nop\n .endr\n"  /* delay B */ \
      "  str  r4, [r3]\n"  /* 1 bit: line low */ \
      "  lsrs r6, r6, #1\n" \
      "  beq  4f\n" \
      "  .rept 5\n nop\n .endr\n"  /* delay C */ \
      "  b    2b\n" \
      "4:\n" \
      "  subs r1, #1\n" \
      "  bne  1b\n" \
      "  pop  {r4, r5, r6, r7}\n" \
      "  bx   lr\n" \
      "  .ltorg\n"); \
}
