// Basic types shared by every firmware image (and by host code that speaks
// the board's wire formats).
#ifndef CHIP_TYPES_H
#define CHIP_TYPES_H

#ifndef __ASSEMBLER__
#include <stdint.h>

typedef uint8_t U8;
typedef uint16_t U16;
typedef uint32_t U32;
typedef int8_t S8;
typedef int16_t S16;
typedef int32_t S32;

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int BOOL;
typedef uint32_t STATUS;
#endif

#define TRUE 1
#define FALSE 0

#define STATUS_OK 0
#define STATUS_ERR 1

#endif
