// Iis: WAV playback over IIS into the CS4334 (which has no control port:
// it needs only the IIS stream and its master clock).
#include "iis.h"

#include <stddef.h>

#include "monitor.h"
#include "s3c44b0x.h"
#include "utils.h"

static_assert(offsetof(WAVEFORMATEX, nChannels) == 2 && offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 &&
                  offsetof(WAVEFORMATEX, wBitsPerSample) == 14 && offsetof(WAVEFORMATEX, cbSize) == 16,
              "WAVEFORMATEX lies over the header as the file has it");

extern "C" {

// rIISMOD 0x89: master, transmit only, IIS format, 16 bits per channel,
// CODECLK 256 fs, SCLK 32 fs.  rIISPSR 0x33: both prescalers divide by 4.
#define IISMOD_PLAY 0x89
#define IISPSR_PLAY 0x33
#define IISCON_TX_FIFO_READY 0x80   // 1 while the transmit FIFO is not empty

void Init_4334(void) {}

void IISMain(void) { Play_BigWave(download_addr, download_len); }

// The 32-bit data chunk size at file offset 40, byte by byte.
static U32 data_size(unsigned addr)
{
    const U8 *p = (const U8 *)(addr + 40);
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((U32)p[3] << 24);
}

void Play_BigWave(unsigned addr, unsigned size)
{
    if (download_len == 0)
        return;

    const WAVEFORMATEX *fmt = (const WAVEFORMATEX *)(addr + 20);
    if (fmt->wFormatTag != WAVE_FORMAT_PCM) {
        SerialTxString("Supported PCM format only\n");
        return;
    }
    if (fmt->nChannels != 2) {
        SerialTxString("Support stereo wave only\n");
        return;
    }

    // A header that claims more sample data than was downloaded (a file
    // cut short, or one written to a pipe with its size left open) plays
    // only the samples the file holds.
    U32 samplesize = data_size(addr) & ~1u;
    U32 held = size > WAV_HEADER_SIZE ? (size - WAV_HEADER_SIZE) & ~1u : 0;
    if (samplesize > held)
        samplesize = held;
    if (samplesize == 0) {
        SerialTxString("No sample data\n");
        return;
    }

    printf("Sample rate =%dHz\n", fmt->nSamplesPerSec);

    // The line above must be out before the clock changes under the UART.
    SerialTxEmpty();
    U32 save_PLLCON = rPLLCON;
    rPLLCON = AUDIO_PLLCON;
    SerialChgBaudAt(AUDIO_MCLK, BAUD_RATE);     // the console keeps its rate

    volatile U16 *start = (volatile U16 *)(addr + WAV_HEADER_SIZE);
    volatile U16 *end = (volatile U16 *)(addr + WAV_HEADER_SIZE + samplesize);
    printf("\nsample start:0x%x", (unsigned)start);
    printf("\nsample size:0x%x", samplesize);

    Init_4334();
    rIISCON = 0x2;              // prescaler on, interface off, no DMA requests
    rIISMOD = IISMOD_PLAY;
    rIISPSR = IISPSR_PLAY;
    // The transmit FIFO must start empty: a stale halfword sent first
    // would put every later sample into the other channel (an odd number)
    // or play stale samples.  ESC lets the FIFO drain before it stops the
    // interface (below); switching the FIFO off also empties it on chips
    // whose FIFO enable clears it (the manual does not say).
    rIISFCON = 0;
    rIISFCON = 0x200;           // transmit FIFO on, filled by the processor

    printf("\nNow play the wave file ...");
    printf("\nPush ESC key to exit!!!");

    rIISCON |= 1;

    // Whenever the FIFO has run empty, write the next 8 halfwords (4
    // stereo frames).  The data repeats without a seam: a block that
    // reaches the end of the samples goes on from their start, and each
    // pass through the file prints one '#' (straight into the transmit
    // register: nothing here may wait for the UART).
    volatile U16 *p = start;
    for (;;) {
        if (SerialRxKey() == ESC_KEY)
            break;
        if (rIISCON & IISCON_TX_FIFO_READY)
            continue;
        for (int i = 0; i < 8; i++) {
            rIISFIF = *p++;
            if (p >= end) {
                p = start;
                rUTXH0 = '#';
            }
        }
    }

    // Let the interface send what the FIFO still holds (at most 8 slots,
    // 180 us at 44.1 kHz), so that the next playback starts from an empty
    // FIFO; bounded in case the interface has stopped.
    for (int wait = 0; (rIISCON & IISCON_TX_FIFO_READY) && wait < 100000; wait++)
        ;
    rIISCON = 0;
    SerialTxEmpty();
    rPLLCON = save_PLLCON;
    SerialChgBaud(BAUD_RATE);
}

// BDMA channel 0 end of count: acknowledge, one '#' per pass.  (The
// monitor never enables the processor's IRQ, so it is installed but does
// not run.)
__attribute__((interrupt("IRQ"))) void BDMA0_Done(void)
{
    rI_ISPC = BIT_BDMA0;
    rUTXH0 = '#';
}

void Play_SmallWave(unsigned addr, unsigned size)
{
    (void)size;
    SerialTxEmpty();            // nothing still going out when the clock changes
    U32 save_PLLCON = rPLLCON;
    rPLLCON = AUDIO_PLLCON;
    SerialChgBaudAt(AUDIO_MCLK, BAUD_RATE);

    pISR_BDMA0 = (unsigned)BDMA0_Done;
    rINTMSK = 0xfbfdffff;       // only BDMA0 and the global bit unmasked

    U32 start = addr + WAV_HEADER_SIZE;
    U32 samplesize = data_size(addr) & ~1u;
    printf("\nsample start:0x%x", start);
    printf("\nsample size:0x%x", samplesize);

    Init_4334();
    rIISCON = 0x22;             // prescaler on, transmit DMA requests on
    rIISMOD = IISMOD_PLAY;
    rIISPSR = IISPSR_PLAY;
    rIISFCON = 0;               // empty the transmit FIFO (see Play_BigWave)
    rIISFCON = 0xa00;           // transmit FIFO on, filled by DMA

    rBDISRC0 = 0x50000000 + start;      // halfwords, source incrementing
    rBDIDES0 = 0x71d18010;              // memory to peripheral, rIISFIF fixed
    rBDICNT0 = 0x44e00000 + samplesize; // IIS requests, auto reload, interrupt at the end
    rBDICNT0 |= 0x100000;               // channel on
    rBDCON0 = 0;

    printf("\nNow play the wave file ...");
    printf("\nPush any key to exit!!!");

    rIISCON |= 1;
    while (!SerialRxKey()) {
    }

    // The channel first, then what the FIFO still holds goes out (see
    // Play_BigWave), then the interface stops.
    rBDICNT0 = 0;
    for (int wait = 0; (rIISCON & IISCON_TX_FIFO_READY) && wait < 100000; wait++)
        ;
    rIISCON = 0;
    rINTMSK = BIT_GLOBAL;
    rPLLCON = save_PLLCON;
    SerialChgBaud(BAUD_RATE);
}

}  // extern "C"
