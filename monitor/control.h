// control: the monitor board's ports, memory and cache set-up, its four
// LEDs and four keys, the buzzer, and the byte primitives of the NAND flash
// on the SmartMedia socket (bank 7).
#ifndef MONITOR_CONTROL_H
#define MONITOR_CONTROL_H

#include "s3c44b0x.h"

// LED1 on PE5, LED2-LED4 on PC1-PC3; a 1 lights an LED.
#define LED1_ON()  (rPDATE |= 0x20)
#define LED1_OFF() (rPDATE &= ~0x20)
#define LED2_ON()  (rPDATC |= 0x02)
#define LED2_OFF() (rPDATC &= ~0x02)
#define LED3_ON()  (rPDATC |= 0x04)
#define LED3_OFF() (rPDATC &= ~0x04)
#define LED4_ON()  (rPDATC |= 0x08)
#define LED4_OFF() (rPDATC &= ~0x08)

// Non-cacheable area 0: everything below SDRAM.
#define Non_Cache_Start 0x0
#define Non_Cache_End   0xc000000

// The board's NAND flash is the SmartMedia socket on bank 7.
#define SEL_SMART_MEDIA_CARD 1
#define NAND_DAT 0x0e000000     // data
#define NAND_CLE 0x0e000002     // a byte written here is a command
#define NAND_ALE 0x0e000004     // a byte written here is an address byte
#define NAND_CE_PIN 9           // rPDATC bit 9, 0 selects the chip
#define NAND_RB_PIN 8           // rPDATC bit 8, 1 = ready

#ifndef __ASSEMBLER__
#ifdef __cplusplus
extern "C" {
#endif

void PortInit(void);
void Beep(unsigned freq, unsigned ms);
void LedSet(unsigned LedStatus);
void MemCfgInit(void);
void BoardInitStart(void);
void BoardInitEnd(void);
void CacheDisable(void);
void CacheEnable(void);
void CacheFlush(void);
unsigned short GetKeyStatus(void);

void NFChipSel(unsigned sel);
int NFIsReady(void);
void NFWrCmd(int cmd);
void NFWrAddr(int addr);
void NFWrDat(int dat);
unsigned char NFRdDat(void);

#ifdef __cplusplus
}
#endif
#endif

#endif
