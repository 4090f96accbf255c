// Main: the monitor's entry, its menu and the serial download in the
// framing of the PC's DNW tool, and the exception handlers.
#ifndef MONITOR_MONITOR_H
#define MONITOR_MONITOR_H

#include "arm.h"
#include "types.h"

#define BAUD_RATE 115200

// Downloads land 4 MB into SDRAM, above the image.
#define DFT_DOWNLOAD_ADDR 0x0c400000
// A download (its payload and the two checksum bytes) must end below this
// address: the supervisor stack grows down from SOUND_SVC_STACK
// (0x0c7ff900) without a lower bound, and the monitor keeps 2.25 KB free
// for it.
#define DOWNLOAD_END 0x0c7ff000
// The largest payload (file) a frame may carry, and the largest frame
// size: 4 size bytes + payload + 2 checksum bytes.
#define DOWNLOAD_MAX (DOWNLOAD_END - DFT_DOWNLOAD_ADDR - 2)
#define FRAME_MIN 6
#define FRAME_MAX (DOWNLOAD_MAX + FRAME_MIN)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char *string;         // the label printed
    void (*test_func)(void);    // 0 ends the menu
} CmdMenu;

// The last download: where it is and how many payload bytes it has; 0
// when nothing valid has been received.
extern U32 download_addr;
extern U32 download_len;

void Main(void);
void LoadFromUart(void);
void LedDisp(void);
// 1 when a frame of this total size (as its first four bytes say) can be
// received, else 0 (after saying why on the console).
int FrameSizeOk(U32 size);

void UndefHandler(void);
void SwiHandler(void);
void FetchAbortHandler(void);
void DataAbortHandler(void);
void IrqHandler(void);
void FiqHandler(void);

#ifdef __cplusplus
}
#endif

#endif
