// Key/LED demo: clock, ports, console, banner and memory layout, then the
// key-to-LED polling loop.
#include "console.h"
#include "s3c44b0x.h"
#include "startup.h"
#include "sysutils.h"
#include "tastel.h"

extern "C" {

U32 g_pTopOfROM;
U32 g_pBaseOfROM;
U32 g_pBaseOfBSS;
U32 g_pBaseOfZero;
U32 g_pEndOfBSS;

void IoConfig(void)
{
    rPCONA = 0x1ff;
    // For ports B to F the data latch is written before the pin functions, so a pin that becomes
    // an output starts at its intended level.
    rPDATB = 0x4f;
    rPCONB = 0x3cf;
    rPDATC = 0x0;          // all LEDs off
    rPCONC = 0x5f555555;   // pins 0-11, 14, 15 outputs; 12, 13 UART1
    rPUPC = 0x3000;
    rPDATD = 0x55;
    rPCOND = 0xaaaa;
    rPUPD = 0x0;
    rPDATE = 0x157;
    rPCONE = 0x596b;
    rPUPE = 0xff;
    rPDATF = 0x0;
    rPCONF = 0x24900a;
    rPUPF = 0x1d3;
    rPDATG = 0xff;
    rPCONG = 0x0;          // all inputs
    rPUPG = 0x0;           // pull-ups on
    rSPUCR = 0x4;
    rSYSCFG = SYSCFG_8KB;  // 8 KB cache, write buffer on
    rNCACHBE0 = 0xc0002000; // 0x02000000-0x0c000000 (external devices) uncached
    rEXTINT = 0x0;         // all external interrupts low-level
}

void TastelTest(void)
{
    // Two bits per pin: bits 8-15 set give pins 4-7 function 3, while pins 0-3 stay inputs.
    rPCONG |= 0xff00;                  // PG4-PG7 as EINT4-EINT7
    rINTMOD &= ~BIT_EINT4567;
    rINTCON &= ~0x2u;
    rEXTINT &= 0xffff;                 // EINT4-EINT7 low-level

    // Indexed by key number, so the order must match EXTINT4 to EXTINT7. Keys 0-2 only switch
    // their LED on; key 3 puts all of them out.
    static const struct {
        U32 led;
        BOOL light;
    } action[4] = {
        {LED1, TRUE}, {LED2, TRUE}, {LED3, TRUE}, {LED_ALL, FALSE}};

    for (;;) {
        while (!(rINTPND & BIT_EINT4567)) {
        }
        // The loop tests this copy, so its own writes to rEXTINTPND cannot change which keys this
        // pass handles: 0x5 runs keys 0 and 2.
        U32 dwVal = rEXTINTPND;
        for (int key = EXTINT4; key <= EXTINT7; ++key) {
            if (dwVal & MASK_BIT(key)) {
                rEXTINTPND = rEXTINTPND | MASK_BIT(key);
                sysUtilsLightLed(action[key].led, action[key].light);
            }
        }
        // Cleared last, because a key bit still set in rEXTINTPND would keep the shared request
        // alive.
        rI_ISPC = BIT_EINT4567;
    }
}

int main(void)
{
    // Must come before console_init, which derives the baud divisor from the g_dwMCLK set here.
    sysUtilsSetPllValue(24, 6, 1);     // 10 MHz * 32 / (8 * 2) = 20 MHz
    IoConfig();
    console_init(115200);
    printf("\n\nVELT - 44B0 board Test programe version 1.0.\n\n");
    sysUtilsLightLed(LED_ALL, FALSE);

    g_pTopOfROM = GetEndOfROM();
    g_pBaseOfROM = GetBaseOfROM();
    g_pBaseOfBSS = GetBaseOfBSS();
    g_pBaseOfZero = GetBaseOfZero();
    g_pEndOfBSS = GetEndOfBSS();

    // The cast matches %x, since U32 may be unsigned long on ARM toolchains.
    printf("g_pTopOfROM = 0x%08x.\n", (unsigned)g_pTopOfROM);
    printf("g_pBaseOfROM = 0x%08x.\n", (unsigned)g_pBaseOfROM);
    printf("g_pBaseOfBSS = 0x%08x.\n", (unsigned)g_pBaseOfBSS);
    printf("g_pBaseOfZero = 0x%08x.\n", (unsigned)g_pBaseOfZero);
    printf("g_pEndOfBSS = 0x%08x.\n", (unsigned)g_pEndOfBSS);
    printf("&g_pTopOfROM = 0x%08x.\n", (unsigned)&g_pTopOfROM);
    printf("&g_pBaseOfROM = 0x%08x.\n", (unsigned)&g_pBaseOfROM);
    printf("&g_pBaseOfBSS = 0x%08x.\n", (unsigned)&g_pBaseOfBSS);

    TastelTest();
    return 0;
}

} // extern "C"
