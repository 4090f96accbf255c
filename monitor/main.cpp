// Main: brings the monitor's board up, prints the banner (console rate,
// clocks, date and time) and serves the menu for ever: a download from
// the PC over UART0 in DNW framing, and the WAV player.
#include "monitor.h"

#include "control.h"
#include "iis.h"
#include "pendrill.h"
#include "s3c44b0x.h"
#include "utils.h"

// The start-up's exception handler words (the RAM handler table's first
// slots).
#define UdfInsVector pISR_UNDEF
#define SwiSvcVector pISR_SWI
#define InsAbtVector pISR_PABORT
#define DatAbtVector pISR_DABORT
#define IrqSvcVector pISR_IRQ
#define FiqSvcVector pISR_FIQ

extern "C" {

CmdMenu cmd_menu[] = {
    {"Download File by uart(DNW)", LoadFromUart},
    {"IIS Play test(Please download *.wav by Uart first)", IISMain},
    {0, 0},
};

const char *const WeekDay[7] = {"MON", "TUES", "WED", "THURS", "FRI", "SAT", "SUN"};

TIME_STRUC SysTime;
U32 download_addr;
U32 download_len;

// Each handler reports its exception and halts in that mode.
static void halt(const char *msg)
{
    SerialTxString(msg);
    for (;;) {
    }
}
void UndefHandler(void) { halt("Halt on Undefined instruction\n"); }
void SwiHandler(void) { halt("Swi Interrupt detected\n"); }
void FetchAbortHandler(void) { halt("Prefetch Abort detected\n"); }
void DataAbortHandler(void) { halt("Data Abort detected\n"); }
void IrqHandler(void) { halt("Halt on IRQ!\n"); }
void FiqHandler(void) { halt("Halt on FIQ!\n"); }

static void VectorInit(void)
{
    UdfInsVector = (unsigned)UndefHandler;
    SwiSvcVector = (unsigned)SwiHandler;
    InsAbtVector = (unsigned)FetchAbortHandler;
    DatAbtVector = (unsigned)DataAbortHandler;
    IrqSvcVector = (unsigned)IrqHandler;        // in place of IRQ_SERVICE
    FiqSvcVector = (unsigned)FiqHandler;
}

// A light runs from LED4 to LED1 and back, then all are out.
void LedDisp(void)
{
    static const U8 pattern[] = {8, 4, 2, 1, 2, 4, 8};
    for (unsigned i = 0; i < sizeof pattern; i++) {
        LedSet(pattern[i]);
        Delay(150);
    }
    LedSet(0);
}

// Bytes still arriving after a refused frame size are read and dropped
// until the line has been quiet this long, so that the rest of the frame
// does not reach the menu as key presses.
#define DRAIN_QUIET_MS 200

static void DrainReceiver(void)
{
    unsigned quiet = 0;
    while (quiet < DRAIN_QUIET_MS) {
        if (SerialRxReady()) {
            (void)SerialRxChar();
            quiet = 0;
        } else {
            Delay(1);
            quiet++;
        }
    }
}

int FrameSizeOk(U32 size)
{
    if (size < FRAME_MIN) {
        printf("\nDownload refused: frame size %u is below %d (size field and checksum)\n", size,
               FRAME_MIN);
        return 0;
    }
    if (size > FRAME_MAX) {
        printf("\nDownload refused: a file of %u bytes does not fit from 0x%x below the stacks"
               " (at most %u bytes)\n",
               size - FRAME_MIN, DFT_DOWNLOAD_ADDR, DOWNLOAD_MAX);
        return 0;
    }
    return 1;
}

// One DNW frame from UART0: 4-byte little-endian total size S, S - 6
// payload bytes, 16-bit byte sum, stored from download_addr on (checksum
// bytes after the payload).  A size that cannot be a frame, or one whose
// payload would not fit below the stacks, is refused before anything is
// stored; the rest of the frame is then dropped and the previous download
// stays as it was.
void LoadFromUart(void)
{
    U8 RxTmp[4];
    U8 *buf;
    int size, i;
    U16 dnCS, CheckSum;

    download_addr = DFT_DOWNLOAD_ADDR;
    printf("Now download file from uart0 to 0x%x...\n", download_addr);

    for (i = 0; i < 4; i++)
        RxTmp[i] = (U8)SerialRxChar();
    U32 frame = RxTmp[0] | (RxTmp[1] << 8) | (RxTmp[2] << 16) | ((U32)RxTmp[3] << 24);
    if (!FrameSizeOk(frame)) {
        DrainReceiver();
        return;
    }
    size = (int)frame;

    buf = (U8 *)download_addr;
    for (i = 0; i < size - 4; i++)
        buf[i] = (U8)SerialRxChar();

    download_len = size - 6;
    CheckSum = (U16)(buf[size - 6] + (buf[size - 5] << 8));
    dnCS = 0;
    for (i = (int)download_len - 1; i >= 0; i--)
        dnCS = (U16)(dnCS + buf[i]);

    if (dnCS != CheckSum) {
        SerialTxString("\nCheckSum error!\n");
        download_len = 0;
        return;
    }

    printf("\nReceived %x bytes success\n", download_len);
    SerialTxString("Do you want to run it?");
    if (!getyorn())
        return;

    CacheDisable();
    CacheFlush();
    ((void (*)(void))download_addr)();
}

void Main(void)
{
    BoardInitStart();
    SystemClockInit();
    TimerInit(1000);
    MemCfgInit();
    PortInit();
    VectorInit();
    CacheDisable();
    CacheFlush();
    CacheEnable();
    BoardInitEnd();
    Beep(2000, 200);
    LedDisp();
    SerialSwitch(0);
    SerialChgBaud(BAUD_RATE);

    printf("Serial baud : %d\n", BAUD_RATE);
    printf("CPU clock is %dHz, Master clock is %dHz\n", GetCpuClock(), GetMasterClock());
    RtcGetTime(&SysTime);
    printf("Current date is %x-%x-%x [%s]\n", SysTime.year, SysTime.month, SysTime.day,
           WeekDay[((U32)SysTime.weekday - 1) % 7]);
    printf("Current time is %2x:%2x:%2x\n", SysTime.hour, SysTime.min, SysTime.sec);

    for (;;) {
        U16 i;
        putch('\n');
        for (i = 0; cmd_menu[i].test_func; i++)
            printf("%d : %s\n", i, cmd_menu[i].string);
        while (!SerialRxReady())
            LedSet(GetKeyStatus());
        U16 sel = (U16)(SerialRxChar() - '0');
        if (sel < i)
            cmd_menu[sel].test_func();
    }
}

}  // extern "C"
