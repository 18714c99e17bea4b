// iapprobe: the ROM's IAP as an image calls it. Each call's status goes into rc[] in order
// (rcCount of them), with what the calls return besides: partId, bootVersion, uid[4],
// blankOffset and blankWord (the blank check after the first copy), mismatchOffset (a compare
// against a changed buffer). Sector 3 ends with page 49 (0xC40) programmed with the buffer and
// the rest of the sector erased; then probeDone is 1 and the image reinvokes the ISP.
#include "chip.h"

volatile uint32_t rc[24], rcCount, partId, bootVersion, uid[4], blankOffset, blankWord, mismatchOffset, probeDone;

namespace {
uint32_t buffer[16];  // 64 bytes in RAM
uint32_t result[5];

uint32_t call(uint32_t code, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0, uint32_t p4 = 0) {
  uint32_t command[5] = {code, p1, p2, p3, p4};
  for (uint32_t& r : result) r = 0;
  iap_entry(command, result);
  rc[rcCount++] = result[0];
  return result[0];
}
}  // namespace

int main() {
  SystemCoreClockUpdate();
  const uint32_t kHz = SystemCoreClock / 1000;
  const uint32_t ram = reinterpret_cast<uint32_t>(buffer);
  for (uint32_t i = 0; i < 16; ++i) buffer[i] = 0xA5000000u | i;

  call(IAP_READ_PART_ID);
  partId = result[1];
  call(IAP_READ_BOOT_CODE_VERSION);
  bootVersion = result[1];
  call(IAP_READ_UID);
  for (uint32_t n = 0; n < 4; ++n) uid[n] = result[1 + n];
  call(IAP_BLANK_CHECK, 3, 3);                          // blank: 0
  call(IAP_COPY_RAM_TO_FLASH, 0xC00, ram, 64, kHz);      // not prepared: 9
  call(IAP_PREPARE, 3, 3);                              // 0
  call(IAP_COPY_RAM_TO_FLASH, 0xC00, ram, 64, kHz);      // 0
  call(IAP_COMPARE, 0xC00, ram, 64);                    // 0
  call(IAP_BLANK_CHECK, 3, 3);                          // not blank: 8
  blankOffset = result[1];
  blankWord = result[2];
  buffer[5] ^= 1;
  call(IAP_COMPARE, 0xC00, ram, 64);                    // 10, at offset 20
  mismatchOffset = result[1];
  buffer[5] ^= 1;
  call(IAP_PREPARE, 3, 3);
  call(IAP_COPY_RAM_TO_FLASH, 0xC20, ram, 64, kHz);      // not a page boundary: 3
  call(IAP_COPY_RAM_TO_FLASH, 0xC40, ram, 100, kHz);     // 6
  call(IAP_COPY_RAM_TO_FLASH, 0xC40, ram + 2, 64, kHz);  // 2
  call(IAP_COPY_RAM_TO_FLASH, 0x1000, ram, 64, kHz);     // beyond the flash: 5
  call(IAP_PREPARE, 4, 4);                              // no sector 4: 7
  call(IAP_ERASE_PAGES, 48, 48, kHz);                   // 0xC00's page, prepared above: 0
  call(IAP_BLANK_CHECK, 3, 3);                          // 0
  call(IAP_PREPARE, 3, 3);
  call(IAP_COPY_RAM_TO_FLASH, 0xC40, ram, 64, kHz);      // 0
  call(IAP_ERASE_SECTORS, 3, 3, kHz);                   // protected again: 9
  call(99);                                             // 1
  probeDone = 1;
  uint32_t command[5] = {IAP_REINVOKE_ISP, 0, 0, 0, 0};
  iap_entry(command, result);
  for (;;) {
  }
}
