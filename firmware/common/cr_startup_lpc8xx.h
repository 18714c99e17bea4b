// Start-up of every image: the vector table at flash address 0, the reset handler and the
// default handlers. A module owns a vector by defining the handler's name (extern "C"); every
// name it does not define stays bound to the weak default here, an endless loop.
#pragma once

using VectorHandler = void (*)();

// The 48 words at flash address 0: initial stack pointer, the core's exceptions, then device
// interrupts 0..31.
extern "C" const VectorHandler g_pfnVectors[48];

// Reset entry: copies initialised data, zeroes the rest, SystemInit(), main(). Never returns.
extern "C" [[noreturn]] void ResetISR();

// The default for every device interrupt without a handler of the image's own.
extern "C" void IntDefaultHandler();

// Core exceptions.
extern "C" void NMI_Handler();
extern "C" void HardFault_Handler();
extern "C" void SVC_Handler();
extern "C" void PendSV_Handler();
extern "C" void SysTick_Handler();

// Device interrupts (vector 16 + n).
extern "C" void SPI0_IRQHandler();     // 0
extern "C" void SPI1_IRQHandler();     // 1
extern "C" void UART0_IRQHandler();    // 3
extern "C" void UART1_IRQHandler();    // 4
extern "C" void UART2_IRQHandler();    // 5
extern "C" void I2C_IRQHandler();      // 8
extern "C" void SCT_IRQHandler();      // 9
extern "C" void MRT_IRQHandler();      // 10
extern "C" void CMP_IRQHandler();      // 11
extern "C" void WDT_IRQHandler();      // 12
extern "C" void BOD_IRQHandler();      // 13
extern "C" void WKT_IRQHandler();      // 15
extern "C" void PININT0_IRQHandler();  // 24
extern "C" void PININT1_IRQHandler();
extern "C" void PININT2_IRQHandler();
extern "C" void PININT3_IRQHandler();
extern "C" void PININT4_IRQHandler();
extern "C" void PININT5_IRQHandler();
extern "C" void PININT6_IRQHandler();
extern "C" void PININT7_IRQHandler();  // 31
