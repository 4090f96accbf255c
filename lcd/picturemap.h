// The picture of the LCD demo: three monochrome bitmaps of 128 x 64 pixels,
// 1024 bytes each, one after another.  Row r of bitmap k is the 16 bytes at
// 1024 k + 16 r; byte j of a row holds pixels 8j to 8j + 7, bit 7 the
// leftmost.
#ifndef LCD_PICTUREMAP_H
#define LCD_PICTUREMAP_H

#define PICTURE_W 128
#define PICTURE_H 64
#define PICTURE_COUNT 3
#define PICTURE_BYTES (PICTURE_COUNT * PICTURE_W * PICTURE_H / 8)

#ifdef __cplusplus
extern "C" {
#endif

extern const unsigned char picture[PICTURE_BYTES];

#ifdef __cplusplus
}
#endif

#endif
