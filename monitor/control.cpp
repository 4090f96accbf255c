// control: board set-up and devices of the monitor's board.
#include "control.h"

#include "pendrill.h"

extern "C" {

// Pin functions and levels, in this order.  Port B keeps its reset
// configuration (every pin in its memory-bus function); only its data
// latch is written.
void PortInit(void)
{
    rPCONA = 0x3ff;             // PA0-PA9: address bus
    rPDATB = 0x7cf;
    rPDATC = 0x100;             // PC8 high, PC9 (NAND chip enable) low, LED2-LED4 off
    rPCONC = 0xfff5ff54;        // PC0 in; PC1-PC3 out (LEDs); PC8, PC9 out
    rPUPC = 0;
    rPCOND = 0xaaaa;
    rPUPD = 0;
    rPCONE = 0x26568;           // PE1/PE2 UART0; PE3-PE5 out (PE5 LED1); PE6 TOUT3
                                // (buzzer); PE7 out; PE8 CODECLK
    rPDATE = 0x70;              // PE4, PE5 (LED1 lit), PE6 high
    rPUPE = 0;
    rPCONF = 0x24900a;          // PF0/PF1 IIC; PF2-PF4 in; PF5-PF8 the IIS pins
    rPUPF = 0;
    rPCONG = 0xff3c;            // PG0, PG3 in; PG4-PG7 EINT4-7 (the keys)
    rPUPG = 0;
    rSPUCR = 0x6;               // D15-D0 pull-ups on, D31-D16 off; pins kept in STOP
    rEXTINT = 0x40440;          // no external interrupt is ever enabled
}

// The buzzer on timer 3 for ms milliseconds.  The tone is fixed at the CPU
// clock / 16 / (CPU clock / 33600), about 2100 Hz: freq is not used (the
// one caller asks for 2000 Hz).
void Beep(unsigned freq, unsigned ms)
{
    (void)freq;
    rTCON &= ~0xf0000;          // timer 3: stop, no update, no inverter, no reload
    rTCFG0 &= ~0xff00;          // prescaler of timers 2 and 3: 0
    rTCFG1 &= ~0xf000;
    rTCFG1 |= 0x3000;           // timer 3: 1/16
    rTCNTB3 = GetCpuClock() / 33600;
    rTCMPB3 = rTCNTB3 >> 1;     // 50 % duty
    rTCON |= 0x20000;           // manual update
    rTCON &= ~0x20000;
    rTCON |= 0xd0000;           // start, inverter on, auto reload
    Delay(ms);
    rTCON &= ~0x10000;          // stop
}

// Bit 0 -> LED1, bit 1 -> LED2, bit 2 -> LED3, bit 3 -> LED4.
void LedSet(unsigned LedStatus)
{
    if (LedStatus & 1)
        LED1_ON();
    else
        LED1_OFF();
    if (LedStatus & 2)
        LED2_ON();
    else
        LED2_OFF();
    if (LedStatus & 4)
        LED3_ON();
    else
        LED3_OFF();
    if (LedStatus & 8)
        LED4_ON();
    else
        LED4_OFF();
}

// Uncached: [0, 0x0c000000) and the bank 7 window [0x0e000000, 0x0f000000);
// only SDRAM is cached.
void MemCfgInit(void)
{
    rNCACHBE0 = ((Non_Cache_End >> 12) << 16) | (Non_Cache_Start >> 12);
    rNCACHBE1 = 0xf000e000;
}

void BoardInitStart(void) {}
void BoardInitEnd(void) {}

void CacheDisable(void) { rSYSCFG = SYSCFG_0KB; }
void CacheEnable(void) { rSYSCFG = SYSCFG_8KB; }

// Invalidates every line: with the cache off, clear the 128 LRU entries.
void CacheFlush(void)
{
    U32 saved = rSYSCFG;
    rSYSCFG = SYSCFG_0KB;
    for (U32 a = 0x10004000; a <= 0x100047f0; a += 16)
        *(volatile U32 *)a = 0;
    rSYSCFG = saved;
}

// Bits 0-3: the levels of PG4-PG7.
unsigned short GetKeyStatus(void) { return (unsigned short)((rPDATG >> 4) & 0xffff); }

#if SEL_SMART_MEDIA_CARD
void NFChipSel(unsigned sel)
{
    if (sel)
        rPDATC &= ~(1u << NAND_CE_PIN);
    else
        rPDATC |= 1u << NAND_CE_PIN;
}

int NFIsReady(void) { return rPDATC & (1u << NAND_RB_PIN); }

void NFWrCmd(int cmd) { *(volatile U8 *)NAND_CLE = (U8)cmd; }
void NFWrAddr(int addr) { *(volatile U8 *)NAND_ALE = (U8)addr; }
void NFWrDat(int dat) { *(volatile U8 *)NAND_DAT = (U8)dat; }
unsigned char NFRdDat(void) { return *(volatile U8 *)NAND_DAT; }
#endif

}  // extern "C"
