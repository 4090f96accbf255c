// UART0 / UART1 (0x01d00000, 0x01d04000): line control, polled and
// interrupt modes (pulse or level), 16-byte FIFOs with trigger levels and
// counts, receive time-out, error status, loop-back, break, AFC with
// nCTS/nRTS.  A character occupies the line for its frame length
// (start + data + parity + stop bits) at MCLK / (16 * (UBRDIV + 1)).
#pragma once

#include <deque>
#include <functional>

#include "sim/core/regblock.h"

namespace vb {

class InterruptController;
class ClockPower;

// One character on the wire, LSB first: start bit, data bits, parity, stop
// bits; each bit lasts bit_ps.  The line idles high after the frame.
struct UartFrame {
  uint32_t bits;
  int nbits;
  Ps bit_ps;
};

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
};
// What a receiver with its own bit time and format makes of a frame: it
// samples the middle of each of its bit cells, so a sender at another rate
// is read as garbage, as on a real line.
UartDecoded decode_frame(const UartFrame& fr, Ps rx_bit_ps, const UartLineFormat& f);

class Uart : public RegisterBlock {
 public:
  static constexpr uint32_t kBase0 = 0x01d00000, kBase1 = 0x01d04000;

  Uart(int ch, Scheduler& s, RunLog& log, InterruptController& intc, ClockPower& clkpow);

  int channel() const { return ch_; }
  // Bit time the board's divisor and MCLK give now.
  Ps bit_ps() const;
  UartLineFormat format() const;
  uint32_t baud() const;

  // Line side.
  std::function<void(const UartFrame&)> on_tx;   // a frame has left TxD
  void rx_frame(const UartFrame& fr);            // a frame has arrived on RxD
  std::function<void()> on_rx_drained;           // the receiver's buffer was emptied
  size_t rx_count() const { return rxq_.size(); }
  bool receiver_on() const { return (get(0x04) & 3) != 0; }
  void set_cts(bool asserted);                   // the far end's nRTS
  bool rts() const;                              // our nRTS, asserted = true
  std::function<void(bool)> on_error_level;      // feeds the shared INT_UERR01

  void reset() override;
  // A read of rUERSTAT or rUMSTAT clears the bits it reports; with none
  // set, a loop polling it repeats itself.
  bool access_repeatable(uint32_t off, unsigned size, bool write, uint32_t value) const override;

 private:
  bool fifo() const { return get(0x08) & 1; }
  size_t tx_cap() const { return fifo() ? 16 : 1; }
  size_t rx_cap() const { return fifo() ? 16 : 1; }
  void kick();
  void tx_done();
  void update_irq();
  void set_error(uint32_t bits);

  int ch_;
  InterruptController& intc_;
  ClockPower& clkpow_;
  int bit_rx_, bit_tx_;
  std::deque<uint8_t> txq_;
  struct RxByte { uint8_t b; uint8_t err; };
  std::deque<RxByte> rxq_;
  bool shifting_ = false;
  bool sending_break_ = false;
  bool tx_cond_ = false, rx_cond_ = false;
  bool timeout_ = false;
  bool cts_ = true, dcts_ = false;
  uint32_t errstat_ = 0;
  UartFrame pending_frame_{0, 0, 1};
  Event tx_event_;
  Event timeout_event_;
};

}  // namespace vb
