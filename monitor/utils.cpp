// utils: formatted output, prompts, conversions and memory routines of the
// monitor.  Built without the compiler's loop-to-library rewriting, so the
// memory routines' own loops stay loops.
#include "utils.h"

extern "C" {

int kbhit(void) { return SerialRxReady(); }
char getkey(void) { return SerialRxKey(); }
char getch(void) { return SerialRxChar(); }
int getchar(void) { return (unsigned char)getch(); }
void putch(char c) { SerialTxChar(c); }
int putchar(int c)
{
    putch((char)c);
    return (unsigned char)c;
}
int puts(const char *s)
{
    SerialTxString(s);
    return 0;
}

// --- formatted output ------------------------------------------------------

void PutRepChar(char c, int count)
{
    while (count-- > 0)
        putch(c);
}

void PutStringReverse(const char *s, int index)
{
    while (index-- > 0)
        putch(s[index]);
}

// Digits are built least significant first in a 40-character buffer (32
// bits in base 3 with room to spare; decimal with separators and sign) and
// printed backwards.  A negative width left-justifies; a width above 80
// means no padding.  The separators and the sign count toward the width,
// and zero padding goes in front of the sign.
void PutNumber(int value, int radix, int width, char fill)
{
    char buffer[40];
    int bi = 0;
    bool left = false, negative = false;
    unsigned uvalue;

    if (fill == 0)
        fill = ' ';
    if (width < 0) {
        width = (int)(0u - (unsigned)width);
        left = true;
    }
    if (width < 0 || width > 80)
        width = 0;

    if (radix < 0) {
        radix = -radix;
        if (value < 0) {
            negative = true;
            uvalue = 0u - (unsigned)value;
        } else {
            uvalue = (unsigned)value;
        }
    } else {
        uvalue = (unsigned)value;
    }

    do {
        unsigned digit;
        if (radix == 16) {
            digit = uvalue & 0xf;
            uvalue >>= 4;
        } else {
            digit = uvalue % (unsigned)radix;
            uvalue /= (unsigned)radix;
        }
        buffer[bi++] = (char)(digit <= 9 ? '0' + digit : 'A' + digit - 10);
        if (radix == 10 && uvalue && (bi == 3 || bi == 7 || bi == 11 || bi == 15))
            buffer[bi++] = ',';
    } while (uvalue);

    if (negative)
        buffer[bi++] = '-';

    if (width <= bi) {
        PutStringReverse(buffer, bi);
        return;
    }
    width -= bi;
    if (!left)
        PutRepChar(fill, width);
    PutStringReverse(buffer, bi);
    if (left)
        PutRepChar(fill, width);
}

// One conversion; f points after the '%'.  Returns where printf goes on:
// after the conversion letter, or at the NUL that ended the format.
const char *FormatItem(const char *f, int a)
{
    unsigned fieldwidth = 0;
    bool leftjust = false;
    int radix = 0;
    char fill = ' ';
    char c;

    if (*f == '0')
        fill = '0';
    while ((c = *f++) != 0) {
        if (c >= '0' && c <= '9') {
            // Saturates far above the 80 that PutNumber accepts.
            if (fieldwidth < 100000)
                fieldwidth = fieldwidth * 10 + (unsigned)(c - '0');
            continue;
        }
        switch (c) {
        case '-':
            leftjust = true;
            continue;
        case '%':
            putch('%');
            return f;
        case 'c':
            if (leftjust)
                putch((char)(a & 0x7f));
            if (fieldwidth > 0)
                PutRepChar(fill, (int)fieldwidth - 1);
            if (!leftjust)
                putch((char)(a & 0x7f));
            return f;
        case 's': {
            const char *s = (const char *)a;
            int len = (int)strlen(s);
            if (leftjust)
                puts(s);
            if ((unsigned)len < fieldwidth)
                PutRepChar(fill, (int)fieldwidth - len);
            if (!leftjust)
                puts(s);
            return f;
        }
        case 'd':
        case 'i':
            radix = -10;
            break;
        case 'u':
            radix = 10;
            break;
        case 'x':
        case 'X':
            radix = 16;
            break;
        case 'o':
            radix = 8;
            break;
        default:
            radix = 3;
            break;
        }
        break;
    }
    if (c == 0)
        return f - 1;
    int width = (int)fieldwidth;
    PutNumber(a, radix, leftjust ? -width : width, fill);
    return f;
}

// Every '%' takes the next argument word, '%%' included.
void printf(const char *f, ...)
{
    va_list ap;
    vaStart(ap, f);
    while (*f) {
        if (*f != '%') {
            putch(*f++);
            continue;
        }
        int a = vaArg(ap);
        f = FormatItem(f + 1, a);
    }
    vaEnd(ap);
}

// --- input -----------------------------------------------------------------

// " [y/n] ", then the first y, Y, n or N typed (others are ignored), echoed
// with a line feed: 1 for yes, 0 for no (the character's lowest bit).
int getyorn(void)
{
    char c;
    puts(" [y/n] ");
    for (;;) {
        c = getch();
        if (c == 'y' || c == 'Y' || c == 'n' || c == 'N')
            break;
    }
    putch(c);
    putch('\n');
    return c & 1;
}

// An edited line of at most cnt printable characters into str (cnt + 1
// bytes): the count at ENTER, -1 at ESC (str is then not terminated).
int GetParameter(char *str, int cnt)
{
    int i = 0;
    for (;;) {
        char c = getch();
        if (c == 0)
            continue;
        if (c == ENTER_KEY) {
            str[i] = 0;
            return i;
        }
        if (c == BACK_KEY) {
            if (i > 0) {
                i--;
                puts("\b \b");
            }
            continue;
        }
        if (c == ESC_KEY)
            return -1;
        if (c < 0x20 || c > 0x7e || i >= cnt)
            continue;
        str[i++] = c;
        putch(c);
    }
}

// --- conversions -------------------------------------------------------------

unsigned strtoul(const char *s)
{
    unsigned value = 0;
    for (; *s; s++) {
        char c = *s;
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = (unsigned)(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = (unsigned)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = (unsigned)(c - 'A' + 10);
        else
            return 0xffffffff;
        value = value * 16 + digit;
    }
    return value;
}

void ultostr(char *s, unsigned data)
{
    for (int i = 7; i >= 0; i--) {
        unsigned digit = data & 0xf;
        s[i] = (char)(digit <= 9 ? '0' + digit : 'a' + digit - 10);
        data >>= 4;
    }
    s[8] = 0;
}

unsigned strtobcd(const char *s)
{
    unsigned value = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9')
            return 0xffffffff;
        value = value * 16 + (unsigned)(*s - '0');
    }
    return value;
}

unsigned strtodec(const char *str, int cnt)
{
    unsigned value = 0;
    for (int i = 0; i < cnt; i++) {
        if (str[i] < '0' || str[i] > '9')
            return 0xffffffff;
        value = value * 10 + (unsigned)(str[i] - '0');
    }
    return value;
}

// --- memory and strings ------------------------------------------------------
// A count is taken as a signed int: nothing happens for one of 0 or less.

void *memcpy(void *s1, const void *s2, size_t n)
{
    unsigned char *d = (unsigned char *)s1;
    const unsigned char *s = (const unsigned char *)s2;
    for (int i = 0; i < (int)n; i++)
        d[i] = s[i];
    return s1;
}

void *memset(void *s, int ch, size_t n)
{
    unsigned char *d = (unsigned char *)s;
    for (int i = 0; i < (int)n; i++)
        d[i] = (unsigned char)ch;
    return s;
}

size_t strlen(const char *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

int strncmp(const char *s1, const char *s2, size_t maxlen)
{
    for (int i = 0; i < (int)maxlen; i++) {
        unsigned char a = (unsigned char)s1[i], b = (unsigned char)s2[i];
        if (a != b)
            return a - b;
        if (a == 0)
            return 0;
    }
    return 0;
}

unsigned short ntohs(unsigned short s) { return (unsigned short)((s >> 8) | (s << 8)); }
unsigned short htons(unsigned short s) { return ntohs(s); }
unsigned ntohl(unsigned l)
{
    return (l >> 24) | ((l >> 8) & 0xff00) | ((l << 8) & 0xff0000) | (l << 24);
}
unsigned htonl(unsigned l) { return ntohl(l); }

}  // extern "C"
