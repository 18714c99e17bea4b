// The ROM's driver table: LPC_ROM_API_T, reached through the pointer at 0x1FFF1FF8.
#include "rom_api.h"

extern "C" const RomApi rom_api = {
    {nullptr, nullptr, nullptr},  // reserved
    &rom_power_api,               // pPWRD
    nullptr,                      // reserved
    nullptr,                      // pI2CD (the I2C driver)
    {nullptr, nullptr, nullptr},  // reserved
    nullptr,                      // pUARTD (the UART driver)
};

extern "C" __attribute__((section(".rom_api_ptr"), used)) const RomApi* const rom_api_ptr = &rom_api;
