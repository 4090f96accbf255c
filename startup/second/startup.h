// C view of the second start-up family: the IRQ hook words that
// IRQ_SERVICE calls, the exception handler words and the small routines.
#ifndef STARTUP_SECOND_STARTUP_H
#define STARTUP_SECOND_STARTUP_H

#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*IrqStartHook)(void);
typedef void (*IrqHandlerHook)(int source);   // source = BIT_xxx bit number
typedef void (*IrqFollowUp)(void);
// Returns a routine for IRQ_SERVICE to call next, or 0 for none.
typedef IrqFollowUp (*IrqFinishHook)(void);

// Hook words, 0 = not installed.
extern volatile IrqStartHook pIrqStart;
extern volatile IrqHandlerHook pIrqHandler;
extern volatile IrqFinishHook pIrqFinish;

void InitSystem(void);
void IRQ_SERVICE(void);          // reached through the IRQ handler word only

#ifdef STARTUP_SECOND_SOUND
void DisableInt(void);
void EnableInt(void);
void EnterCritical(unsigned *saved);
void ExitCritical(unsigned *saved);
void outportb(unsigned value, unsigned address);
void outportw(unsigned value, unsigned address);
void outportl(unsigned value, unsigned address);
unsigned inportb(unsigned address);
unsigned inportw(unsigned address);
unsigned inportl(unsigned address);
#else
U32 GetBaseOfROM(void);
U32 GetEndOfROM(void);
U32 GetBaseOfBSS(void);
U32 GetBaseOfZero(void);
U32 GetEndOfBSS(void);
#endif

#ifdef __cplusplus
}
#endif

#endif
