// The boot ROM's driver table: the word at 0x1FFF1FF8 points to LPC_ROM_API_T, whose entries
// point to the power, I2C and UART drivers. Callers read the pointers at every call.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t LPC_ROM_API_BASE_LOC = 0x1FFF1FF8;

// Power driver.
struct PWRD_API_T {
  // cmd: input clock (kHz), wanted system clock (kHz), mode (CPU_FREQ_), time-out (0 = none).
  // resp: result (PLL_ code), system clock reached (kHz).
  void (*set_pll)(uint32_t cmd[], uint32_t resp[]);
  // cmd: main clock (MHz), mode (PWR_ mode), system clock (MHz). resp: result (PWR_ code).
  void (*set_power)(uint32_t cmd[], uint32_t resp[]);
};

struct I2CD_API_T;   // I2C driver
struct UARTD_API_T;  // UART driver

struct LPC_ROM_API_T {
  const uint32_t reserved0[3];
  const PWRD_API_T* pPWRD;
  const uint32_t reserved1;
  const I2CD_API_T* pI2CD;
  const uint32_t reserved2[3];
  const UARTD_API_T* pUARTD;
};

// The published layout: the ROM was built with it, so a field out of place reaches another
// driver (or nothing) without any warning from the compiler.
static_assert(offsetof(PWRD_API_T, set_pll) == 0x00);
static_assert(offsetof(PWRD_API_T, set_power) == 0x04);
static_assert(offsetof(LPC_ROM_API_T, pPWRD) == 0x0C);
static_assert(offsetof(LPC_ROM_API_T, pI2CD) == 0x14);
static_assert(offsetof(LPC_ROM_API_T, pUARTD) == 0x24);
static_assert(sizeof(LPC_ROM_API_T) == 0x28);

#define LPC_ROM_API (*reinterpret_cast<const LPC_ROM_API_T* const*>(LPC_ROM_API_BASE_LOC))

// set_pll modes: how the reached clock may differ from the wanted one.
constexpr uint32_t CPU_FREQ_EQU = 0;     // exactly equal
constexpr uint32_t CPU_FREQ_LTE = 1;     // the highest not above it
constexpr uint32_t CPU_FREQ_GTE = 2;     // the lowest not below it
constexpr uint32_t CPU_FREQ_APPROX = 3;  // the nearest

// set_pll results.
constexpr uint32_t PLL_CMD_SUCCESS = 0;
constexpr uint32_t PLL_INVALID_FREQ = 1;
constexpr uint32_t PLL_INVALID_MODE = 2;
constexpr uint32_t PLL_FREQ_NOT_FOUND = 3;
constexpr uint32_t PLL_NOT_LOCKED = 4;

// set_power modes and results.
constexpr uint32_t PWR_DEFAULT = 0;
constexpr uint32_t PWR_CPU_PERFORMANCE = 1;
constexpr uint32_t PWR_EFFICIENCY = 2;
constexpr uint32_t PWR_LOW_CURRENT = 3;
constexpr uint32_t PWR_CMD_SUCCESS = 0;
constexpr uint32_t PWR_INVALID_FREQ = 1;
constexpr uint32_t PWR_INVALID_MODE = 2;

// ROM driver error codes.
enum ErrorCode_t : uint32_t {
  LPC_OK = 0,
  LPC_ERROR = 1,
};
