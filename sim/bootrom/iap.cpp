// In-application programming: the ROM's flash routines for a running image, entered at
// 0x1FFF1FF1 with a command table and a result table, as the LPC81x ROM takes them:
//
//   50 prepare sectors      start, end
//   51 copy RAM to flash    flash address (64-byte boundary), RAM address (word), bytes
//                           (64, 128, 256, 512 or 1024), system clock in kHz
//   52 erase sectors        start, end, clock          59 erase pages   start, end, clock
//   53 blank check sectors  start, end -> offset and contents of the first written word
//   54 read part ID  55 boot code version (major << 8 | minor)  58 unique ID (four words)
//   56 compare              address 1, address 2, bytes (multiples of 4) -> first mismatch
//   57 reinvoke ISP         the serial ISP on USART0, from the IRC, as after a reset
//
// A write or an erase needs its sectors prepared first, and each successful one protects them
// again. The flash is programmed through the flash controller's port, which answers only code
// in the ROM, and holds the bus while it works. The routines run on the caller's stack and keep
// what they must remember (the prepared sectors) in the port.
#include <cstdint>

#include "flash.h"
#include "isp.h"

#include <cstddef>

#include "chip.h"

namespace {

using namespace rom;

bool sectorRange(uint32_t first, uint32_t last) { return first <= last && last < kSectors; }
bool prepared(uint32_t first, uint32_t last) {
  const uint32_t want = ((1u << (last + 1)) - 1) & ~((1u << first) - 1);
  return (reg(PGMPREP) & want) == want;
}

uint32_t prepare(const uint32_t* c) {
  if (!sectorRange(c[1], c[2])) return IAP_INVALID_SECTOR;
  for (uint32_t n = c[1]; n <= c[2]; ++n) reg(PGMPREP) = reg(PGMPREP) | (1u << n);
  return IAP_CMD_SUCCESS;
}

uint32_t copyRamToFlash(const uint32_t* c) {
  const uint32_t dst = c[1], src = c[2], n = c[3];
  if (dst % kPage) return IAP_DST_ADDR_ERROR;
  if (src & 3) return IAP_SRC_ADDR_ERROR;
  if (n != 64 && n != 128 && n != 256 && n != 512 && n != 1024) return IAP_COUNT_ERROR;
  if (!inFlash(dst, n)) return IAP_DST_ADDR_NOT_MAPPED;
  if (!inRam(src, n)) return IAP_SRC_ADDR_NOT_MAPPED;
  if (!prepared(dst / kSectorSize, (dst + n - 1) / kSectorSize)) return IAP_SECTOR_NOT_PREPARED;
  programWords(dst, src, n);
  reg(PGMPREP) = 0;
  return IAP_CMD_SUCCESS;
}

uint32_t eraseSectors(const uint32_t* c) {
  if (!sectorRange(c[1], c[2])) return IAP_INVALID_SECTOR;
  if (!prepared(c[1], c[2])) return IAP_SECTOR_NOT_PREPARED;
  for (uint32_t n = c[1]; n <= c[2]; ++n) eraseSector(n);
  reg(PGMPREP) = 0;
  return IAP_CMD_SUCCESS;
}

uint32_t erasePages(const uint32_t* c) {
  if (c[1] > c[2] || c[2] >= kPages) return IAP_INVALID_SECTOR;
  if (!prepared(c[1] * kPage / kSectorSize, c[2] * kPage / kSectorSize)) return IAP_SECTOR_NOT_PREPARED;
  for (uint32_t n = c[1]; n <= c[2]; ++n) erasePage(n);
  reg(PGMPREP) = 0;
  return IAP_CMD_SUCCESS;
}

uint32_t blankCheck(const uint32_t* c, uint32_t* r) {
  if (!sectorRange(c[1], c[2])) return IAP_INVALID_SECTOR;
  const uint32_t a = firstWritten(c[1] * kSectorSize, (c[2] + 1) * kSectorSize);
  if (a == kFlashSize) return IAP_CMD_SUCCESS;
  r[1] = a;
  r[2] = word(a);
  return IAP_SECTOR_NOT_BLANK;
}

uint32_t compare(const uint32_t* c, uint32_t* r) {
  const uint32_t a = c[1], b = c[2], n = c[3];
  if ((a & 3) || (b & 3)) return IAP_ADDR_ERROR;
  if (n & 3) return IAP_COUNT_ERROR;
  if (!mapped(a, n) || !mapped(b, n)) return IAP_ADDR_NOT_MAPPED;
  for (uint32_t i = 0; i < n; i += 4)
    if (word(a + i) != word(b + i)) {
      r[1] = i;
      return IAP_COMPARE_ERROR;
    }
  return IAP_CMD_SUCCESS;
}

[[noreturn]] void reinvokeIsp() {
  // The ISP times the host's '?' and sets its baud rate from the 12 MHz IRC, as after a reset:
  // the main clock back to the IRC, undivided, and nothing of the image's interrupts.
  constexpr uint32_t MAINCLKSEL = LPC_SYSCTL_BASE + offsetof(LPC_SYSCTL_T, MAINCLKSEL),
                     MAINCLKUEN = LPC_SYSCTL_BASE + offsetof(LPC_SYSCTL_T, MAINCLKUEN),
                     SYSAHBCLKDIV = LPC_SYSCTL_BASE + offsetof(LPC_SYSCTL_T, SYSAHBCLKDIV),
                     SYSMEMREMAP = LPC_SYSCTL_BASE + offsetof(LPC_SYSCTL_T, SYSMEMREMAP),
                     NVIC_ICER = NVIC_BASE + offsetof(CORE_NVIC_T, ICER), SYST_CSR = SysTick_BASE + offsetof(CORE_SYSTICK_T, CTRL);
  __asm volatile("cpsid i");
  reg(NVIC_ICER) = 0xFFFFFFFF;
  reg(SYST_CSR) = 0;
  reg(MAINCLKSEL) = 0;
  reg(MAINCLKUEN) = 0;
  reg(MAINCLKUEN) = 1;
  reg(SYSAHBCLKDIV) = 1;
  reg(SYSMEMREMAP) = 0;
  rom_enter_isp();
}

}  // namespace

