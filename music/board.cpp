// Tunelet board set-up: ports, cache, interrupt controller, timer clocks,
// the two UARTs at 115200 baud from 32 MHz, and polled UART output.
#include <string.h>

#include "arm.h"
#include "music.h"
#include "s3c44b0x.h"

namespace {

// One byte on a polled UART: a line feed goes out as CR LF, no pause.
template <typename Stat, typename Tx>
void send_byte(Stat &stat, Tx &tx, char ch)
{
    if (ch == '\n') {
        while (!(stat & 0x2)) {
        }
        tx = 13;
    }
    while (!(stat & 0x2)) {
    }
    tx = static_cast<unsigned char>(ch);
}
} // namespace

extern "C" {

void init_gpio(void)
{
    rPCONA = 0x1ff;
    rPDATB = 0x4f;
    rPCONB = 0x3cf;
    rPDATC = 0;             // LEDs and other port C outputs low
    rPCONC = 0x5f555555;    // PC0-PC11, PC14, PC15 outputs; PC12, PC13 UART1
    rPUPC = 0x3000;
    rPDATD = 0x55;
    rPCOND = 0xaaaa;
    rPUPD = 0;
    rPDATE = 0x157;
    rPCONE = 0x596b;        // PE1/PE2 UART0, PE5 TOUT2 (the buzzer)
    rPUPE = 0xff;
    rPDATF = 0;
    rPCONF = 0x24900a;
    rPUPF = 0x1d3;
    rPDATG = 0xff;
    rPCONG = 0;             // all inputs
    rPUPG = 0;
    rSPUCR = 0x4;
    rSYSCFG = SYSCFG_8KB;   // 8 KB cache, write buffer
    rNCACHBE0 = 0xc0002000; // 0x02000000-0x0c000000 not cached
    rEXTINT = 0;
}

void init_irq(void)
{
    rINTCON = 0x4;          // non-vectored, IRQ and FIQ enabled in the controller
    rINTMSK = 0x03ffffff;   // every source masked, global bit clear
    rINTMOD = 0;
}

void enable_irq(void)
{
    unsigned psr;
    asm volatile("mrs %0, cpsr\n\t"
                 "bic %0, %0, %1\n\t"
                 "msr cpsr_c, %0"
                 : "=&r"(psr)
                 : "I"(I_BIT)
                 : "memory");
}

void disable_irq(void)
{
    unsigned psr;
    asm volatile("mrs %0, cpsr\n\t"
                 "orr %0, %0, %1\n\t"
                 "msr cpsr_c, %0"
                 : "=&r"(psr)
                 : "I"(I_BIT)
                 : "memory");
}

void init_pwm(void)
{
    // Prescaler 0 = 1 (timers 0, 1), 1 = 19 (timers 2, 3), 2 = 199 (timers
    // 4, 5); every divider 1/16: timer 2 counts at 100 kHz, timer 5 at 10 kHz.
    rTCFG0 = 0xc71301;
    rTCFG1 = 0x333333;
}

void init_uart(void)
{
    rULCON0 = 3;            // 8N1
    rULCON1 = 3;
    rUFCON0 = 0;            // no FIFO
    rUFCON1 = 0;
    rUMCON0 = 0;            // no flow control
    rUMCON1 = 0;
    rUCON0 = 0x45;          // polled rx/tx, rx error interrupt
    rUCON1 = 0x45;
    rUBRDIV0 = 16;          // 32 MHz / (16 * 17) = 117647 baud
    rUBRDIV1 = 16;
}


void UART_sendChar(int which, char ch)
{
    if (which == 0)
        send_byte(rUTRSTAT0, rUTXH0, ch);
    else if (which == 1)
        send_byte(rUTRSTAT1, rUTXH1, ch);
}

void UART_sendString(int which, const char *pszstring)
{
    for (size_t i = 0; i < strlen(pszstring); ++i)
        UART_sendChar(which, pszstring[i]);
}

} // extern "C"
