// Console on USART0 at 9600 baud, 8 data bits, no parity, one stop bit, through the boot ROM's
// USART driver in polled mode. Every call blocks until its characters are in the transmitter;
// no USART interrupt is used, so other interrupts keep running while the console waits.
// The pins (U0_TXD on PIO0_4, U0_RXD on PIO0_0) are assigned by the image before uartSetup.
#pragma once
#include <cstdint>

#include "chip.h"

// The ROM driver's handle, null until uartSetup has run.
extern UART_HANDLE_T uartHandle;
// The handle memory given to the ROM driver.
extern uint32_t uartMem[16];
// Called on a driver failure instead of stopping in an endless loop; null when none is set.
extern void (*uartError)();

// USART clock divided from the main clock as the system clock is (so it runs at SystemCoreClock),
// USART0 clocked and reset, the ROM driver set up for 9600 8N1 at SystemCoreClock, and the
// fractional divider the ROM asks for. After SystemCoreClockUpdate().
void uartSetup();
// Installs the handler of driver failures.
void uartSetupErr(void (*handler)());
// The next received character; waits as long as it takes.
uint8_t uartGetch();
// Sends one character.
void uartPutch(uint8_t c);
// Sends `s` without its terminating NUL and adds nothing; an empty string sends nothing.
void uartPuts(const char* s);
