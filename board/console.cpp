// Serial console of the first family: both UARTs polled, FIFOs off, 8N1.
// whichUart selects the console channel for every input and output call.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "board.h"

extern "C" {
int whichUart = 0;
}

namespace {

// One channel's registers, picked by whichUart (0: UART0, other: UART1).
struct Channel {
  volatile U32 &utrstat;
  volatile U8 &utxh;
  volatile U8 &urxh;
};

inline Channel channel(int ch) {
  if (ch == 0) return {rUTRSTAT0, rUTXH0, rURXH0};
  return {rUTRSTAT1, rUTXH1, rURXH1};
}

constexpr U32 kRxReady = 0x1;      // rUTRSTATn bit 0: a received byte waits
constexpr U32 kTxBufEmpty = 0x2;   // bit 1: transmit holding register empty
constexpr U32 kTxEmpty = 0x4;      // bit 2: transmitter completely empty

// rUCONn: Rx and Tx by interrupt or polling, Rx error-status interrupt on,
// level-type Tx interrupt.
constexpr U32 UCON_RXMODE_INT_POLL = 0x01;
constexpr U32 UCON_TXMODE_INT_POLL = 0x01 << 2;
constexpr U32 UCON_RXERR_INTEN = 0x01 << 6;
constexpr U32 UCON_TXINTTYPE_LEV = 0x01 << 9;
constexpr U32 kUcon =
    UCON_RXMODE_INT_POLL | UCON_TXMODE_INT_POLL | UCON_RXERR_INTEN | UCON_TXINTTYPE_LEV;
constexpr U32 kUlcon8N1 = 0x3;

void put_raw(volatile U32 &utrstat, volatile U8 &utxh, U8 byte) {
  while (!(utrstat & kTxBufEmpty)) {
  }
  Delay(10);
  utxh = byte;
}

// The decimal conversion of the C library's atoi: leading white space,
// an optional sign, then digits up to the first non-digit (0 without any).
// Written here because the library's version reports range errors through
// errno, which lives in thread-local storage these images never set up.
int decimal_atoi(const char *s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  U32 v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + (U32)(*s++ - '0');
  return (int)(neg ? 0u - v : v);
}

}  // namespace

extern "C" {

void Uart_Init(int mclk, int baud) {
  if (mclk == 0) mclk = BOARD_UART_DEFAULT_MCLK;
  int divisor = (int)(mclk / 16. / baud + 0.5) - 1;

  rUFCON0 = 0x0;
  rUFCON1 = 0x0;
  rUMCON0 = 0x0;
  rUMCON1 = 0x0;

  rULCON0 = kUlcon8N1;
  rUCON0 = kUcon;
  rUBRDIV0 = divisor;

  rULCON1 = kUlcon8N1;
  rUCON1 = kUcon;
  rUBRDIV1 = divisor;

  for (volatile int i = 0; i < 100; i++) {
  }
}

void Uart_Select(int ch) { whichUart = ch; }

void Uart_TxEmpty(int ch) {
  Channel c = channel(ch);
  while (!(c.utrstat & kTxEmpty)) {
  }
}

char Uart_Getch(void) {
  Channel c = channel(whichUart);
  while (!(c.utrstat & kRxReady)) {
  }
  return (char)c.urxh;
}

char Uart_GetKey(void) {
  Channel c = channel(whichUart);
  if (c.utrstat & kRxReady) return (char)c.urxh;
  return 0;
}

void Uart_SendByte(int data) {
  Channel c = channel(whichUart);
  if (data == '\n') put_raw(c.utrstat, c.utxh, '\r');
  put_raw(c.utrstat, c.utxh, (U8)data);
}

void Uart_SendString(const char *pt) {
  while (*pt) Uart_SendByte((U8)*pt++);
}

// Text longer than the 255 chars the buffer holds is cut there.
void Uart_Printf(const char *fmt, ...) {
  char string[UART_PRINTF_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(string, sizeof string, fmt, ap);
  va_end(ap);
  Uart_SendString(string);
}

// Line editor.  The callers' buffers hold UART_LINE_SIZE chars: once 29
// chars are stored, further chars up to the carriage return are dropped
// without echo (a backspace still erases).
void Uart_GetString(char *string) {
  char *p = string;
  char *const last = string + UART_LINE_SIZE - 1;
  for (;;) {
    char c = Uart_Getch();
    if (c == '\r') {
      *p = '\0';
      Uart_SendByte('\n');
      return;
    }
    if (c == '\b') {
      if (p > string) {
        Uart_Printf("\b \b");
        p--;
      }
      continue;
    }
    if (p < last) {
      *p++ = c;
      Uart_SendByte((U8)c);
    }
  }
}

int Uart_GetIntNum(void) {
  char str[UART_LINE_SIZE];
  char *string = str;
  bool minus = false;
  int base = 10;

  Uart_GetString(str);

  if (string[0] == '-') {
    minus = true;
    string++;
  }
  if (string[0] == '0' && (string[1] == 'x' || string[1] == 'X')) {
    base = 16;
    string += 2;
  }
  int lastIndex = (int)strlen(string) - 1;
  if (lastIndex >= 0 && (string[lastIndex] == 'h' || string[lastIndex] == 'H')) {
    base = 16;
    string[lastIndex] = '\0';
    lastIndex--;
  }

  U32 result = 0;
  if (base == 10) {
    result = (U32)decimal_atoi(string);
  } else {
    // Every char counts: letters as 10 + their distance from 'a'/'A', any
    // other char as its distance from '0'.
    for (int i = 0; i <= lastIndex; i++) {
      char c = string[i];
      if (c >= 'A' && c <= 'Z')
        result = result * 16 + (U32)(c - 'A' + 10);
      else if (c >= 'a' && c <= 'z')
        result = result * 16 + (U32)(c - 'a' + 10);
      else
        result = result * 16 + (U32)(c - '0');
    }
  }
  return minus ? (int)(0u - result) : (int)result;
}

#if BOARD_HAS_UART_ATOI
// Strict unsigned decimal: any char other than a digit gives 0.
int Uart_atoi(const char *s) {
  if (strlen(s) == 0) return 0;
  U32 nRet = 0;
  for (; *s; s++) {
    if (*s < '0' || *s > '9') return 0;
    nRet = nRet * 10 + (U32)(*s - '0');
  }
  return (int)nRet;
}

int Uart_GetIntNum1(void) {
  char str[UART_LINE_SIZE];
  Uart_GetString(str);
  return Uart_atoi(str);
}
#endif

}  // extern "C"
