// serial: the monitor's polled driver for the two UARTs.  Every character
// routine works on the port SerialPortSel selects: UART0 (the console,
// 115200 8N1) when it is 0, UART1 otherwise.  Every wait is a poll of the
// port's status register, without a time limit.
#ifndef MONITOR_SERIAL_H
#define MONITOR_SERIAL_H

#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif

extern U16 SerialPortSel;

// Selects the console port and returns the new SerialPortSel: always
// UART0, whatever the argument.
unsigned short SerialSwitch(unsigned short port);
// Both UARTs at baud, 8N1, FIFOs and flow control off, for the master
// clock GetMasterClock() records.
void SerialChgBaud(unsigned baud);
// The same for a master clock of mclk Hz (the wave player runs the PLL
// at its audio clock, which the clock record does not follow).
void SerialChgBaudAt(unsigned mclk, unsigned baud);
// Returns when both transmitters (UART1 first) are completely empty.
void SerialTxEmpty(void);
// One character; a line feed goes out as carriage return + line feed,
// after a 1 ms pause.
void SerialTxChar(char data);
void SerialTxString(const char *s);
int SerialRxReady(void);
// The waiting character, or 0 at once when none waits.
char SerialRxKey(void);
// Stores a waiting character at b and returns 1; 0 (b untouched) if none.
int SerialRxToBuf(char *b);
char SerialRxChar(void);
// A decimal number typed as a line (at most 8 digits, edited as by
// GetParameter): its value, 0 for an empty line, -1 for ESC or a
// character that is not a digit.
int SerialRxNumber(void);

#ifdef __cplusplus
}
#endif

#endif
