// Polled serial console of the key/LED demo (UART0), shared with the USB
// device module.  Every output call returns once its last character is in
// the transmit holding register.
#ifndef KEYS_CONSOLE_H
#define KEYS_CONSOLE_H

#include "types.h"

// The console channel: 0 selects UART0, any other channel number UART1.
#define CONSOLE_UART 0

#ifdef __cplusplus
extern "C" {
#endif

// Line set-up of one channel: FIFO and flow control off, 8N1, polled
// receive/transmit, divisor g_dwMCLK / (16 * baud).
void UartInit(int ch, U32 baud);
// One character; '\n' goes out as '\r' '\n'.
void UartSend(int ch, char data);
void UartSendString(int ch, const char *pt);
// Waits for a received character and returns it.
int UartReceive(int ch);
// 1 when a received character waits, else 0.
int UartRxStat(int ch);
// The waiting character, or -1 when none; does not wait.
int UartGetch(int ch);
// The receive register as it is, without looking at the status.
int UartGetkey(int ch);

void console_init(U32 baud);
void putch(char data);
// Sends the string as it is: no newline is added.
int puts(const char *str);
int getch(void);
int getkey(void);
int kbhit(void);
// Formats into a 256-byte buffer (at most 255 characters are sent) and
// sends the text on the console.  Returns the number of characters
// formatted and sent (a '\n' counts once), at most 255.
int printf(const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
