// Menu entry 0, the LCD display test: a colour chart and text on the
// panel, shown until a key arrives on the console; then the screen of the
// start (the text "abdef") again.
#include "glib.h"
#include "probano.h"

extern "C" {

void LcdInit(void) {
  Lcd_Init(MODE_COLOR);
  Glib_Init(MODE_COLOR);

  // Eight red, eight green and four blue levels, then white, as bars of
  // 40 x 30 pixels (the 3-bit and 2-bit fields of the pixel byte).
  for (int i = 0; i < 8; i++) {
    Glib_FilledRectangle(40 * i, 16, 40 * i + 39, 45, (U8)(i << 5));
    Glib_FilledRectangle(40 * i, 48, 40 * i + 39, 77, (U8)(i << 2));
  }
  for (int i = 0; i < 4; i++) Glib_FilledRectangle(80 * i, 80, 80 * i + 79, 109, (U8)i);
  // All 256 pixel values, 16 x 16 cells of 20 x 7 pixels.
  for (int v = 0; v < 256; v++) {
    int x = 20 * (v % 16), y = 116 + 7 * (v / 16);
    Glib_FilledRectangle(x, y, x + 19, y + 6, (U8)v);
  }
  Glib_Rectangle(0, 0, SCR_XSIZE - 1, SCR_YSIZE - 1, GLIB_WHITE);
  Slib_SetColour(GLIB_YELLOW, GLIB_BLACK);
  Slib_SetCursor(8, 4);
  Slib_Printf("LCD TEST %dx%d, 256 colours", SCR_XSIZE, SCR_YSIZE);
  Slib_SetCursor(8, 230);
  Slib_Printf("Press any key on the console");

  Uart_Printf("\nLCD display test: colour bars, the 256 colours and text on the panel.\n");
  Uart_Printf("Press any key to return to the menu.\n");
  Uart_Getch();

  Glib_Init(MODE_COLOR);
  Slib_SetCursor(40, 20);
  Slib_Printf("abdef");
}

}  // extern "C"
