// utils: the monitor's own formatted output (straight onto the console,
// no buffer, decimal numbers with thousands separators), a yes/no prompt,
// a line editor for typed parameters, and small string, memory and
// byte-order routines.  This image defines printf, puts, putchar, getchar,
// memcpy, memset, strlen, strncmp and strtoul itself; those the C library
// or the compiler also call keep their standard meaning.
#ifndef MONITOR_UTILS_H
#define MONITOR_UTILS_H

#include <stdarg.h>
#include <stddef.h>

#include "serial.h"

// Keys as the terminal sends them.
#define ENTER_KEY 0x0d
#define BACK_KEY  0x08
#define BEEP_KEY  0x07
#define ESC_KEY   0x1b
#define UP_KEY    0x41
#define DOWN_KEY  0x42
#define RIGHT_KEY 0x43
#define LEFT_KEY  0x44
#define HOME_KEY  0x48
#define END_KEY   0x4b

// printf's arguments: one 32-bit word each, in order.
#define vaStart(ap, last) va_start(ap, last)
#define vaArg(ap) va_arg(ap, int)
#define vaEnd(ap) va_end(ap)

#ifdef __cplusplus
extern "C" {
#endif

// The console under its familiar names.
int kbhit(void);                // SerialRxReady
char getkey(void);              // SerialRxKey
char getch(void);               // SerialRxChar
int getchar(void);              // getch
void putch(char c);             // SerialTxChar
int putchar(int c);             // putch
int puts(const char *s);        // SerialTxString: no line feed is added

// Conversions: %d %i (signed decimal), %u, %x %X (upper-case hex), %o,
// %c, %s, %%; a '0' before the width pads with zeros, '-' left-justifies;
// any other conversion letter prints the number in base 3.
void printf(const char *f, ...);
const char *FormatItem(const char *f, int a);
void PutNumber(int value, int radix, int width, char fill);
void PutRepChar(char c, int count);
void PutStringReverse(const char *s, int index);

int getyorn(void);
int GetParameter(char *str, int cnt);

unsigned strtoul(const char *s);
void ultostr(char *s, unsigned data);
unsigned strtobcd(const char *s);
unsigned strtodec(const char *str, int cnt);

void *memcpy(void *s1, const void *s2, size_t n);
void *memset(void *s, int ch, size_t n);
size_t strlen(const char *s);
int strncmp(const char *s1, const char *s2, size_t maxlen);
unsigned short ntohs(unsigned short s);
unsigned short htons(unsigned short s);
unsigned ntohl(unsigned l);
unsigned htonl(unsigned l);

#ifdef __cplusplus
}
#endif

#endif
