// UART0 / UART1 (0x01d00000, 0x01d04000): line control, polled and
// interrupt modes (pulse or level), DMA requests to BDMA0 / BDMA1, 16-byte
// FIFOs with trigger levels and counts, receive time-out, error status,
// loop-back, break, AFC with nCTS/nRTS, infra-red (IrDA SIR) mode.  A
// character occupies the line for its frame length (start + data + parity
// + stop bits) at MCLK / (16 * (UBRDIV + 1)).
//
// Receive errors: an overrun shows in rUERSTATn at once; a parity, frame
// or break error travels with its byte and shows when that byte is the
// next to be read (with the FIFO on, once the bytes before it are read).
// rUERSTATn is cleared by its read; rUCONn[6] enables the error interrupt.
//
// AFC (rUMCONn[4]): nRTS is asserted while the receiver has room (the
// holding register empty; with the FIFO, two or more entries free); the
// transmitter starts a character only while nCTS is asserted.  On a cable
// with a latency (two boards that run in turns) the transmitter looks at
// nCTS one latency after its previous character ended, when the far end's
// answer to that character has arrived; on a real line the receiver drops
// nRTS half a bit before the stop bit ends.
//
// Infra-red mode (rULCONn[6]): TxD sends a pulse of 3/16 of a bit time at
// the start of each 0 bit's cell (for the transceiver's LED: idle low);
// the receiver takes pulses from the transceiver's output (idle high, low
// pulses), the first of a frame as its start bit.  A line without such
// pulses (a plain serial line) gives an infra-red receiver nothing at all;
// a normal receiver reads pulses as garbage.
//
// Left open by the manual, switchable (Uart::Variant):
// - the counts rUFSTATn shows while the FIFO is off: those of the holding
//   registers (0 or 1 byte each), or 0;
// - the error interrupt (rUCONn has no type bit for it): a level held
//   until rUERSTATn is read, or a pulse per error.
#pragma once

#include <deque>
#include <functional>

#include "sim/core/dma_port.h"
#include "sim/core/regblock.h"
#include "sim/core/signals.h"

namespace vb {

class ClockPower;

using UartFrame = SerialFrame;

struct UartLineFormat {
  int data_bits = 8;
  int parity = 0;      // 0 none, 4 odd, 5 even, 6 forced 1, 7 forced 0 (rULCON[5:3])
  int stop_bits = 1;
};

UartFrame make_frame(uint8_t byte, const UartLineFormat& f, Ps bit_ps);

struct UartDecoded {
  uint8_t byte;
  bool frame_error;
  bool parity_error;
  bool is_break;
  bool none = false;   // infra-red: no pulse at all, nothing received
};
// What a receiver with its own bit time and format makes of a frame: in
// normal mode it samples the line's level in the middle of each of its bit
// cells, so a sender at another rate (or pulses where it expects levels)
// is read as garbage, as on a real line; in infra-red mode it looks for
// IrDA pulses (short low stretches on RxD) and reads a 0 in each bit cell
// that starts with one.
UartDecoded decode_frame(const UartFrame& fr, Ps rx_bit_ps, const UartLineFormat& f, bool infrared = false);

// How far apart two ends' rates may be before a receiver misreads frames.
constexpr double kRateTolerancePct = 3.0;

class Uart : public RegisterBlock {
 public:
  static constexpr uint32_t kBase0 = 0x01d00000, kBase1 = 0x01d04000;

  Uart(int ch, Scheduler& s, RunLog& log, ClockPower& clkpow);

  int channel() const { return ch_; }
  // Bit time the board's divisor and MCLK give now.
  Ps bit_ps() const;
  UartLineFormat format() const;
  uint32_t baud() const;

  // Pins: TxD, RxD, nRTS, nCTS, cabled to a far end or another board.
  SerialPort& port() { return port_; }
  // Request lines: receive, transmit, and error (shared by both UARTs).
  IrqLine irq_rx, irq_tx, irq_err;
  // DMA request to the BDMA channel of the UART's number (rUCONn Rx or Tx
  // mode 10 on UART0, 11 on UART1): held while the transmitter has room
  // (holding register empty, or the Tx FIFO at or below its trigger level)
  // or the receiver has data (a byte waiting, or the Rx FIFO at or above
  // its trigger level or timed out).
  DmaRequest dma;

  struct Variant {
    bool fifo_off_counts_holding = true;   // FIFO off: rUFSTATn counts the holding registers (else 0)
    bool error_irq_level = true;           // error interrupt: a level until rUERSTATn is read (else a pulse per error)
  };
  void set_variant(const Variant& v) { variant_ = v; }
  const Variant& variant() const { return variant_; }

  std::function<void()> on_rx_drained;           // the receiver's buffer was emptied
  size_t rx_count() const { return rxq_.size(); }
  bool receiver_on() const;
  bool rts() const;                              // our nRTS, asserted = true

  void reset() override;
  // A read of rUERSTAT or rUMSTAT clears the bits it reports; with none
  // set, a loop polling it repeats itself.
  bool access_repeatable(uint32_t off, unsigned size, bool write, uint32_t value) const override;
  void state(Archive& a) override;

 private:
  bool fifo() const { return get(0x08) & 1; }
  bool infrared() const { return get(0x00) & 0x40; }
  size_t tx_cap() const { return fifo() ? 16 : 1; }
  size_t rx_cap() const { return fifo() ? 16 : 1; }
  void kick();
  void tx_done();
  void update_irq();
  void raise_error(uint32_t bits);               // a receive error: status bits, interrupt
  void clear_errors();                           // rUERSTATn read
  void rx_frame(const UartFrame& fr);            // a frame has ended on RxD
  void set_cts(bool asserted);                   // the far end's nRTS
  void update_rts() { port_.set_rts(rts()); }

  int ch_;
  Variant variant_;
  ClockPower& clkpow_;
  SerialPort port_;
  std::deque<uint8_t> txq_;
  struct RxByte { uint8_t b; uint8_t err; };
  std::deque<RxByte> rxq_;
  bool shifting_ = false;
  bool sending_break_ = false;
  bool tx_cond_ = false, rx_cond_ = false;
  bool timeout_ = false;
  bool cts_ = true, dcts_ = false;
  uint32_t errstat_ = 0;
  bool loopback_frame_ = false;                  // the frame on TxD goes to our own RxD
  UartFrame pending_frame_{0, 0, 1};
  Ps last_rx_bit_ps_ = 0;                       // the far end's rate, as last judged
  Ps last_own_bit_ps_ = 0;                      // the receiver's own rate then
  Event tx_event_;
  Ps afc_ready_at_ = 0;                          // AFC: nCTS answers the last character from here on
  Event afc_event_;
  Event timeout_event_;
};

}  // namespace vb
