/* The sections of every image, included by lpc810.ld (and by lpc810_layout.ld for the first
   link). Any input section not named here fails the link (--orphan-handling=error). */

ENTRY(ResetISR)

SECTIONS
{
  .vectors :
  {
    KEEP(*(.isr_vector))
  } > FLASH_LO

  /* Read by ResetISR: one data entry (load address, run address, bytes), one zero-fill entry
     (address, bytes). Lengths are whole words; the copy and the fill go a word at a time. */
  .section_table : ALIGN(4)
  {
    __data_section_table = .;
    LONG(LOADADDR(.data))
    LONG(ADDR(.data))
    LONG(SIZEOF(.data))
    __data_section_table_end = .;
    __bss_section_table = .;
    LONG(ADDR(.bss))
    LONG(SIZEOF(.bss))
    __bss_section_table_end = .;
  } > FLASH_LO

  /* The initial values sit right behind the section table, always below the CRP word. The
     load address is given explicitly, so that it lies in flash even when there is no data. */
  __data_load = ADDR(.section_table) + SIZEOF(.section_table);
  .data : AT(__data_load) ALIGN(4)
  {
    __data_start = .;
    *(.data*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM

  /* Code and constants below the CRP word: the list of the image's lpc810_low.ld. */
  .text (__data_load + SIZEOF(.data)) : ALIGN(4)
  {
    INCLUDE lpc810_low.ld
  } > FLASH_LO

  .crp :
  {
    __crp_word = .;
    LONG(0xFFFFFFFF)
    KEEP(*(.crp*))
  } > CRP

  /* The rest of the code and constants, above it. */
  .text_hi : ALIGN(4)
  {
    *(.text*)
    *(.rodata*)
  } > FLASH_HI
  __flash_end = .;

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  /* What the linker itself would add for ARM/Thumb interworking or indirect functions: an
     image of Thumb code alone needs none of it. */
  .glue (NOLOAD) :
  {
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx) *(.iplt) *(.igot.plt) *(.rel.iplt)
  } > RAM

  /* The start-up runs no constructors: an image must not need any. */
  .init_array (NOLOAD) : { *(.init_array*) *(.preinit_array*) *(.fini_array*) } > RAM

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .comment 0 : { *(.comment) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_str 0 : { *(.debug_str) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_macro 0 : { *(.debug_macro) }

  /* No exceptions, no unwinding. */
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.note*) }
}

ASSERT(SIZEOF(.vectors) == 48 * 4, "the vector table must be 48 words")
ASSERT(ADDR(.section_table) == 48 * 4, "the section table must follow the vectors")
ASSERT(__data_section_table_end - __data_section_table == 12, "exactly one data entry")
ASSERT(__bss_section_table_end - __bss_section_table == 8, "exactly one zero-fill entry")
ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run by the start-up")
ASSERT(SIZEOF(.glue) == 0, "no interworking veneers or indirect functions")
