// UsbLed: the board as a USB LED device.  After the start-up (the Tastel
// variant of the second family: 40 MHz, memory banks with the PDIUSBD12 in
// 8-bit bank 1, interrupts off for ever) main puts its exception reports in
// the handler words, sets up the LED and console pins, brings up the
// controller with UsbInit and then serves it for ever by polling the
// interrupt register.  The PC (or the virtual board's USB host) enumerates
// the board and sends LED command packets; the request layer writes them to
// port C.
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
                                  "prefetch abort", "data abort"};

} // namespace

extern "C" {

// Exception entries of usbled_halt.S, called by the start-up's stubs.
void UsbLedUndef(void);
void UsbLedSwi(void);
void UsbLedPabort(void);
void UsbLedDabort(void);

int main(void)
{
    // Exceptions report and halt from here on.  (IRQ and FIQ are never
    // enabled; the start-up's IRQ word holds its dispatcher, which has no
    // hooks to call.)
    pISR_UNDEF = reinterpret_cast<unsigned>(UsbLedUndef);
    pISR_SWI = reinterpret_cast<unsigned>(UsbLedSwi);
    pISR_PABORT = reinterpret_cast<unsigned>(UsbLedPabort);
    pISR_DABORT = reinterpret_cast<unsigned>(UsbLedDabort);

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

// Reached from usbled_halt.S with the reason and the address of the
// instruction concerned, in the exception's mode on a stack of its own.
[[noreturn]] void UsbLedHalt(U32 kind, U32 addr)
{
    const char *what = kind < sizeof kHaltNames / sizeof kHaltNames[0] ? kHaltNames[kind] : "exception";
    printf("\nUsbLed: %s at 0x%08x; halted.\n", what, static_cast<unsigned>(addr));
    Stop();
}

} // extern "C"


