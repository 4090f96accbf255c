/*
 * Sends queued bytes one frame at a time, driven by scheduler events, and decodes the frames that
 * come back. send and send_fault fill q_, start_next puts the front entry on the port and arms
 * ev_, and frame_sent goes on to the next when that event fires. busy_ marks a frame on its way
 * and waiting_drain_ a paced byte held back for the board's receiver; newly queued bytes start at
 * once only when neither is set.
 */
#include "sim/host/uart_host.h"

#include "sim/core/state.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vb {

UartHost::UartHost(Scheduler& s, RunLog& log, std::string name, uint32_t baud)
    : sched_(s), log_(log), name_(std::move(name)), baud_(baud), port_(s, name_),
      ev_(s, name_ + " tx", [this] { frame_sent(); }) {
  port_.on_frame = [this](const SerialFrame& fr) { from_board(fr); };
}

void UartHost::pace_by(Uart* receiver) {
  receiver_ = receiver;
  if (!receiver_) return;
  receiver_->on_rx_drained = [this] {
    if (waiting_drain_) {
      // Cleared before the call, because start_next sets it again if the receiver still holds a
      // byte.
      waiting_drain_ = false;
      start_next();
    }
  };
}

void UartHost::from_board(const SerialFrame& fr) {
  // last_bit_ps_ starts at 0, so the first frame reports its rate and later ones only when it
  // changes. A board at 9600 bps against 115200 here gives off = -91.7.
  if (fr.bit_ps != last_bit_ps_) {
    last_bit_ps_ = fr.bit_ps;
    double board_bps = (double)kPsPerSec / fr.bit_ps;
    double off = (board_bps - baud_) / baud_ * 100.0;
    char b[200];
    if (std::fabs(off) > kRateTolerancePct) {
      snprintf(b, sizeof b, "%s: board transmits at %.0f bps, the host end listens at %u bps "
               "(%+.1f%%, beyond a receiver's tolerance): the host sees garbage",
               name_.c_str(), board_bps, baud_, off);
      log_.warn(sched_.now(), b);
    } else {
      snprintf(b, sizeof b, "%s: board transmits at %.0f bps (%+.1f%% from %u)", name_.c_str(), board_bps, off,
               baud_);
      log_.note(sched_.now(), b);
    }
  }
  UartDecoded d = decode_frame(fr, bit_ps(), fmt_);
  if (rx_.size() < keep_) {
    rx_.push_back((char)d.byte);
  } else if (!rx_full_) {
    rx_full_ = true;
    log_.warn(sched_.now(), name_ + ": " + std::to_string(keep_) +
                                " bytes received and kept; later ones are passed on but not kept");
  }
  if (on_byte) on_byte(d.byte);
}

void UartHost::send(const std::string& bytes, bool paced) {
  for (unsigned char c : bytes) q_.push_back({c, paced, -1});
  if (!busy_ && !waiting_drain_) start_next();
}

void UartHost::send_fault(Fault f, uint8_t byte) {
  // Parity values below 4 mean that the frame has no parity bit to invert.
  if (f == Fault::Parity && fmt_.parity < 4)
    throw std::logic_error(name_ + ": a parity fault needs a line format with parity (set_format)");
  q_.push_back({byte, false, (int)f});
  if (!busy_ && !waiting_drain_) start_next();
}

void UartHost::frame_sent() {
  busy_ = false;
  // The frame has just arrived at the board (it was armed first).  A paced
  // byte waits until the board's receiver has taken it.
  if (!q_.empty() && q_.front().paced && receiver_ && receiver_->rx_count() > 0) waiting_drain_ = true;
  else start_next();
}

void UartHost::start_next() {
  if (busy_ || q_.empty()) return;
  // A paced byte queued after the last one arrived also waits until the
  // board has taken that one.
  if (q_.front().paced && receiver_ && receiver_->rx_count() > 0) {
    waiting_drain_ = true;
    return;
  }
  Out o = q_.front();
  q_.pop_front();
  SerialFrame fr = make_frame(o.b, fmt_, bit_ps());
  // Bit 0 is the start bit. With 8 data bits and no parity the stop bit is bit 9; with parity, bit
  // 9 is the parity bit and the stop bit moves to 10.
  int parity_at = 1 + fmt_.data_bits, stop_at = parity_at + (fmt_.parity >= 4 ? 1 : 0);
  // An overrun changes no bits and takes the default: it differs from a paced byte only in not
  // waiting.
  switch (o.fault) {
    case (int)Fault::Parity: fr.bits ^= 1u << parity_at; break;
    case (int)Fault::Frame: fr.bits &= ~(1u << stop_at); break;
    case (int)Fault::Break: fr = {0, 2 * fr.nbits, fr.bit_ps, LineCode::Nrz}; break;
    default: break;
  }
  busy_ = true;
  // The port gets the frame before ev_ is armed, so that at the shared end time the byte is in the
  // receiver before frame_sent looks at rx_count.
  port_.send(fr);          // arrives when its stop bit ends
  ev_.arm_in(fr.duration());
}

void UartHost::state(Archive& a) {
  uint32_t baud = baud_;
  a.io(baud);
  a.expect(baud == baud_, name_ + ": its far end listened at " + std::to_string(baud) + " bps, this one at " +
                              std::to_string(baud_));
  // 1 << 26 equals kKeepBytes, the default bound on what is kept.
  a.io(rx_, 1u << 26);
  a.seq(q_, 1u << 26, [](Archive& a, Out& o) {
    a.io(o.b);
    a.io(o.paced);
    // -1 is a sound byte, 0 to 3 the Fault values in their order.
    a.io_in(o.fault, -1, 3);
  });
  a.io(busy_);
  a.io(waiting_drain_);
  a.io(ev_);
  a.io(last_bit_ps_);
  a.io_in(fmt_.data_bits, 5, 8);
  a.io_in(fmt_.parity, 0, 7);
  a.io_in(fmt_.stop_bits, 1, 2);
  port_.state(a);
}

}  // namespace vb
