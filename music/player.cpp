// Tunelet player: the built-in tune, one note on timer 2 (TOUT2, the
// buzzer), a table of notes, and Main.
#include "music.h"
#include "s3c44b0x.h"

namespace {

// Timer 2 runs at 100 kHz: the count of a note is 100000 / frequency.
constexpr int tout_of(FREQ f) { return f == FREQ_MUTE ? 0 : 100000 / f; }

constexpr int kNoteTout[22] = {
    tout_of(FREQ_MUTE),
    tout_of(FREQ_D1), tout_of(FREQ_D2), tout_of(FREQ_D3), tout_of(FREQ_D4),
    tout_of(FREQ_D5), tout_of(FREQ_D6), tout_of(FREQ_D7),
    tout_of(FREQ_Z1), tout_of(FREQ_Z2), tout_of(FREQ_Z3), tout_of(FREQ_Z4),
    tout_of(FREQ_Z5), tout_of(FREQ_Z6), tout_of(FREQ_Z7),
    tout_of(FREQ_G1), tout_of(FREQ_G2), tout_of(FREQ_G3), tout_of(FREQ_G4),
    tout_of(FREQ_G5), tout_of(FREQ_G6), tout_of(FREQ_G7),
};
static_assert(kNoteTout[NOTE_D1] == 381 && kNoteTout[NOTE_D6] == 227 &&
                  kNoteTout[NOTE_G7] == 50,
              "note counts");

constexpr unsigned kUnitPasses = 50000;

} // namespace

extern "C" {

// Up the three octaves, back down, end entry.
__attribute__((section(".data.defaultMusic"))) MUSIC_NOTE defaultMusic[42] = {
    {NOTE_D1, 50}, {NOTE_D2, 50}, {NOTE_D3, 50}, {NOTE_D4, 50}, {NOTE_D5, 50},
    {NOTE_D6, 50}, {NOTE_D7, 50}, {NOTE_Z1, 50}, {NOTE_Z2, 50}, {NOTE_Z3, 50},
    {NOTE_Z4, 50}, {NOTE_Z5, 50}, {NOTE_Z6, 50}, {NOTE_Z7, 50}, {NOTE_G1, 50},
    {NOTE_G2, 50}, {NOTE_G3, 50}, {NOTE_G4, 50}, {NOTE_G5, 50}, {NOTE_G6, 50},
    {NOTE_G7, 50},
    {NOTE_G6, 50}, {NOTE_G5, 50}, {NOTE_G4, 50}, {NOTE_G3, 50}, {NOTE_G2, 50},
    {NOTE_G1, 50}, {NOTE_Z7, 50}, {NOTE_Z6, 50}, {NOTE_Z5, 50}, {NOTE_Z4, 50},
    {NOTE_Z3, 50}, {NOTE_Z2, 50}, {NOTE_Z1, 50}, {NOTE_D7, 50}, {NOTE_D6, 50},
    {NOTE_D5, 50}, {NOTE_D4, 50}, {NOTE_D3, 50}, {NOTE_D2, 50}, {NOTE_D1, 50},
    {NOTE_0, 0},
};

void delay(unsigned n)
{
    // n + 1 passes of a decrement and a branch.
    asm volatile("1: subs %0, %0, #1\n\t"
                 "bcs 1b"
                 : "+r"(n)
                 :
                 : "cc");
}

void play_note(int note)
{
    int tout = (note >= 0 && note <= NOTE_G7) ? kNoteTout[note] : 0;
    if (tout)
        pwm_start(2, tout, 1);   // auto-reload: the tone lasts until the next note
    else
        pwm_stop(2);
}

void play_music(MUSIC_NOTE *pMusic)
{
    if (pMusic == nullptr)
        return;
    for (; pMusic->duration != 0; ++pMusic) {
        play_note(pMusic->note);
        delay(static_cast<unsigned>(pMusic->duration) * kUnitPasses);
    }
    play_note(NOTE_0);
}

void Main(void)
{
    init_gpio();
    init_irq();
    init_pwm();
    pwm_start(5, 100, 1);        // 10 ms auto-reload tick, interrupt masked
    init_uart();
    UART_sendString(0, "\n");
    play_music(defaultMusic);
    play_music(defaultMusic);
    for (;;) {
    }
}

} // extern "C"
