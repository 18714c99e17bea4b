/* First link: every code and constant section goes into .text. */
*(.text*)
*(.rodata*)
