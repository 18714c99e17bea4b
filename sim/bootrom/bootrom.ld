/* The boot ROM stand-in: 8 KB at 0x1FFF0000, the IAP entry at 0x1FFF1FF0 (called as 0x1FFF1FF1),
   the driver-table pointer at 0x1FFF1FF8. It uses
   no RAM of its own: the boot check runs on a stack at the top of SRAM before the image starts,
   and the drivers keep their state in the handle memory their callers give them. A variable
   with static storage would have no RAM to live in, so the link fails on any. */
MEMORY
{
  ROM (rx) : ORIGIN = 0x1FFF0000, LENGTH = 8K
}
ENTRY(rom_reset)
SECTIONS
{
  .vectors : { KEEP(*(.rom_vectors)) } > ROM
  .text : { *(.text*) *(.rodata*) } > ROM
  .iap_entry 0x1FFF1FF0 : { KEEP(*(.rom_iap_entry)) } > ROM
  .api_ptr 0x1FFF1FF8 : { KEEP(*(.rom_api_ptr)) } > ROM
  .ram (NOLOAD) : { *(.data*) *(.bss*) *(COMMON) } > ROM
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
ASSERT(SIZEOF(.vectors) == 8, "ROM vectors: stack pointer and reset")
ASSERT(SIZEOF(.iap_entry) == 8, "IAP entry: eight bytes below the driver table pointer")
ASSERT(SIZEOF(.ram) == 0, "the boot ROM keeps no variables")
