// Start-up: vector table, reset handler, default handlers.
#include "cr_startup_lpc8xx.h"

#include <cstdint>

#include "sysinit.h"

int main();

// From the linker script: the top of RAM, where the stack starts, and the section table behind
// the vectors: data entries of three words (load address, run address, bytes), then zero-fill
// entries of two words (address, bytes).
extern "C" void _vStackTop();
extern "C" const uint32_t __data_section_table[];
extern "C" const uint32_t __data_section_table_end[];
extern "C" const uint32_t __bss_section_table_end[];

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

extern "C" [[noreturn]] void ResetISR() {
  const uint32_t* entry = __data_section_table;
  for (; entry < __data_section_table_end; entry += 3) {
    const uint32_t* from = reinterpret_cast<const uint32_t*>(entry[0]);
    uint32_t* to = reinterpret_cast<uint32_t*>(entry[1]);
    for (uint32_t offset = 0; offset < entry[2]; offset += 4) *to++ = *from++;
  }
  for (; entry < __bss_section_table_end; entry += 2) {
    uint32_t* to = reinterpret_cast<uint32_t*>(entry[0]);
    for (uint32_t offset = 0; offset < entry[1]; offset += 4) *to++ = 0;
  }
  SystemInit();
  main();
  for (;;) {
  }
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
