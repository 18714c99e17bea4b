// In-application programming: the boot ROM's flash routines, called through its IAP entry
// with a command table and a result table (iap_entry(command, result)). The command codes and
// status codes are the ROM's; the ROM stand-in is built with this header too.
#pragma once
#include <cstdint>

// The ROM's IAP entry (Thumb). The routines use no RAM of the caller's but its stack.
constexpr uint32_t IAP_ENTRY_LOCATION = 0x1FFF1FF1;

enum IAP_COMMAND_T : uint32_t {
  IAP_PREPARE = 50,            // prepare sectors: start, end
  IAP_COPY_RAM_TO_FLASH = 51,  // copy RAM to flash: flash address, RAM address, bytes, clock kHz
  IAP_ERASE_SECTORS = 52,      // erase sectors: start, end, clock kHz
  IAP_BLANK_CHECK = 53,  // blank check sectors: start, end; result 1, 2: offset, word
  IAP_READ_PART_ID = 54,       // read part ID: result 1
  IAP_READ_BOOT_CODE_VERSION = 55,  // boot code version: result 1 = major << 8 | minor
  IAP_COMPARE = 56,            // compare: address 1, address 2, bytes; result 1: first mismatch
  IAP_REINVOKE_ISP = 57,       // back into the serial ISP (does not return)
  IAP_READ_UID = 58,           // unique ID: results 1..4, lowest word first
  IAP_ERASE_PAGES = 59,        // erase pages: start, end, clock kHz
};

enum IAP_STATUS_T : uint32_t {
  IAP_CMD_SUCCESS = 0,
  IAP_INVALID_COMMAND = 1,
  IAP_SRC_ADDR_ERROR = 2,
  IAP_DST_ADDR_ERROR = 3,
  IAP_SRC_ADDR_NOT_MAPPED = 4,
  IAP_DST_ADDR_NOT_MAPPED = 5,
  IAP_COUNT_ERROR = 6,
  IAP_INVALID_SECTOR = 7,
  IAP_SECTOR_NOT_BLANK = 8,
  IAP_SECTOR_NOT_PREPARED = 9,
  IAP_COMPARE_ERROR = 10,
  IAP_BUSY = 11,
  IAP_PARAM_ERROR = 12,
  IAP_ADDR_ERROR = 13,
  IAP_ADDR_NOT_MAPPED = 14,
  IAP_CMD_LOCKED = 15,
  IAP_INVALID_CODE = 16,
  IAP_INVALID_BAUD_RATE = 17,
  IAP_INVALID_STOP_BIT = 18,
  IAP_CODE_READ_PROTECTION_ENABLED = 19,
};

using IAP_ENTRY_T = void (*)(uint32_t command[], uint32_t result[]);

/// Calls the ROM's IAP with `command` (code and parameters); `result` gets the status and up to
/// four words.
static inline void iap_entry(uint32_t command[5], uint32_t result[5]) {
  reinterpret_cast<IAP_ENTRY_T>(IAP_ENTRY_LOCATION)(command, result);
}
