/* Small model-test programs: linked at the start of SDRAM. */
ENTRY(_start)
SECTIONS
{
  . = 0x0c000000;
  .text : { *(.text.start) *(.text*) *(.rodata*) }
  .data : { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.eh_frame*) }
}
