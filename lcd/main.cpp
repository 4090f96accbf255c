// Chromaly, the LCD picture demo: sets up the board, draws a fixed picture
// (two colour bands and three bitmaps) on the LCD and then cycles the LEDs
// for ever.  Nothing is printed unless an exception occurs.
#include "board.h"
#include "exceptions.h"
#include "lcd.h"

extern "C" {

// dly x 500000 empty iterations; its length depends on the clock and cache.
void DelayNS(U32 dly) {
  for (; dly != 0; dly--)
    for (U32 i = 1; i <= 500000; i++) __asm__ volatile("");
}

// The buzzer pin PE5: made an output, then i = 0 drives it high and i = 1
// low; any other i leaves its level alone.
void beep(char i) {
  rPCONE = rPCONE | 0x400;
  if (i == 0)
    rPDATE = rPDATE | 0x20;
  else if (i == 1)
    rPDATE = rPDATE & ~0x20u;
}

void Main(void) {
  rSYSCFG = SYSCFG_8KB;
  Isr_Init();
  Port_Init();
  DelayNS(5);
  rPDATC = rPDATC | 0x100;
  Delay(0);
  beep(1);
  LCDIni();
  DelayNS(1);
  clrscr();

  // Colour bands: rows 121-179 red, rows 181-239 green; rows 100-120 and
  // row 180 stay black.
  for (int y = 100; y < SCR_YSIZE; y++)
    for (int x = 0; x < SCR_XSIZE; x++) {
      if (y > 180)
        Lcd_PutPixel(x, y, CLR_GREEN);
      else if (y > 120 && y < 180)
        Lcd_PutPixel(x, y, CLR_RED);
    }

  // The three bitmaps side by side on rows 20-83, from columns 10, 100 and
  // 200; each covers the right part of the one before.
  displaypicture(20, 10, 0, 2);
  displaypicture(20, 100, 1, 0);
  displaypicture(20, 200, 2, 2);
  DelayNS(10);

  for (;;) {
    Delay(5000);
    Led_Display(1);
    Delay(5000);
    Led_Display(2);
    Delay(5000);
    Led_Display(3);
  }
}

}  // extern "C"
