// The ROM's driver table: LPC_ROM_API_T, reached through the pointer at 0x1FFF1FF8.
#include "i2c.h"
#include "rom_api.h"
#include "uart.h"

extern "C" const LPC_ROM_API_T rom_api = {
    {0, 0, 0},       // reserved
    &rom_power_api,  // pPWRD
    0,               // reserved
    &rom_i2c_api,    // pI2CD (the I2C driver)
    {0, 0, 0},       // reserved
    &rom_uart_api,   // pUARTD (the UART driver)
};

extern "C" __attribute__((section(".rom_api_ptr"), used)) const LPC_ROM_API_T* const rom_api_ptr = &rom_api;
