// The far end of a UART cable: a terminal (or a test) at a fixed line rate,
// 8N1 unless set otherwise.  It decodes what the board sends with its own
// bit timing, so a board programmed for another rate is seen as garbage,
// and it sends characters at its line rate, sound or with a line fault
// (parity, frame, break, or an overrun of the board's receiver).  Cable it
// to a UART with SerialPort::connect.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "sim/core/clock.h"
#include "sim/core/signals.h"
#include "sim/soc/uart.h"

namespace vb {

class UartHost {
 public:
  UartHost(Scheduler& s, RunLog& log, std::string name, uint32_t baud = 115200);

  SerialPort& port() { return port_; }
  uint32_t baud() const { return baud_; }
  Ps bit_ps() const { return kPsPerSec / baud_; }

  // Everything received from the board, as this end decoded it, up to a
  // bound (64 MB, a long run's worth): past it bytes still reach on_byte
  // but are not kept, with one warning; clear_received() arms it again.
  const std::string& received() const { return rx_; }
  void clear_received() {
    rx_.clear();
    rx_full_ = false;
  }
  void set_keep_limit(size_t bytes) { keep_ = bytes; }
  static constexpr size_t kKeepBytes = 64u << 20;
  std::function<void(uint8_t)> on_byte;   // e.g. the terminal

  // Paced sending watches the board's receiver on the other end of the
  // cable (a typist who waits for the echo, not a burst).
  void pace_by(Uart* receiver);

  // Queue bytes to send.  Paced: the next byte starts only once the board's
  // receiver has taken the previous one; unpaced: back to back at the line
  // rate.
  void send(const std::string& bytes, bool paced = true);

  // The line format of this end (data bits, parity, stop bits), for what it
  // sends and how it reads what it receives.
  void set_format(const UartLineFormat& f) { fmt_ = f; }
  const UartLineFormat& format() const { return fmt_; }

  // A character with a line fault, queued behind what is queued and sent
  // without waiting for the board's receiver:
  enum class Fault {
    Parity,    // its parity bit inverted (this end's format must have parity)
    Frame,     // its (first) stop bit low: a framing error
    Break,     // no character: the line held low for two character times
    Overrun,   // sound, but sent whether or not the board's receiver has
               // room: it overruns a receiver that still holds a byte
               // (a full FIFO) when it arrives
  };
  // Throws std::logic_error for a parity fault on an end without parity.
  void send_fault(Fault f, uint8_t byte = 0);
  bool sending() const { return !q_.empty() || busy_ || waiting_drain_; }
  size_t queued() const { return q_.size(); }   // bytes not yet started
  // The board's receiver this end paces by is on (true when none is set).
  bool far_end_listening() const { return !receiver_ || receiver_->receiver_on(); }
  // What it has received, what it still has to send and the frame on its
  // way (sim/core/state.h).  The line rate must be the same.
  void state(Archive& a);

 private:
  void from_board(const SerialFrame& fr);
  void frame_sent();
  void start_next();

  Scheduler& sched_;
  RunLog& log_;
  std::string name_;
  uint32_t baud_;
  SerialPort port_;
  Uart* receiver_ = nullptr;
  std::string rx_;
  size_t keep_ = kKeepBytes;
  bool rx_full_ = false;
  struct Out { uint8_t b; bool paced; int8_t fault; };   // fault: -1 none, else a Fault (3 bytes a byte queued)
  std::deque<Out> q_;
  bool busy_ = false;
  bool waiting_drain_ = false;
  Event ev_;
  Ps last_bit_ps_ = 0;
  UartLineFormat fmt_;
};

}  // namespace vb
