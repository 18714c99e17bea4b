// Layout of the ROM driver table and the power driver, as the published API gives them.
#pragma once
#include <cstdint>

struct PowerApi {
  void (*set_pll)(uint32_t* cmd, uint32_t* resp);
  void (*set_power)(uint32_t* cmd, uint32_t* resp);
};

struct RomApi {
  const void* reserved0[3];
  const PowerApi* pPWRD;
  const void* reserved1;
  const void* pI2CD;
  const void* reserved2[3];
  const void* pUARTD;
};

extern "C" const PowerApi rom_power_api;
