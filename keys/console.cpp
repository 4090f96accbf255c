// Polled UART console: UART0 is the console, UART1 the other channel.
#include <stdarg.h>
#include <stdio.h>

#include "console.h"
#include "s3c44b0x.h"
#include "sysutils.h"

namespace {

// Transmit holding register empty / receive buffer data ready.
constexpr U32 UTRSTAT_TX_EMPTY = 0x2;
constexpr U32 UTRSTAT_RX_READY = 0x1;

inline volatile U32 &trstat(int ch) { return ch == 0 ? rUTRSTAT0 : rUTRSTAT1; }
inline volatile U8 &txh(int ch) { return ch == 0 ? rUTXH0 : rUTXH1; }
inline volatile U8 &rxh(int ch) { return ch == 0 ? rURXH0 : rURXH1; }

void send_raw(int ch, char c)
{
    while (!(trstat(ch) & UTRSTAT_TX_EMPTY)) {
    }
    sysUtilsDelay(10);
    txh(ch) = static_cast<U8>(c);
}

} // namespace

extern "C" {

void UartInit(int ch, U32 baud)
{
    // A zero rate has no divisor; leave the channel as it is.
    if (baud == 0)
        return;
    U32 divisor = g_dwMCLK / (16 * baud);
    if (ch == 0) {
        rUFCON0 = 0x0;  // FIFO off
        rUMCON0 = 0x0;  // no flow control
        rULCON0 = 0x3;  // 8 data bits, 1 stop bit, no parity
        rUCON0 = 0x45;  // polled rx/tx, rx error status interrupt
        rUBRDIV0 = divisor;
    } else {
        rUFCON1 = 0x0;
        rUMCON1 = 0x0;
        rULCON1 = 0x3;
        rUCON1 = 0x45;
        rUBRDIV1 = divisor;
    }
    U8 stale = rxh(ch); // one read drops a stale character
    (void)stale;
}

void UartSend(int ch, char data)
{
    if (data == '\n')
        send_raw(ch, '\r');
    send_raw(ch, data);
}

void UartSendString(int ch, const char *pt)
{
    while (*pt)
        UartSend(ch, *pt++);
}

int UartReceive(int ch)
{
    while (!(trstat(ch) & UTRSTAT_RX_READY)) {
    }
    return rxh(ch);
}

int UartRxStat(int ch)
{
    return trstat(ch) & UTRSTAT_RX_READY;
}

int UartGetch(int ch)
{
    if (trstat(ch) & UTRSTAT_RX_READY)
        return rxh(ch);
    return -1;
}

int UartGetkey(int ch)
{
    return rxh(ch);
}

void console_init(U32 baud)
{
    UartInit(CONSOLE_UART, baud);
}

void putch(char data)
{
    UartSend(CONSOLE_UART, data);
}

int puts(const char *str)
{
    int n = 0;
    while (str[n])
        UartSend(CONSOLE_UART, str[n++]);
    return n;
}

int getch(void)
{
    return UartReceive(CONSOLE_UART);
}

int getkey(void)
{
    return UartGetkey(CONSOLE_UART);
}

int kbhit(void)
{
    return UartRxStat(CONSOLE_UART);
}

int printf(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut at 255 characters rather than overrunning the
    // buffer.
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return n;
    int sent = 0;
    while (buf[sent])
        UartSend(CONSOLE_UART, buf[sent++]);
    return sent;
}

} // extern "C"
