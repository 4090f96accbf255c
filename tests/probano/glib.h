// LCD, drawing and text routines of the extended test console: the LCD
// controller in 256-colour mode (8 bits a pixel: red 7-5, green 4-2, blue
// 1-0) on the board's 320 x 240 colour STN panel, pixels and rectangles
// clipped to the screen, and text in 8 x 8 character cells.
#ifndef TESTS_PROBANO_GLIB_H
#define TESTS_PROBANO_GLIB_H

#include "types.h"

// The panel and its mode.
#define MLCD_320_240 1
#define LCD_TYPE MLCD_320_240
#define SCR_XSIZE 320
#define SCR_YSIZE 240
#define MODE_COLOR 0x100      // 256 colours

// Character cells of the text routines.
#define Ascii_W 8
#define Ascii_H 8
#define FONT_FIRST 0x20
#define FONT_CHARS 95

// A few colours as pixel bytes.
#define GLIB_BLACK 0x00
#define GLIB_WHITE 0xff
#define GLIB_RED 0xe0
#define GLIB_GREEN 0x1c
#define GLIB_BLUE 0x03
#define GLIB_YELLOW 0xfc

#ifdef __cplusplus
extern "C" {
#endif

// One byte a pixel, pixel (x, y) at byte SCR_XSIZE y + x.
extern U8 Lcd_FrameBuffer[SCR_XSIZE * SCR_YSIZE];
extern const unsigned char Slib_Font[FONT_CHARS][Ascii_H];

// Sets up the LCD pins and controller for the frame buffer in `mode`
// (MODE_COLOR; the only mode of this panel's set-up), clears the frame
// buffer and switches the display on.
void Lcd_Init(int mode);
// Prepares the drawing routines for `mode`: black screen, white text on
// black, cursor at the top left.
void Glib_Init(int mode);
void Glib_ClearScr(U8 c);
// Nothing is drawn outside the screen.
void Glib_PutPixel(int x, int y, U8 c);
// Fills x1 <= x <= x2, y1 <= y <= y2.
void Glib_FilledRectangle(int x1, int y1, int x2, int y2, U8 c);
void Glib_Rectangle(int x1, int y1, int x2, int y2, U8 c);

// Text cursor in pixels (top left corner of the next character cell).
void Slib_SetCursor(int x, int y);
void Slib_SetColour(U8 fg, U8 bg);
// One character: '\n' goes to the start of the next line; a character
// that would not fit the line goes to the next one; chars outside the font
// show as '?'.
void Slib_PutChar(char c);
// Formats like printf (into 256 chars) and draws the text at the cursor.
void Slib_Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
