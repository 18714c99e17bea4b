// Start-up: vector table, reset handler, default handlers.
#include "cr_startup_lpc8xx.h"

#include <cstdint>

#include "sysinit.h"

// From the linker script: the top of RAM, where the stack starts. The section table behind the
// vectors (__data_section_table .. __bss_section_table_end) holds data entries of three words
// (load address, run address, bytes), then zero-fill entries of two words (address, bytes).
extern "C" void _vStackTop();

#define WEAK_ALIAS __attribute__((weak, alias("IntDefaultHandler")))

extern "C" {
void SPI0_IRQHandler() WEAK_ALIAS;
void SPI1_IRQHandler() WEAK_ALIAS;
void UART0_IRQHandler() WEAK_ALIAS;
void UART1_IRQHandler() WEAK_ALIAS;
void UART2_IRQHandler() WEAK_ALIAS;
void I2C_IRQHandler() WEAK_ALIAS;
void SCT_IRQHandler() WEAK_ALIAS;
void MRT_IRQHandler() WEAK_ALIAS;
void CMP_IRQHandler() WEAK_ALIAS;
void WDT_IRQHandler() WEAK_ALIAS;
void BOD_IRQHandler() WEAK_ALIAS;
void WKT_IRQHandler() WEAK_ALIAS;
void PININT0_IRQHandler() WEAK_ALIAS;
void PININT1_IRQHandler() WEAK_ALIAS;
void PININT2_IRQHandler() WEAK_ALIAS;
void PININT3_IRQHandler() WEAK_ALIAS;
void PININT4_IRQHandler() WEAK_ALIAS;
void PININT5_IRQHandler() WEAK_ALIAS;
void PININT6_IRQHandler() WEAK_ALIAS;
void PININT7_IRQHandler() WEAK_ALIAS;
}

// Word 7 stays 0 here; the programming step writes the checksum the boot ROM wants there.
extern "C" __attribute__((section(".isr_vector"), used)) const VectorHandler g_pfnVectors[48] = {
    &_vStackTop,
    ResetISR,
    NMI_Handler,
    HardFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // vector checksum
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    nullptr,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    SPI0_IRQHandler,  // 0
    SPI1_IRQHandler,
    nullptr,
    UART0_IRQHandler,
    UART1_IRQHandler,
    UART2_IRQHandler,
    nullptr,
    nullptr,
    I2C_IRQHandler,  // 8
    SCT_IRQHandler,
    MRT_IRQHandler,
    CMP_IRQHandler,
    WDT_IRQHandler,
    BOD_IRQHandler,
    nullptr,
    WKT_IRQHandler,  // 15
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    PININT0_IRQHandler,  // 24
    PININT1_IRQHandler,
    PININT2_IRQHandler,
    PININT3_IRQHandler,
    PININT4_IRQHandler,
    PININT5_IRQHandler,
    PININT6_IRQHandler,
    PININT7_IRQHandler,  // 31
};

// The reset sequence, in assembly because it runs before there is any initialised data and
// because it is the same 56 bytes in every image:
//   for each data entry:      copy `bytes` from load to run address, a word at a time
//   for each zero-fill entry: write 0 words over `bytes` at the address
//   SystemInit(); main(); and should main return, spin.
// The entries lie back to back, so the zero-fill entries start where the data entries end.
extern "C" __attribute__((naked, noreturn)) void ResetISR() {
  __asm volatile(
      "  ldr  r0, =__data_section_table\n"
      "  ldr  r1, =__data_section_table_end\n"
      "1: cmp  r0, r1\n"
      "  bhs  3f\n"
      "  ldm  r0!, {r2, r3, r4}\n"  // load address, run address, bytes
      "  movs r5, #0\n"
      "2: cmp  r5, r4\n"
      "  bhs  1b\n"
      "  ldr  r6, [r2, r5]\n"
      "  str  r6, [r3, r5]\n"
      "  adds r5, #4\n"
      "  b    2b\n"
      "3: ldr  r1, =__bss_section_table_end\n"
      "  movs r6, #0\n"
      "4: cmp  r0, r1\n"
      "  bhs  6f\n"
      "  ldm  r0!, {r2, r3}\n"  // address, bytes
      "  movs r5, #0\n"
      "5: cmp  r5, r3\n"
      "  bhs  4b\n"
      "  str  r6, [r2, r5]\n"
      "  adds r5, #4\n"
      "  b    5b\n"
      "6: bl   SystemInit\n"
      "  bl   main\n"
      "7: b    7b\n"
      "  .ltorg\n");
}

// The core's exceptions: an endless loop each, so a debugger shows which one it was.
extern "C" {
__attribute__((weak)) void NMI_Handler() {
  for (;;) {
  }
}
__attribute__((weak)) void HardFault_Handler() {
  for (;;) {
  }
}
__attribute__((weak)) void SVC_Handler() {
  for (;;) {
  }
}
__attribute__((weak)) void PendSV_Handler() {
  for (;;) {
  }
}
__attribute__((weak)) void SysTick_Handler() {
  for (;;) {
  }
}
void IntDefaultHandler() {
  for (;;) {
  }
}
}
