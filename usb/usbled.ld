/* UsbLed: linked and run at 0x0c000000 in SDRAM.  The initialised data sit
   right behind the code at their run address (nothing is copied); the
   zero-initialised data follow and are cleared by the reset code.  The top
   of SDRAM holds the stacks (see usbled_start.S). */
ENTRY(_start)

MEMORY
{
    SDRAM (rwx) : ORIGIN = 0x0c000000, LENGTH = 0x7fe000 - 0x10000
}

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text.startup)
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > SDRAM

    .data : {
        *(.data .data.*)
        . = ALIGN(4);
    } > SDRAM

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > SDRAM

    __image_end = .;

    /* The reset code never runs static constructors: there must be none. */
    .init_array (NOLOAD) : { KEEP(*(.init_array*)) KEEP(*(.preinit_array*)) } > SDRAM
    ASSERT(SIZEOF(.init_array) == 0, "UsbLed: static constructors would never run")

    /DISCARD/ : {
        *(.ARM.exidx*) *(.ARM.extab*) *(.eh_frame*)
        *(.init) *(.fini) *(.fini_array*)
    }
}
