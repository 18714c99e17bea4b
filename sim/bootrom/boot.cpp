// Boot: what the chip's ROM does from reset until the user image runs. It starts the image
// when the first eight words of flash sum to 0 (the programmer writes word 7 so that they do)
// and PIO0_1 is high; otherwise it runs the serial ISP. The code read protection word at 0x2FC
// says whether PIO0_1 is looked at (not with CRP3 or NO_ISP) and what the ISP may do.
#include <cstdint>

#include "isp.h"

#include <cstddef>

#include "chip.h"

extern "C" [[noreturn]] void rom_reset();

namespace {
constexpr uint32_t kSramTop = lpc810::kSramTop;
// The ISP's stack ends where programmers' downloads begin.
constexpr uint32_t kIspStackTop = 0x10000270;
volatile uint32_t& reg(uint32_t addr) { return *reinterpret_cast<volatile uint32_t*>(addr); }
constexpr uint32_t SYSMEMREMAP = LPC_SYSCTL_BASE + offsetof(LPC_SYSCTL_T, SYSMEMREMAP);
constexpr uint32_t SCB_VTOR = SCB_BASE + offsetof(CORE_SCB_T, VTOR);
constexpr uint32_t GPIO_B1 = LPC_GPIO_PORT_BASE + offsetof(LPC_GPIO_T, B) + 1;  // byte pin register of PIO0_1

const volatile uint32_t* flash() {
  // Flash starts at address 0, which the compiler would take for a null pointer.
  const volatile uint32_t* f = reinterpret_cast<const volatile uint32_t*>(0);
  __asm("" : "+r"(f));
  return f;
}
}  // namespace

extern "C" __attribute__((section(".rom_vectors"), used)) const uintptr_t rom_vectors[2] = {kSramTop, reinterpret_cast<uintptr_t>(&rom_reset)};

extern "C" [[noreturn]] void rom_start_image() {
  const volatile uint32_t* f = flash();
  reg(SYSMEMREMAP) = 2;  // user flash at 0
  reg(SCB_VTOR) = 0;
  uint32_t sp = f[0], pc = f[1];
  __asm volatile(
      "msr msp, %0\n"
      "bx %1\n" ::"r"(sp),
      "r"(pc));
  __builtin_unreachable();
}

extern "C" [[noreturn]] void rom_jump(uint32_t addr) {
  __asm volatile("bx %0\n" ::"r"(addr));
  __builtin_unreachable();
}

namespace {
uint32_t crpLevel() {
  const uint32_t word = flash()[kCrpWord / 4];
  return word == kCrp1 ? 1 : word == kCrp2 ? 2 : word == kCrp3 ? 3 : 0;
}
}  // namespace

extern "C" [[noreturn]] void rom_enter_isp() {
  __asm volatile(
      "msr msp, %0\n"
      "mov r0, %1\n"
      "bl isp_main\n" ::"r"(kIspStackTop),
      "r"(crpLevel())
      : "r0", "lr");
  __builtin_unreachable();
}

extern "C" [[noreturn]] void rom_reset() {
  // The entry pin is sampled first thing after reset, before the checks.
  const bool pinLow = *reinterpret_cast<volatile uint8_t*>(GPIO_B1) == 0;
  const volatile uint32_t* f = flash();
  uint32_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += f[i];
  const uint32_t word = f[kCrpWord / 4];
  const uint32_t crp = word == kCrp1 ? 1 : word == kCrp2 ? 2 : word == kCrp3 ? 3 : 0;
  // CRP3 and NO_ISP take the ISP entry pin away: only a chip without a valid image listens.
  const bool pinIgnored = word == kCrp3 || word == kNoIsp;
  const bool ispRequested = !pinIgnored && pinLow;
  if (sum == 0 && !ispRequested) rom_start_image();
  __asm volatile(
      "msr msp, %0\n"
      "mov r0, %1\n"
      "bl isp_main\n" ::"r"(kIspStackTop),
      "r"(crp)
      : "r0", "lr");
  __builtin_unreachable();
}
