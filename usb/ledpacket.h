// The LED command packet: what the PC program sends on the board's bulk
// endpoint 2 OUT to set the LEDs, and what the board's firmware checks
// before it writes the LED word to port C.  Shared by both sides; plain C
// and C++, no board headers.
//
//   offset 0, 4 bytes, little-endian: LEDCMD_MARKER
//   offset 4, 2 bytes, little-endian: the LED word (port C data; bits 1, 2
//                                     and 3 are LED1, LED2 and LED3)
//
// Exactly LEDCMD_SIZE bytes; a packet of any other length, or with another
// first word, is not an LED command.
#ifndef USB_LEDPACKET_H
#define USB_LEDPACKET_H

#include <stdint.h>

// The marker's bytes on the wire spell "LEDC".
#define LEDCMD_MARKER     0x4344454Cu
#define LEDCMD_SIZE       6
#define LEDCMD_MARKER_OFS 0
#define LEDCMD_WORD_OFS   4

// Builds the packet for an LED word into pkt[LEDCMD_SIZE].
static inline void LedCmdBuild(uint8_t *pkt, uint16_t led_word)
{
    uint32_t m = LEDCMD_MARKER;
    pkt[0] = (uint8_t)m;
    pkt[1] = (uint8_t)(m >> 8);
    pkt[2] = (uint8_t)(m >> 16);
    pkt[3] = (uint8_t)(m >> 24);
    pkt[4] = (uint8_t)led_word;
    pkt[5] = (uint8_t)(led_word >> 8);
}

// The marker word of a received packet (bytes 0-3, little-endian).
static inline uint32_t LedCmdMarker(const uint8_t *pkt)
{
    return (uint32_t)pkt[0] | ((uint32_t)pkt[1] << 8) | ((uint32_t)pkt[2] << 16) |
           ((uint32_t)pkt[3] << 24);
}

// The LED word of a received packet (bytes 4-5, little-endian).
static inline uint16_t LedCmdWord(const uint8_t *pkt)
{
    return (uint16_t)(pkt[4] | (pkt[5] << 8));
}

#endif
