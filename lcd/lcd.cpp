// LCD driver of the picture demo.  Coordinates are not checked: callers keep
// x in 0-319 and y in 0-239 (displaypicture alone keeps its block inside the
// panel).
#include "lcd.h"

#include "picturemap.h"
#include "s3c44b0x.h"

extern "C" {

U32 frameBuffer[FRAME_WORDS];

namespace {

// Pixel byte of each colour code.
constexpr unsigned char kColour[4] = {0xe0, 0x1c, 0x03, 0x5a};

// rLCDCON1 fields.
constexpr U32 ENVID = 1u << 0;
constexpr U32 DISMODE_8BIT_SINGLE = 2u << 5;
constexpr U32 WLH(U32 v) { return v << 10; }
constexpr U32 CLKVAL(U32 v) { return v << 12; }
// rLCDCON2 fields.
constexpr U32 LINEVAL(U32 v) { return v; }
constexpr U32 HOZVAL(U32 v) { return v << 10; }
constexpr U32 LINEBLANK(U32 v) { return v << 21; }
// rLCDSADDR1 fields.
constexpr U32 MODESEL_COLOUR = 3u << 27;

}  // namespace

// Pins, then the controller with the display off, the frame buffer's
// addresses, the colour lookup and dithering tables, and the display on.
void LCDIni(void) {
  U32 addr = (U32)frameBuffer;
  U32 LCDBANK = addr >> 22;
  U32 LCDBASEU = (addr & 0x3fffff) >> 1;
  U32 LCDBASEL = LCDBASEU + 240 * 160;   // the frame's length in half-words

  rPCONC = (rPCONC & ~0x30000u) | 0x10000 | 0xff00;   // PC8 output, PC4-PC7 VD7-VD4
  rPCOND = (rPCOND & 0xffff0000u) | 0xaaaa;           // PD0-PD7 VD0-VD3, VCLK, VLINE, VM, VFRAME
  rPDATC = rPDATC & ~0x100u;                          // PC8 low

  // Display off: CLKVAL 44, VLINE 8 clocks wide, 8-bit single scan.
  rLCDCON1 = CLKVAL(44) | WLH(1) | DISMODE_8BIT_SINGLE;
  // 12 x 8 blank clocks a line, 120 VCLKs (320 x 3 / 8) a line, 240 lines.
  rLCDCON2 = LINEBLANK(12) | HOZVAL(119) | LINEVAL(239);
  rLCDCON3 = 0;                                        // no self-refresh
  rLCDSADDR1 = MODESEL_COLOUR | (LCDBANK << 21) | LCDBASEU;
  rLCDSADDR2 = LCDBASEL;                               // BSWP 0, MVAL 0
  rLCDSADDR3 = 0xa0;                                   // 160 half-words a line, no offset

  // 3-bit red and green codes to levels 0, 2, 4, 6, 9, 11, 13, 15; 2-bit
  // blue codes to 0, 4, 11, 15.
  rREDLUT = 0xfdb96420;
  rGREENLUT = 0xfdb96420;
  rBLUELUT = 0xfb40;
  rDITHMODE = 0;
  rDP1_2 = 0xa5a5;
  rDP4_7 = 0xba5da65;
  rDP3_5 = 0xa5a5f;
  rDP2_3 = 0xd6b;
  rDP5_7 = 0xeb7b5ed;
  rDP3_4 = 0x7dbe;
  rDP4_5 = 0x7ebdf;
  rDP6_7 = 0x7fdfbfe;

  // Display on: VCLK = MCLK / 4.
  rLCDCON1 = ENVID | CLKVAL(2) | DISMODE_8BIT_SINGLE;
}

void clrscr(void) {
  for (int i = 0; i < FRAME_WORDS; i++) frameBuffer[i] = 0;
}

void Lcd_PutPixel(int x, int y, unsigned char rgb) {
  if (rgb > 3) return;
  ((unsigned char *)frameBuffer)[SCR_XSIZE * y + x] = kColour[rgb];
}

int PutPixel(int x, int y, unsigned char rgb) {
  Lcd_PutPixel(x, y, rgb);
  return 0;
}

// End coordinates are exclusive.
void DrawRectangle(unsigned short StartX, unsigned short StartY, unsigned short EndX,
                   unsigned short EndY, unsigned short Clr) {
  for (int x = StartX; x < EndX; x++)
    for (int y = StartY; y < EndY; y++) Lcd_PutPixel(x, y, (unsigned char)(Clr & 0xff));
}

// One pixel per column from StartX to EndX, y following the slope (steep
// lines show gaps; EndX < StartX draws nothing).  A vertical line
// (EndX = StartX), whose slope is undefined, is drawn as the column of
// pixels from StartY to EndY, both included, whichever is larger.
void DrawXY(unsigned short StartX, unsigned short StartY, unsigned short EndX,
            unsigned short EndY, unsigned short Clr) {
  unsigned char c = (unsigned char)(Clr & 0xff);
  if (EndX == StartX) {
    int y0 = StartY < EndY ? StartY : EndY, y1 = StartY < EndY ? EndY : StartY;
    for (int y = y0; y <= y1; y++) Lcd_PutPixel(StartX, y, c);
    return;
  }
  float k = (float)(EndY - StartY) / (float)(EndX - StartX);
  for (int x = StartX; x <= EndX; x++)
    Lcd_PutPixel(x, StartY + (int)((float)(x - StartX) * k), c);
}

// Bitmap index of `picture` with its top row at startx and its left column
// at starty (the names are swapped against their use): set bits in code 0,
// clear bits in code 3; every pixel of the 128 x 64 block is written.
// Pixels that would fall right of column 319 or below row 239 are not
// drawn: the block is cut at the panel's edge instead of running on into
// the next row.  Clr is not used.
void displaypicture(int startx, int starty, int index, int Clr) {
  const unsigned char *bmp = picture + index * (PICTURE_W * PICTURE_H / 8);
  for (int r = 0; r < PICTURE_H; r++) {
    int y = startx + r;
    if (y >= SCR_YSIZE) break;
    for (int j = 0; j < PICTURE_W / 8; j++) {
      unsigned char bits = bmp[r * (PICTURE_W / 8) + j];
      for (int b = 0; b < 8; b++) {
        int x = starty + 8 * j + b;
        if (x >= SCR_XSIZE) break;
        Lcd_PutPixel(x, y, (bits & (0x80 >> b)) ? CLR_RED : CLR_GREY);
      }
    }
  }
}

}  // extern "C"
