/* LPC810 memory map for every image: 4 KB flash at 0, 1 KB SRAM at 0x10000000.

   Flash: the vector table (48 words), the section table behind it, the initial values of the
   data, then code and constants. The word at 0x2FC is the code-read-protection word, which the
   boot ROM reads at every reset: some values lock out the debugger and ISP for good. It is
   held at 0xFFFFFFFF, which protects nothing, by this script alone, and flash is split in three
   regions so that nothing else can land on it. Code fills the space below it and continues
   above it: the image's lpc810_low.ld (written by the build from a first link, see
   cmake/lpc_image.cmake) names the code and constants that fill the space below 0x2FC; all
   the rest goes above 0x300.

   RAM: initialised data, then zeroed data at the bottom, the stack from the top down; no heap.
   The link fails when less than __stack_reserve bytes (--defsym, default 256) are left over for
   the stack. */

MEMORY
{
  FLASH_LO (rx)  : ORIGIN = 0x00000000, LENGTH = 0x2FC
  CRP      (r)   : ORIGIN = 0x000002FC, LENGTH = 4
  FLASH_HI (rx)  : ORIGIN = 0x00000300, LENGTH = 0x1000 - 0x300
  RAM      (rwx) : ORIGIN = 0x10000000, LENGTH = 1K
}

__top_Flash = 0x1000;
__top_RAM = ORIGIN(RAM) + LENGTH(RAM);
_vStackTop = __top_RAM;
PROVIDE(__stack_reserve = 256);

INCLUDE lpc810_sections.ld

ASSERT(ADDR(.crp) == 0x2FC && SIZEOF(.crp) == 4, "only the CRP word may sit at 0x2FC")
ASSERT(_vStackTop - __bss_end >= __stack_reserve, "too little RAM left for the stack")
