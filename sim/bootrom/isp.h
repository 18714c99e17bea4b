// The boot ROM's serial ISP and the two ways out of the ROM it shares with the boot.
#pragma once
#include <cstdint>

// Code read protection levels from the word at 0x2FC.
constexpr uint32_t kCrpWord = 0x2FC;
constexpr uint32_t kCrp1 = 0x12345678, kCrp2 = 0x87654321, kCrp3 = 0x43218765, kNoIsp = 0x4E697370;

// Runs the ISP on USART0 until a Go command; `crp` is the protection level (0 to 3).
extern "C" [[noreturn]] void isp_main(uint32_t crp);
// Starts the image in flash from its vector table, with flash mapped at 0.
extern "C" [[noreturn]] void rom_start_image();
// Jumps to a Thumb address on the ROM's stack.
extern "C" [[noreturn]] void rom_jump(uint32_t addr);
