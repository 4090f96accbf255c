// S3C44B0X special function registers, named r + the user's manual name,
// at their little-endian addresses.  In C/C++ each name is the register
// itself (a volatile lvalue of the register's access width); in assembly
// (and with CHIP_ADDRESSES_ONLY) each name is the register's address.
#ifndef CHIP_S3C44B0X_H
#define CHIP_S3C44B0X_H

#include "types.h"

#if defined(__ASSEMBLER__) || defined(CHIP_ADDRESSES_ONLY)
// In address form the macro yields the plain number and the access width is lost, so assembly
// using rUTXH0 must itself choose a byte store.
#define REG8(a) (a)
#define REG16(a) (a)
#define REG32(a) (a)
// _ISR_STARTADDRESS is defined further down, which works because a macro is expanded where it is
// used, not where it is defined.
#define ISR_SLOT(off) (_ISR_STARTADDRESS + (off))
#else
// volatile makes the compiler carry out each access as written. Polling loops on a status
// register, and reads done only for their effect, depend on it.
#define REG8(a) (*(volatile U8 *)(a))
#define REG16(a) (*(volatile U16 *)(a))
// An update such as rTCON |= x is a separate load and store, so a change made to the same register
// by an interrupt handler in between would be overwritten.
#define REG32(a) (*(volatile U32 *)(a))
// The slot is an unsigned word, not a function pointer, so a handler's address must be cast when
// it is stored.
#define ISR_SLOT(off) (*(volatile unsigned *)(_ISR_STARTADDRESS + (off)))
#endif

// System configuration and cache
#define rSYSCFG      REG32(0x01c00000)
// The low half is the start and the high half the end, in 4 KB units: 0xc0002000 covers 0x2000 <<
// 12 = 0x02000000 up to 0xc000 << 12 = 0x0c000000.
#define rNCACHBE0    REG32(0x01c00004)
#define rNCACHBE1    REG32(0x01c00008)

// Bus priority
#define rSBUSCON     REG32(0x01c40000)

// Memory controller
#define rBWSCON      REG32(0x01c80000)
#define rBANKCON0    REG32(0x01c80004)
#define rBANKCON1    REG32(0x01c80008)
#define rBANKCON2    REG32(0x01c8000c)
#define rBANKCON3    REG32(0x01c80010)
#define rBANKCON4    REG32(0x01c80014)
#define rBANKCON5    REG32(0x01c80018)
#define rBANKCON6    REG32(0x01c8001c)
#define rBANKCON7    REG32(0x01c80020)
#define rREFRESH     REG32(0x01c80024)
#define rBANKSIZE    REG32(0x01c80028)
#define rMRSRB6      REG32(0x01c8002c)
#define rMRSRB7      REG32(0x01c80030)

// UART0 and UART1
#define rULCON0      REG32(0x01d00000)
#define rUCON0       REG32(0x01d00004)
#define rUFCON0      REG32(0x01d00008)
#define rUMCON0      REG32(0x01d0000c)
#define rUTRSTAT0    REG32(0x01d00010)
#define rUERSTAT0    REG32(0x01d00014)
#define rUFSTAT0     REG32(0x01d00018)
#define rUMSTAT0     REG32(0x01d0001c)
#define rUTXH0       REG8(0x01d00020)
// A read consumes the waiting character, so test bit 0 of rUTRSTAT0 first and read once per
// character.
#define rURXH0       REG8(0x01d00024)
// The hardware divides by this value plus one. At 20 MHz and 115200 baud UartInit writes 20000000
// / 1843200 = 10, giving about 113636 baud, 1.4 percent low.
#define rUBRDIV0     REG32(0x01d00028)
// UART1 repeats the UART0 layout 0x4000 higher, so a change to one channel's set-up carries over
// register by register.
#define rULCON1      REG32(0x01d04000)
#define rUCON1       REG32(0x01d04004)
#define rUFCON1      REG32(0x01d04008)
#define rUMCON1      REG32(0x01d0400c)
#define rUTRSTAT1    REG32(0x01d04010)
#define rUERSTAT1    REG32(0x01d04014)
#define rUFSTAT1     REG32(0x01d04018)
#define rUMSTAT1     REG32(0x01d0401c)
#define rUTXH1       REG8(0x01d04020)
#define rURXH1       REG8(0x01d04024)
#define rUBRDIV1     REG32(0x01d04028)

