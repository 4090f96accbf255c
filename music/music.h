// Tunelet: note numbers, their frequencies, the tune table and the player,
// PWM and UART routines.
#ifndef MUSIC_MUSIC_H
#define MUSIC_MUSIC_H

// Note numbers: D, Z and G are the low, middle and high octave, 1 to 7 the
// scale steps; NOTE_0 is silence.
enum NOTE : unsigned char {
    NOTE_0 = 0,
    NOTE_D1, NOTE_D2, NOTE_D3, NOTE_D4, NOTE_D5, NOTE_D6, NOTE_D7,
    NOTE_Z1, NOTE_Z2, NOTE_Z3, NOTE_Z4, NOTE_Z5, NOTE_Z6, NOTE_Z7,
    NOTE_G1, NOTE_G2, NOTE_G3, NOTE_G4, NOTE_G5, NOTE_G6, NOTE_G7,
};

// Frequency in Hz of each note.
enum FREQ : unsigned short {
    FREQ_MUTE = 0,
    FREQ_D1 = 262, FREQ_D2 = 294, FREQ_D3 = 330, FREQ_D4 = 349,
    FREQ_D5 = 392, FREQ_D6 = 440, FREQ_D7 = 494,
    FREQ_Z1 = 523, FREQ_Z2 = 587, FREQ_Z3 = 659, FREQ_Z4 = 698,
    FREQ_Z5 = 784, FREQ_Z6 = 880, FREQ_Z7 = 988,
    FREQ_G1 = 1047, FREQ_G2 = 1175, FREQ_G3 = 1319, FREQ_G4 = 1397,
    FREQ_G5 = 1568, FREQ_G6 = 1760, FREQ_G7 = 1976,
};

static_assert(sizeof(NOTE) == 1 && sizeof(FREQ) == 2, "enumeration widths");

// One tune entry; a table ends with an entry whose duration is 0.
// duration counts units of 50000 delay-loop passes.
struct MUSIC_NOTE {
    int note;
    int duration;
};

extern "C" {

extern MUSIC_NOTE defaultMusic[42];

void init_gpio(void);
void init_irq(void);
void enable_irq(void);
void disable_irq(void);
void init_pwm(void);
void init_uart(void);
void UART_sendChar(int which, char ch);
void UART_sendString(int which, const char *pszstring);
void pwm_start(int which, int tout, int periodly);
void pwm_stop(int which);
void delay(unsigned n);
void play_note(int note);
void play_music(MUSIC_NOTE *pMusic);
void Main(void);

}

#endif
