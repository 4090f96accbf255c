/* Tunelet: linked and run at 0x0c000000; the read-write data (the tune,
 * then the mode stacks) follow the code directly, so nothing is copied. */
ENTRY(ResetHandler)

SECTIONS
{
    . = 0x0c000000;

    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    }

    .init_array : { KEEP(*(.init_array*)) KEEP(*(.ctors*)) }
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run by this start-up")

    .data : {
        __data_start = .;
        KEEP(*(.data.defaultMusic))
        KEEP(*(.data.stacks))
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    }
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.eh_frame*) }
}
