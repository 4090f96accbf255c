// Start-up values of the LCD picture demo (Chromaly): 32 MHz MCLK, linked
// at 0x0c000000 with its read-write data executing at 0x0c100000 (copied
// there by the reset code).  Same macro names as the test console's copy.
#ifndef FIRST_VARIANT_H
#define FIRST_VARIANT_H

// PLL: Fout = (M_DIV + 8) * 10 MHz / ((P_DIV + 2) * 2^S_DIV) = 32 MHz.
#define M_DIV 0x18
#define P_DIV 3
#define S_DIV 1
#define FIRST_LOCKTIME 0xfff        // PLL lock time in input-clock cycles (4095)
#define FIRST_CLKCON 0x7ff8         // every peripheral clock on, no power-down bit

// 1: write 0x40000000 to rBDIDES0 and rBDIDES1 right after rCLKCON.
#define FIRST_INIT_BDMA_DEST 1

// Memory-controller table (SMRDATA).
// rBWSCON: banks 1 and 2 8-bit, banks 3-7 16-bit; bit 0 (the ENDIAN pin's
// read-only bit) written as 1.
#define FIRST_BWSCON_LOW 0x1
#define DW1 0
#define ST1 0
#define DW2 0
#define DW3 1
#define DW4 1
#define DW5 1
#define DW6 1
#define DW7 1

// Bank 0 (boot flash): access time field 6, everything else 0.
#define B0_Tacs 0
#define B0_Tcos 0
#define B0_Tacc 6
#define B0_Tcoh 0
#define B0_Tah 0
#define B0_Tacp 0
#define B0_PMC 0

// Banks 1 to 5: slowest timings.
#define B1_Tacs 3
#define B1_Tcos 3
#define B1_Tacc 7
#define B1_Tcoh 3
#define B1_Tah 3
#define B1_Tacp 3
#define B1_PMC 0

#define B2_Tacs 3
#define B2_Tcos 3
#define B2_Tacc 7
#define B2_Tcoh 3
#define B2_Tah 3
#define B2_Tacp 3
#define B2_PMC 0

#define B3_Tacs 3
#define B3_Tcos 3
#define B3_Tacc 7
#define B3_Tcoh 3
#define B3_Tah 3
#define B3_Tacp 3
#define B3_PMC 0

#define B4_Tacs 3
#define B4_Tcos 3
#define B4_Tacc 7
#define B4_Tcoh 3
#define B4_Tah 3
#define B4_Tacp 3
#define B4_PMC 0

#define B5_Tacs 3
#define B5_Tcos 3
#define B5_Tacc 7
#define B5_Tcoh 3
#define B5_Tah 3
#define B5_Tacp 3
#define B5_PMC 0

// Banks 6 and 7: SDRAM, Trcd 2 clocks, 8 column address bits.
#define B6_MT 3
#define B6_Trcd 0
#define B6_SCAN 0
#define B7_MT 3
#define B7_Trcd 0
#define B7_SCAN 0

// rREFRESH: auto refresh on.
#define REFEN 1
#define TREFMD 0
#define Trp 0
#define Trc 1
#define Tchr 2
#define REFCNT 0x60e

// rBANKSIZE: SCLK only during access, bank 6/7 map 000 (32 MB).
#define FIRST_BANKSIZE 0x10
// SDRAM mode registers: CAS latency 2.
#define FIRST_MRSRB6 0x20
#define FIRST_MRSRB7 0x20

#endif