// SIO
#define rSIOCON      REG32(0x01d14000)
#define rSIODAT      REG32(0x01d14004)
#define rSBRDR       REG32(0x01d14008)
#define rITVCNT      REG32(0x01d1400c)
#define rDCNTZ       REG32(0x01d14010)

// IIS
#define rIISCON      REG32(0x01d18000)
#define rIISMOD      REG32(0x01d18004)
#define rIISPSR      REG32(0x01d18008)
#define rIISFCON     REG32(0x01d1800c)
#define rIISFIF      REG16(0x01d18010)

// I/O ports and external interrupts
#define rPCONA       REG32(0x01d20000)
#define rPDATA       REG32(0x01d20004)
#define rPCONB       REG32(0x01d20008)
#define rPDATB       REG32(0x01d2000c)
// Ports A and B have no pull-up register and take 8 bytes each, while C to G take 12, so a port's
// address cannot be computed with one fixed stride.
#define rPCONC       REG32(0x01d20010)
#define rPDATC       REG32(0x01d20014)
// A set bit switches that pin's pull-up off; writing 0 turns them all on.
#define rPUPC        REG32(0x01d20018)
#define rPCOND       REG32(0x01d2001c)
#define rPDATD       REG32(0x01d20020)
#define rPUPD        REG32(0x01d20024)
#define rPCONE       REG32(0x01d20028)
#define rPDATE       REG32(0x01d2002c)
#define rPUPE        REG32(0x01d20030)
#define rPCONF       REG32(0x01d20034)
#define rPDATF       REG32(0x01d20038)
#define rPUPF        REG32(0x01d2003c)
#define rPCONG       REG32(0x01d20040)
#define rPDATG       REG32(0x01d20044)
#define rPUPG        REG32(0x01d20048)
#define rSPUCR       REG32(0x01d2004c)
#define rEXTINT      REG32(0x01d20050)
// EINT4-EINT7 share one bit in rINTPND, and bits 0-3 here tell them apart. A bit is cleared by
// writing 1 to it, before the shared bit is cleared through rI_ISPC.
#define rEXTINTPND   REG32(0x01d20054)

// Watchdog timer
#define rWTCON       REG32(0x01d30000)
#define rWTDAT       REG32(0x01d30004)
#define rWTCNT       REG32(0x01d30008)

// ADC
#define rADCCON      REG32(0x01d40000)
#define rADCPSR      REG32(0x01d40004)
#define rADCDAT      REG32(0x01d40008)

// PWM timers
#define rTCFG0       REG32(0x01d50000)
#define rTCFG1       REG32(0x01d50004)
// Timer 2 is controlled by bits 12-15 and timer 5 from bit 24 up. To start one: stop it, write its
// count, set manual update to load the counter, clear that bit, then set start with auto-reload.
#define rTCON        REG32(0x01d50008)
#define rTCNTB0      REG32(0x01d5000c)
#define rTCMPB0      REG32(0x01d50010)
#define rTCNTO0      REG32(0x01d50014)
#define rTCNTB1      REG32(0x01d50018)
#define rTCMPB1      REG32(0x01d5001c)
#define rTCNTO1      REG32(0x01d50020)
#define rTCNTB2      REG32(0x01d50024)
#define rTCMPB2      REG32(0x01d50028)
#define rTCNTO2      REG32(0x01d5002c)
#define rTCNTB3      REG32(0x01d50030)
#define rTCMPB3      REG32(0x01d50034)
#define rTCNTO3      REG32(0x01d50038)
#define rTCNTB4      REG32(0x01d5003c)
#define rTCMPB4      REG32(0x01d50040)
#define rTCNTO4      REG32(0x01d50044)
// Only 16 bits wide. At 20 MHz with a total division of 128, a 100 Hz tick needs 1562; 2 Hz would
// need 78125 and is held at 65535, about 2.4 Hz.
#define rTCNTB5      REG32(0x01d50048)
// Follows the count buffer directly: timer 5 has no compare register, unlike timers 0 to 4 with
// three words each.
#define rTCNTO5      REG32(0x01d5004c)

