// Iis: plays a downloaded WAV file through the IIS interface into the
// board's CS4334 DAC.  The PLL runs at 45.2 MHz while a wave plays and the
// IIS prescaler divides it by 4 into the DAC's master clock (256 fs), so
// every file plays at 45200000 / 4 / 256 = 44140.625 frames per second.
#ifndef MONITOR_IIS_H
#define MONITOR_IIS_H

#include "types.h"

#define WAVE_FORMAT_PCM 1
#define WAV_HEADER_SIZE 44

// The player's PLL word: M 0x69, P 0x17, S 0.
#define AUDIO_PLLCON 0x69170
#define AUDIO_MCLK ((0x69 + 8) * 10000000u / (0x17 + 2))

#ifdef __cplusplus
extern "C" {
#endif

// The format fields of a canonical WAV header, at file offset 20.
typedef struct {
    U16 wFormatTag;
    U16 nChannels;
    U32 nSamplesPerSec;
    U32 nAvgBytesPerSec;
    U16 nBlockAlign;
    U16 wBitsPerSample;
    U16 cbSize;
} WAVEFORMATEX;

// Menu entry: Play_BigWave(download_addr, download_len).
void IISMain(void);
// Plays the WAV file at addr, fed by the processor, until ESC.  size is
// the number of bytes downloaded: the sample data played is what the
// header says, but never more than the file holds after its header.
void Play_BigWave(unsigned addr, unsigned size);
// Plays the file at addr with BDMA channel 0 feeding the FIFO, until any
// key; no format checks, size not used.
void Play_SmallWave(unsigned addr, unsigned size);
void BDMA0_Done(void);
void Init_4334(void);

#ifdef __cplusplus
}
#endif

#endif
