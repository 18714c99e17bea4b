// The boot ROM's serial ISP and the two ways out of the ROM it shares with the boot.
#pragma once
#include <cstdint>

#include "facts.h"

// Code read protection: the word at 0x2FC and its values.
using lpc810::kCrpWord, lpc810::kCrp1, lpc810::kCrp2, lpc810::kCrp3, lpc810::kNoIsp;

// Runs the ISP on USART0 until a Go command; `crp` is the protection level (0 to 3).
extern "C" [[noreturn]] void isp_main(uint32_t crp);
// Starts the image in flash from its vector table, with flash mapped at 0.
extern "C" [[noreturn]] void rom_start_image();
// The serial ISP again, as a reset with no valid image would start it (the IAP's reinvoke):
// on the ISP's stack, with the protection level of the flash's CRP word.
extern "C" [[noreturn]] void rom_enter_isp();
// Jumps to a Thumb address on the ROM's stack.
extern "C" [[noreturn]] void rom_jump(uint32_t addr);