// IIC
#define rIICCON      REG32(0x01d60000)
#define rIICSTAT     REG32(0x01d60004)
#define rIICADD      REG32(0x01d60008)
#define rIICDS       REG32(0x01d6000c)

// RTC (byte registers)
#define rRTCCON      REG8(0x01d70040)
#define rRTCALM      REG8(0x01d70050)
#define rALMSEC      REG8(0x01d70054)
#define rALMMIN      REG8(0x01d70058)
#define rALMHOUR     REG8(0x01d7005c)
#define rALMDAY      REG8(0x01d70060)
#define rALMMON      REG8(0x01d70064)
#define rALMYEAR     REG8(0x01d70068)
#define rRTCRST      REG8(0x01d7006c)
// The time fields are in binary-coded decimal, so 59 seconds reads as 0x59. Each is a separate
// read, and a rollover between two reads can mix old and new values.
#define rBCDSEC      REG8(0x01d70070)
#define rBCDMIN      REG8(0x01d70074)
#define rBCDHOUR     REG8(0x01d70078)
#define rBCDDAY      REG8(0x01d7007c)
#define rBCDDATE     REG8(0x01d70080)
#define rBCDMON      REG8(0x01d70084)
#define rBCDYEAR     REG8(0x01d70088)
#define rTICINT      REG8(0x01d7008c)

// Clock and power management
#define rPLLCON      REG32(0x01d80000)
#define rCLKCON      REG32(0x01d80004)
#define rCLKSLOW     REG32(0x01d80008)
#define rLOCKTIME    REG32(0x01d8000c)

// Interrupt controller
#define rINTCON      REG32(0x01e00000)
// Pending bits are cleared through rI_ISPC or rF_ISPC, not by writing here.
#define rINTPND      REG32(0x01e00004)
#define rINTMOD      REG32(0x01e00008)
// A set bit masks its source. The source still shows up in rINTPND, so it can be polled while
// masked.
#define rINTMSK      REG32(0x01e0000c)
#define rI_PSLV      REG32(0x01e00010)
#define rI_PMST      REG32(0x01e00014)
#define rI_CSLV      REG32(0x01e00018)
#define rI_CMST      REG32(0x01e0001c)
#define rI_ISPR      REG32(0x01e00020)
// Assign the bit to be cleared, as in rI_ISPC = BIT_EINT4567; a read-modify-write has no use here.
#define rI_ISPC      REG32(0x01e00024)
#define rF_ISPR      REG32(0x01e00038)
#define rF_ISPC      REG32(0x01e0003c)

// ZDMA
#define rZDCON0      REG32(0x01e80000)
#define rZDISRC0     REG32(0x01e80004)
#define rZDIDES0     REG32(0x01e80008)
#define rZDICNT0     REG32(0x01e8000c)
#define rZDCSRC0     REG32(0x01e80010)
#define rZDCDES0     REG32(0x01e80014)
#define rZDCCNT0     REG32(0x01e80018)
// Channel 1 lies 0x20 above channel 0. A channel has seven registers, which leaves a one-word gap
// at offset 0x1c.
#define rZDCON1      REG32(0x01e80020)
#define rZDISRC1     REG32(0x01e80024)
#define rZDIDES1     REG32(0x01e80028)
#define rZDICNT1     REG32(0x01e8002c)
#define rZDCSRC1     REG32(0x01e80030)
#define rZDCDES1     REG32(0x01e80034)
#define rZDCCNT1     REG32(0x01e80038)

