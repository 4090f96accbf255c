// serial: polled UART driver of the monitor.
#include "serial.h"

#include "pendrill.h"
#include "s3c44b0x.h"
#include "utils.h"

extern "C" {

U16 SerialPortSel;

namespace {
// rUTRSTATn bits.
constexpr U32 RX_READY = 0x1, TX_BUF_EMPTY = 0x2, TX_EMPTY = 0x4;

// The status, transmit and receive registers of the selected port.
struct Port {
    volatile U32 &stat;
    volatile U8 &tx;
    volatile U8 &rx;
};

Port selected(void)
{
    if (SerialPortSel)
        return {rUTRSTAT1, rUTXH1, rURXH1};
    return {rUTRSTAT0, rUTXH0, rURXH0};
}
}  // namespace

unsigned short SerialSwitch(unsigned short port)
{
    (void)port;
    SerialPortSel = 0;
    return SerialPortSel;
}

void SerialChgBaud(unsigned baud) { SerialChgBaudAt(GetMasterClock(), baud); }

void SerialChgBaudAt(unsigned mclk, unsigned baud)
{
    rUFCON0 = 0;                // FIFOs off
    rUFCON1 = 0;
    rUMCON0 = 0;                // no automatic flow control
    rUMCON1 = 0;

    // mclk / (16 * baud), rounded half up, minus 1.
    int divisor = (int)(mclk * 0.0625 / baud + 0.5) - 1;

    rULCON0 = 0x3;              // normal mode, no parity, 1 stop bit, 8 data bits
    rUCON0 = 0x245;             // polled Rx/Tx, Rx error status interrupt, Tx level
    rUBRDIV0 = divisor;
    rULCON1 = 0x3;
    rUCON1 = 0x245;
    rUBRDIV1 = divisor;
}

void SerialTxEmpty(void)
{
    while (!(rUTRSTAT1 & TX_EMPTY)) {
    }
    while (!(rUTRSTAT0 & TX_EMPTY)) {
    }
}

void SerialTxChar(char data)
{
    Port p = selected();
    if (data == '\n') {
        while (!(p.stat & TX_BUF_EMPTY)) {
        }
        Delay(1);
        p.tx = '\r';
    }
    while (!(p.stat & TX_BUF_EMPTY)) {
    }
    p.tx = (U8)data;
}

void SerialTxString(const char *s)
{
    while (*s)
        SerialTxChar(*s++);
}

int SerialRxReady(void) { return (selected().stat & RX_READY) ? 1 : 0; }

char SerialRxKey(void)
{
    Port p = selected();
    if (p.stat & RX_READY)
        return (char)p.rx;
    return 0;
}

int SerialRxToBuf(char *b)
{
    Port p = selected();
    if (!(p.stat & RX_READY))
        return 0;
    *b = (char)p.rx;
    return 1;
}

char SerialRxChar(void)
{
    Port p = selected();
    while (!(p.stat & RX_READY)) {
    }
    return (char)p.rx;
}

int SerialRxNumber(void)
{
    char buf[8 + 1];
    int n = GetParameter(buf, 8);
    if (n < 0)
        return -1;
    int value = 0;
    for (int i = 0; i < n; i++) {
        if (buf[i] < '0' || buf[i] > '9')
            return -1;
        value = value * 10 + (buf[i] - '0');
    }
    return value;
}

}  // extern "C"
