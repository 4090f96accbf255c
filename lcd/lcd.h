// LCD driver of the picture demo: the S3C44B0X LCD controller in 8-bit
// colour mode (one byte per pixel: red bits 7-5, green 4-2, blue 1-0) on
// the board's 320 x 240 colour STN panel, a frame buffer in SDRAM, and
// pixel, rectangle, line and bitmap drawing in four colour codes.
#ifndef LCD_LCD_H
#define LCD_LCD_H

#include "types.h"

#define SCR_XSIZE 320
#define SCR_YSIZE 240
// Words of the frame buffer (its first SCR_XSIZE * SCR_YSIZE bytes are shown).
#define FRAME_WORDS 76800

// Colour codes of the drawing routines and the pixel bytes they draw.
#define CLR_RED 0      // 0xe0
#define CLR_GREEN 1    // 0x1c
#define CLR_BLUE 2     // 0x03
#define CLR_GREY 3     // 0x5a: red 2, green 6, blue 2

#ifdef __cplusplus
extern "C" {
#endif

// One byte per pixel: pixel (x, y) is byte 320 y + x.  Zero-initialised
// data, word-aligned; the 76800 bytes shown lie inside one 4 MB block.
extern U32 frameBuffer[FRAME_WORDS];

void LCDIni(void);
void clrscr(void);
void Lcd_PutPixel(int x, int y, unsigned char rgb);
int PutPixel(int x, int y, unsigned char rgb);
void DrawRectangle(unsigned short StartX, unsigned short StartY, unsigned short EndX,
                   unsigned short EndY, unsigned short Clr);
void DrawXY(unsigned short StartX, unsigned short StartY, unsigned short EndX,
            unsigned short EndY, unsigned short Clr);
void displaypicture(int startx, int starty, int index, int Clr);
void DelayNS(U32 dly);
void beep(char i);

#ifdef __cplusplus
}
#endif

#endif
