// The board's four keys: key k (0-3) pulls port G pin 4+k low, which the
// port block sees as EINT4+k; with Port_Init's set-up (PG4-PG7 in their
// EINT function, falling-edge triggered) each press latches its bit in
// rEXTINTPND.  Polled: no handler is installed and EINT4567 stays masked.
#ifndef BOARD_KEYS_H
#define BOARD_KEYS_H

#ifdef __cplusplus
extern "C" {
#endif

// Keys pressed since the previous call: bit k set for key k.  Clears what
// it returns (rEXTINTPND, and the EINT4567 request in the interrupt
// controller).
int Key_Read(void);

#ifdef __cplusplus
}
#endif

#endif
