// Boot: what the chip's ROM does from reset until the user image runs. It accepts an image only
// when the first eight words of flash sum to 0 (the programmer writes word 7 so that they do);
// otherwise it stays in the ISP wait loop, as a real chip with blank or unchecked flash does.
#include <cstdint>

extern "C" [[noreturn]] void rom_reset();
extern "C" [[noreturn]] void isp_idle();

namespace {
constexpr uint32_t kSramTop = 0x10000400;
volatile uint32_t& reg(uint32_t addr) { return *reinterpret_cast<volatile uint32_t*>(addr); }
constexpr uint32_t SYSMEMREMAP = 0x40048000;
constexpr uint32_t SCB_VTOR = 0xE000ED08;
}  // namespace

extern "C" __attribute__((section(".rom_vectors"), used)) const uintptr_t rom_vectors[2] = {kSramTop, reinterpret_cast<uintptr_t>(&rom_reset)};

extern "C" [[noreturn]] void isp_idle() {
  // The real ROM would now run the serial ISP on USART0; the stand-in only waits here, with
  // interrupts off, for a reset.
  __asm volatile("cpsid i");
  for (;;) __asm volatile("wfi");
}

extern "C" [[noreturn]] void rom_reset() {
  // Flash starts at address 0, which the compiler would take for a null pointer.
  const volatile uint32_t* flash = reinterpret_cast<const volatile uint32_t*>(0);
  __asm("" : "+r"(flash));
  uint32_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += flash[i];
  if (sum != 0) isp_idle();
  reg(SYSMEMREMAP) = 2;  // user flash at 0
  reg(SCB_VTOR) = 0;
  uint32_t sp = flash[0], pc = flash[1];
  __asm volatile(
      "msr msp, %0\n"
      "bx %1\n" ::"r"(sp),
      "r"(pc));
  __builtin_unreachable();
}