// LCD controller
#define rLCDCON1     REG32(0x01f00000)
// Sizes are stored less one: LCDIni writes 119 for 320 * 3 / 8 = 120 clocks a line and 239 for 240
// lines.
#define rLCDCON2     REG32(0x01f00004)
// Holds the 4 MB bank from bit 21 and the half-word offset below it: a buffer at 0x0c100000 gives
// bank 0x30 and offset 0x80000. The end address in rLCDSADDR2 carries no bank, so a frame must not
// cross a 4 MB boundary.
#define rLCDSADDR1   REG32(0x01f00008)
#define rLCDSADDR2   REG32(0x01f0000c)
#define rLCDSADDR3   REG32(0x01f00010)
// Eight 4-bit levels, code 0 in the lowest: with 0xfdb96420, red code 3 gives level 6.
#define rREDLUT      REG32(0x01f00014)
#define rGREENLUT    REG32(0x01f00018)
#define rBLUELUT     REG32(0x01f0001c)
#define rDP1_2       REG32(0x01f00020)
#define rDP4_7       REG32(0x01f00024)
#define rDP3_5       REG32(0x01f00028)
#define rDP2_3       REG32(0x01f0002c)
#define rDP5_7       REG32(0x01f00030)
#define rDP3_4       REG32(0x01f00034)
#define rDP4_5       REG32(0x01f00038)
#define rDP6_7       REG32(0x01f0003c)
#define rLCDCON3     REG32(0x01f00040)
#define rDITHMODE    REG32(0x01f00044)

// BDMA
#define rBDCON0      REG32(0x01f80000)
#define rBDISRC0     REG32(0x01f80004)
#define rBDIDES0     REG32(0x01f80008)
#define rBDICNT0     REG32(0x01f8000c)
#define rBDCSRC0     REG32(0x01f80010)
#define rBDCDES0     REG32(0x01f80014)
#define rBDCCNT0     REG32(0x01f80018)
#define rBDCON1      REG32(0x01f80020)
#define rBDISRC1     REG32(0x01f80024)
#define rBDIDES1     REG32(0x01f80028)
#define rBDICNT1     REG32(0x01f8002c)
#define rBDCSRC1     REG32(0x01f80030)
#define rBDCDES1     REG32(0x01f80034)
#define rBDCCNT1     REG32(0x01f80038)

// SDRAM and the RAM handler table at its top
#define _RAM_STARTADDRESS 0x0c000000
// The table has the 256 bytes below 0x0c800000 and uses 0x88 of them; stacks and data must stay
// out of it.
#define _ISR_STARTADDRESS 0x0c7fff00

// rSYSCFG cache modes (bit 3: write buffer on)
#define SYSCFG_0KB 0x8
// Bits 1 and 2 select the cache size: 0xa is the write buffer plus bit 1, 0xe adds bit 2.
#define SYSCFG_4KB 0xa
#define SYSCFG_8KB 0xe

