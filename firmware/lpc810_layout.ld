/* The first of an image's two links: the same sections as lpc810.ld in one flash region
   without the CRP gap and without size limits, so that its map gives the size of every input
   section the image keeps (after garbage collection). From it the build chooses what fills
   the space below the CRP word in the real link. Never flashed. */

MEMORY
{
  FLASH_LO (rx)  : ORIGIN = 0x00000000, LENGTH = 64K
  CRP      (r)   : ORIGIN = 0x00010000, LENGTH = 4
  FLASH_HI (rx)  : ORIGIN = 0x00010004, LENGTH = 64K
  RAM      (rwx) : ORIGIN = 0x10000000, LENGTH = 64K
}

__top_Flash = 0x1000;
__top_RAM = 0x10000400;
_vStackTop = __top_RAM;

INCLUDE lpc810_sections.ld