extern "C" void iap_main(uint32_t* command, uint32_t* result) {
  uint32_t rc = IAP_INVALID_COMMAND;
  switch (command[0]) {
    case IAP_PREPARE: rc = prepare(command); break;
    case IAP_COPY_RAM_TO_FLASH: rc = copyRamToFlash(command); break;
    case IAP_ERASE_SECTORS: rc = eraseSectors(command); break;
    case IAP_BLANK_CHECK: rc = blankCheck(command, result); break;
    case IAP_READ_PART_ID:
      result[1] = kPartId;
      rc = IAP_CMD_SUCCESS;
      break;
    case IAP_READ_BOOT_CODE_VERSION:
      result[1] = kBootMajor << 8 | kBootMinor;
      rc = IAP_CMD_SUCCESS;
      break;
    case IAP_COMPARE: rc = compare(command, result); break;
    case IAP_REINVOKE_ISP: reinvokeIsp();
    case IAP_READ_UID:
      for (uint32_t n = 0; n < 4; ++n) result[1 + n] = reg(PGMUID0 + 4 * n);
      rc = IAP_CMD_SUCCESS;
      break;
    case IAP_ERASE_PAGES: rc = erasePages(command); break;
    default: break;
  }
  result[0] = rc;
}

// The entry at 0x1FFF1FF0 (called as 0x1FFF1FF1): eight bytes that reach iap_main wherever
// the linker put it, with the caller's r0 and r1 as they came.
__asm__(
    ".section .rom_iap_entry,\"ax\",%progbits\n"
    ".global rom_iap_entry\n"
    ".type rom_iap_entry, %function\n"
    ".thumb_func\n"
    "rom_iap_entry:\n"
    "  ldr r2, 1f\n"
    "  bx r2\n"
    "  .p2align 2\n"
    "1: .word iap_main\n"
    ".size rom_iap_entry, . - rom_iap_entry\n");