// Interrupt sources: bit numbers in rINTPND, rINTMSK, rINTMOD, rI_ISPR/rI_ISPC
#define BIT_ADC      (0x1 << 0)
#define BIT_RTC      (0x1 << 1)
#define BIT_UTXD1    (0x1 << 2)
#define BIT_UTXD0    (0x1 << 3)
#define BIT_SIO      (0x1 << 4)
#define BIT_IIC      (0x1 << 5)
#define BIT_URXD1    (0x1 << 6)
#define BIT_URXD0    (0x1 << 7)
#define BIT_TIMER5   (0x1 << 8)
#define BIT_TIMER4   (0x1 << 9)
#define BIT_TIMER3   (0x1 << 10)
#define BIT_TIMER2   (0x1 << 11)
#define BIT_TIMER1   (0x1 << 12)
#define BIT_TIMER0   (0x1 << 13)
#define BIT_UERR01   (0x1 << 14)
#define BIT_WDT      (0x1 << 15)
#define BIT_BDMA1    (0x1 << 16)
#define BIT_BDMA0    (0x1 << 17)
#define BIT_ZDMA1    (0x1 << 18)
#define BIT_ZDMA0    (0x1 << 19)
#define BIT_TICK     (0x1 << 20)
#define BIT_EINT4567 (0x1 << 21)
#define BIT_EINT3    (0x1 << 22)
#define BIT_EINT2    (0x1 << 23)
#define BIT_EINT1    (0x1 << 24)
#define BIT_EINT0    (0x1 << 25)
// Not a source but the mask for all of them in rINTMSK, so it has no handler slot.
#define BIT_GLOBAL   (0x1 << 26)

// RAM handler table: one word per slot, exception vectors first, then one
// slot per interrupt source in bit order (slot = 0x20 + 4 * bit).
#define pISR_RESET    ISR_SLOT(0x00)
// Up to 0x1c the offsets equal the ARM exception vector addresses.
#define pISR_UNDEF    ISR_SLOT(0x04)
#define pISR_SWI      ISR_SLOT(0x08)
#define pISR_PABORT   ISR_SLOT(0x0c)
#define pISR_DABORT   ISR_SLOT(0x10)
#define pISR_RESERVED ISR_SLOT(0x14)
#define pISR_IRQ      ISR_SLOT(0x18)
#define pISR_FIQ      ISR_SLOT(0x1c)
#define pISR_ADC      ISR_SLOT(0x20)
#define pISR_RTC      ISR_SLOT(0x24)
#define pISR_UTXD1    ISR_SLOT(0x28)
#define pISR_UTXD0    ISR_SLOT(0x2c)
#define pISR_SIO      ISR_SLOT(0x30)
#define pISR_IIC      ISR_SLOT(0x34)
#define pISR_URXD1    ISR_SLOT(0x38)
#define pISR_URXD0    ISR_SLOT(0x3c)
#define pISR_TIMER5   ISR_SLOT(0x40)
#define pISR_TIMER4   ISR_SLOT(0x44)
#define pISR_TIMER3   ISR_SLOT(0x48)
#define pISR_TIMER2   ISR_SLOT(0x4c)
#define pISR_TIMER1   ISR_SLOT(0x50)
#define pISR_TIMER0   ISR_SLOT(0x54)
#define pISR_UERR01   ISR_SLOT(0x58)
#define pISR_WDT      ISR_SLOT(0x5c)
#define pISR_BDMA1    ISR_SLOT(0x60)
#define pISR_BDMA0    ISR_SLOT(0x64)
#define pISR_ZDMA1    ISR_SLOT(0x68)
#define pISR_ZDMA0    ISR_SLOT(0x6c)
#define pISR_TICK     ISR_SLOT(0x70)
// Bit 21 gives 0x20 + 4 * 21 = 0x74, the word at 0x0c7fff74. Renumbering a BIT_ constant means
// moving its slot too.
#define pISR_EINT4567 ISR_SLOT(0x74)
#define pISR_EINT3    ISR_SLOT(0x78)
#define pISR_EINT2    ISR_SLOT(0x7c)
#define pISR_EINT1    ISR_SLOT(0x80)
#define pISR_EINT0    ISR_SLOT(0x84)

// Board clock: 10 MHz oscillator; the first-family images run the PLL at
// M 58, P 3, S 1 -> 66 MHz.  Images with another clock define MCLK first.
#define FIN 10000000
#ifndef MCLK
// A compile-time figure that does not follow the PLL; the key demo runs at 20 MHz and takes its
// timings from g_dwMCLK instead.
#define MCLK 66000000
#endif

#endif
