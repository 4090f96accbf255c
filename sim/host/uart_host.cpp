#include "sim/host/uart_host.h"

#include <cmath>
#include <cstdio>

namespace vb {

UartHost::UartHost(Uart& uart, Scheduler& s, RunLog& log, uint32_t baud)
    : uart_(uart), sched_(s), log_(log), baud_(baud),
      ev_(s, "uart host tx", [this] {
        busy_ = false;
        uart_.rx_frame(cur_);
        if (!q_.empty() && q_.front().paced && uart_.rx_count() > 0) waiting_drain_ = true;
        else start_next();
      }) {
  uart_.on_tx = [this](const UartFrame& fr) { from_board(fr); };
  uart_.on_rx_drained = [this] {
    if (waiting_drain_) {
      waiting_drain_ = false;
      start_next();
    }
  };
}

void UartHost::from_board(const UartFrame& fr) {
  if (fr.bit_ps != last_bit_ps_) {
    last_bit_ps_ = fr.bit_ps;
    double board_bps = (double)kPsPerSec / fr.bit_ps;
    double off = (board_bps - baud_) / baud_ * 100.0;
    char b[200];
    if (std::fabs(off) > 3.0) {
      snprintf(b, sizeof b, "uart%d: board transmits at %.0f bps, the host end listens at %u bps "
               "(%+.1f%%, beyond a receiver's tolerance): the host sees garbage",
               uart_.channel(), board_bps, baud_, off);
      log_.warn(sched_.now(), b);
    } else {
      snprintf(b, sizeof b, "uart%d: board transmits at %.0f bps (%+.1f%% from %u)", uart_.channel(),
               board_bps, off, baud_);
      log_.note(sched_.now(), b);
    }
  }
  UartLineFormat f8n1;
  UartDecoded d = decode_frame(fr, bit_ps(), f8n1);
  rx_.push_back((char)d.byte);
  if (on_byte) on_byte(d.byte);
}

void UartHost::send(const std::string& bytes, bool paced) {
  for (unsigned char c : bytes) q_.push_back({c, paced});
  if (!busy_ && !waiting_drain_) start_next();
}

void UartHost::start_next() {
  if (busy_ || q_.empty()) return;
  Out o = q_.front();
  q_.pop_front();
  UartLineFormat f8n1;
  cur_ = make_frame(o.b, f8n1, bit_ps());
  busy_ = true;
  ev_.arm_in(cur_.bit_ps * cur_.nbits);
}

}  // namespace vb
