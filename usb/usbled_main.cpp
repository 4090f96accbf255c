// UsbLed: the board as a USB LED device.  After the start-up
// (usbled_start.S: 40 MHz, memory banks with the PDIUSBD12 in 8-bit
// bank 1) it sets up the LED and console pins, brings up the controller
// with UsbInit and then serves it for ever by polling the interrupt
// register.  The PC (or the virtual board's USB host) enumerates the board
// and sends LED command packets; the request layer writes them to port C.
#include <stddef.h>

#include <new>

#include "console.h"
#include "quillet.h"
#include "s3c44b0x.h"
#include "sysutils.h"
#include "ventrel.h"

namespace {

constexpr U32 UsbLedMclk = 40000000;

void PortInit()
{
    // LEDs off, then PC1-PC3 (LED1-LED3) as outputs; the other port C pins
    // stay inputs, so the upper bits of an LED word drive nothing.
    rPDATC = 0x0;
    rPCONC = 0x00000054;
    // PE1 TxD0, PE2 RxD0 for the console; the rest of port E inputs.
    rPCONE = 0x00000028;
}

[[noreturn]] void Stop()
{
    for (;;) {
    }
}

const char *const kHaltNames[] = {"undefined instruction", "software interrupt",
                                  "prefetch abort", "data abort", "IRQ", "FIQ"};

} // namespace

extern "C" {

[[noreturn]] void Main(void)
{
    PortInit();
    sysUtilsSetMainClk(UsbLedMclk);   // the PLL set-up of the start-up
    console_init(115200);
    printf("\nUsbLed: USB LED device on the PDIUSBD12\n");

    if (UsbInit()) {
        printf("UsbLed: no answer from the PDIUSBD12 (chip ID or DMA register); stopped.\n");
        Stop();
    }
    printf("UsbLed: controller ready, connected to the USB\n");

    for (;;) {
        U8 i = UsbQueryInt();
        UsbIntProc(i);
    }
}

// Reached from the exception vectors with the reason and the address of
// the instruction concerned; runs on that mode's stack.
[[noreturn]] void UsbLedHalt(U32 kind, U32 addr)
{
    const char *what = kind < sizeof kHaltNames / sizeof kHaltNames[0] ? kHaltNames[kind] : "exception";
    printf("\nUsbLed: %s at 0x%08x; halted.\n", what, static_cast<unsigned>(addr));
    Stop();
}

} // extern "C"


