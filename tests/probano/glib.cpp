// LCD set-up, drawing and text output of the extended test console.
#include "glib.h"

#include <stdarg.h>
#include <stdio.h>

#include "s3c44b0x.h"

extern "C" {

// Word-aligned; 76800 bytes lie well inside one 4 MB block of SDRAM, as
// the controller's fixed bank field needs.
U8 Lcd_FrameBuffer[SCR_XSIZE * SCR_YSIZE] __attribute__((aligned(4)));

namespace {
int cursor_x, cursor_y;
U8 text_fg = GLIB_WHITE, text_bg = GLIB_BLACK;
}  // namespace

void Lcd_Init(int mode) {
  (void)mode;   // 256 colours, the one mode set up here
  U32 addr = (U32)Lcd_FrameBuffer;
  U32 bank = addr >> 22, baseu = (addr & 0x3fffff) >> 1;

  rPCONC = (rPCONC & ~0x30000u) | 0x10000 | 0xff00;   // PC8 output, PC4-PC7 VD7-VD4
  rPCOND = (rPCOND & 0xffff0000u) | 0xaaaa;           // PD0-PD7 VD0-VD3, VCLK, VLINE, VM, VFRAME
  rPDATC = rPDATC & ~0x100u;                          // PC8 low

  rLCDCON1 = (4u << 12) | (1u << 10) | (2u << 5);      // off; CLKVAL 4, VLINE 8 clocks, 8-bit single scan
  rLCDCON2 = (12u << 21) | (119u << 10) | 239;          // LINEBLANK 12, 120 VCLKs a line, 240 lines
  rLCDCON3 = 0;
  rLCDSADDR1 = (3u << 27) | (bank << 21) | baseu;       // colour mode
  rLCDSADDR2 = baseu + SCR_XSIZE * SCR_YSIZE / 2;       // end of the frame, BSWP 0
  rLCDSADDR3 = SCR_XSIZE / 2;                           // a line of 160 half-words, no offset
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

  for (U32 *p = (U32 *)Lcd_FrameBuffer; p < (U32 *)(Lcd_FrameBuffer + sizeof Lcd_FrameBuffer); p++) *p = 0;
  // On: VCLK = 66 MHz / 8.
  rLCDCON1 = (4u << 12) | (2u << 5) | 1;
}

void Glib_Init(int mode) {
  (void)mode;
  Glib_ClearScr(GLIB_BLACK);
  Slib_SetColour(GLIB_WHITE, GLIB_BLACK);
  Slib_SetCursor(0, 0);
}

void Glib_ClearScr(U8 c) {
  U32 w = c * 0x01010101u;
  for (U32 *p = (U32 *)Lcd_FrameBuffer; p < (U32 *)(Lcd_FrameBuffer + sizeof Lcd_FrameBuffer); p++) *p = w;
}

void Glib_PutPixel(int x, int y, U8 c) {
  if (x < 0 || y < 0 || x >= SCR_XSIZE || y >= SCR_YSIZE) return;
  Lcd_FrameBuffer[SCR_XSIZE * y + x] = c;
}

void Glib_FilledRectangle(int x1, int y1, int x2, int y2, U8 c) {
  for (int y = y1; y <= y2; y++)
    for (int x = x1; x <= x2; x++) Glib_PutPixel(x, y, c);
}

void Glib_Rectangle(int x1, int y1, int x2, int y2, U8 c) {
  Glib_FilledRectangle(x1, y1, x2, y1, c);
  Glib_FilledRectangle(x1, y2, x2, y2, c);
  Glib_FilledRectangle(x1, y1, x1, y2, c);
  Glib_FilledRectangle(x2, y1, x2, y2, c);
}

void Slib_SetCursor(int x, int y) {
  cursor_x = x;
  cursor_y = y;
}

void Slib_SetColour(U8 fg, U8 bg) {
  text_fg = fg;
  text_bg = bg;
}

void Slib_PutChar(char c) {
  if (c == '\n') {
    cursor_x = 0;
    cursor_y += Ascii_H;
    return;
  }
  if (cursor_x + Ascii_W > SCR_XSIZE) {
    cursor_x = 0;
    cursor_y += Ascii_H;
  }
  unsigned char u = (unsigned char)c;
  if (u < FONT_FIRST || u >= FONT_FIRST + FONT_CHARS) u = '?';
  const unsigned char *cell = Slib_Font[u - FONT_FIRST];
  for (int r = 0; r < Ascii_H; r++)
    for (int b = 0; b < Ascii_W; b++)
      Glib_PutPixel(cursor_x + b, cursor_y + r, (cell[r] & (0x80 >> b)) ? text_fg : text_bg);
  cursor_x += Ascii_W;
}

void Slib_Printf(const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  for (const char *p = text; *p; p++) Slib_PutChar(*p);
}

}  // extern "C"
