/* Images of the second start-up family: linked to run from SDRAM at
 * 0x0c000000.  The read-only part (vectors and start-up first) is followed
 * directly by the read-write data at their run address, then the
 * zero-initialised data; the load image is the same bytes, so the reset
 * code finds the read-write initial values at TopOfROM wherever it was
 * entered. */
ENTRY(SYS_RST_HANDLER)

SECTIONS
{
    . = 0x0c000000;
    __BaseOfROM = .;

    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    }

    /* No static constructors run in these images. */
    .init_array : { KEEP(*(.init_array*)) KEEP(*(.ctors*)) }
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run by this start-up")

    __TopOfROM = .;

    .data __TopOfROM : {
        __BaseOfBSS = .;
        *(.data .data.*)
        . = ALIGN(4);
    }
    ASSERT(__BaseOfBSS == __TopOfROM, "read-write data must start at TopOfROM")

    .bss (NOLOAD) : {
        __BaseOfZero = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __EndOfBSS = .;
    }

    ASSERT(__EndOfBSS <= 0x0c400000, "image reaches the download area")

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.eh_frame*) }
}
