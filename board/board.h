// First-family board library: serial console on UART0/UART1 (polled) and
// the board services (delay, ports, LEDs, PLL, stopwatch, heap, cache
// flush), plus the routines of the first-family start-up code.
#ifndef BOARD_BOARD_H
#define BOARD_BOARD_H

#include "s3c44b0x.h"
#include "board_variant.h"
#include "leds.h"   // LED1..LED_ALL and sysUtilsLightLed (if the image links it)

// Bump heap limit: the stacks and the handler table lie above it.
#define STACKSIZE 0xa00
#define HEAPEND (_ISR_STARTADDRESS - STACKSIZE - 0x500)

// Input lines of the callers are 30 chars: 29 plus the terminating NUL.
#define UART_LINE_SIZE 30

// Uart_Printf formats into this many chars (the result is cut at 255).
#define UART_PRINTF_SIZE 256

// EnterPWDN is reached through the vector-table word at image base + 0xe0,
// which jumps to the start-up code's routine.
#define ENTERPWDN_ADDR (BOARD_IMAGE_BASE + 0xe0)
#define EnterPWDN(clkcon) (((void (*)(int))ENTERPWDN_ADDR)(clkcon))

#ifdef __cplusplus
extern "C" {
#endif

// Start-up code.
void ChangeMemCon(const unsigned *pMemCfg);
void EnableInterrupt(void);
void DisableInterrupt(void);
void Main(void);

// Serial console.
extern int whichUart;
void Uart_Init(int mclk, int baud);
void Uart_Select(int ch);
void Uart_TxEmpty(int ch);
char Uart_Getch(void);
char Uart_GetKey(void);
void Uart_SendByte(int data);
void Uart_SendString(const char *pt);
void Uart_Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Uart_GetString(char *string);
int Uart_GetIntNum(void);
#if BOARD_HAS_UART_ATOI
int Uart_atoi(const char *s);
int Uart_GetIntNum1(void);
#endif

// Board services.
extern int delayLoopCount;
extern char *mallocPt;
void Services_Init(void);   // the variables above to their initial values (start-up)
void Delay(int time);
void Port_Init(void);
void Led_Display(int LedStatus);
#if BOARD_HAS_BEEP
void Beep(int BeepStatus);
#endif
void ChangePllValue(int mdiv, int pdiv, int sdiv);
void Timer_Start(int divider);
int Timer_Stop(void);
void Cache_Flush(void);

#ifdef __cplusplus
}
#endif

// malloc and free keep the standard prototypes (<stdlib.h>); they are the
// board's bump heap: free(p) gives back p and everything allocated after it.
#include <stdlib.h>

#endif
