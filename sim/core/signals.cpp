/*
 * Names the interrupt sources and carries frames and handshake levels between two cabled serial
 * ends. Whatever travels towards an end waits in that end's inflight_, sorted by arrival time,
 * with one event armed for the front item. send and set_rts place items in the peer's queue
 * through arrive, and deliver_due hands them to the owner's callbacks once due.
 */
#include "sim/core/signals.h"

#include <algorithm>

namespace vb {

const char* irq_name(Irq s) {
  static const char* n[kIrqSources] = {
      "INT_ADC",    "INT_RTC",    "INT_UTXD1",  "INT_UTXD0",  "INT_SIO",    "INT_IIC",    "INT_URXD1",
      "INT_URXD0",  "INT_TIMER5", "INT_TIMER4", "INT_TIMER3", "INT_TIMER2", "INT_TIMER1", "INT_TIMER0",
      "INT_UERR01", "INT_WDT",    "INT_BDMA1",  "INT_BDMA0",  "INT_ZDMA1",  "INT_ZDMA0",  "INT_TICK",
      "INT_EINT4567", "INT_EINT3", "INT_EINT2", "INT_EINT1",  "INT_EINT0"};
  int i = static_cast<int>(s);
  return i >= 0 && i < kIrqSources ? n[i] : "INT_?";
}

SerialPort::SerialPort(Scheduler& s, std::string name)
    : s_(s), name_(std::move(name)), ev_(s, name_ + " rx line", [this] { deliver_due(); }) {}

SerialPort::~SerialPort() { disconnect(); }

void SerialPort::connect(SerialPort& a, SerialPort& b, Ps latency) {
  a.disconnect();
  b.disconnect();
  a.peer_ = &b;
  b.peer_ = &a;
  a.latency_ = b.latency_ = latency;
  // Each end now sees the other's nRTS.
  a.arrive({a.s_.now(), false, {}, b.rts_});
  b.arrive({b.s_.now(), false, {}, a.rts_});
}

void SerialPort::disconnect() {
  if (!peer_) return;
  SerialPort* p = peer_;
  // Both ends are unlinked before open_cts runs any callback, so a callback that sends finds no
  // cable.
  peer_ = nullptr;
  p->peer_ = nullptr;
  p->drop_in_flight();
  drop_in_flight();
  p->open_cts();
  open_cts();
}

void SerialPort::open_cts() {
  // An open input reads as asserted (nothing holds it back).
  if (cts_) return;
  cts_ = true;
  for (auto& t : taps_)
    if (t.cts) t.cts(true, s_.now());
  if (on_cts) on_cts(true);
}

// Removes frames only; queued nCTS changes stay. If the front frame goes but a level remains, the
// event may fire early; deliver_due then finds nothing due and arms it again.
void SerialPort::drop_in_flight() {
  inflight_.erase(std::remove_if(inflight_.begin(), inflight_.end(), [](const Item& i) { return i.is_frame; }),
                  inflight_.end());
  if (inflight_.empty()) ev_.cancel();
}

void SerialPort::send(const SerialFrame& f) { send(f, s_.now()); }

void SerialPort::send(const SerialFrame& f, Ps started) {
  for (auto& t : taps_)
    if (t.txd) t.txd(f, started);
  if (!peer_) return;
  Ps now = s_.now();
  // A 1000 ps frame sent at its start, time 0, over a latency of 50 arrives at 1000. Passed on
  // only at 1000, it arrives at 1050.
  peer_->arrive({std::max(started + f.duration(), now + latency_), true, f, false});
}

void SerialPort::set_rts(bool a) {
  if (a == rts_) return;
  rts_ = a;
  for (auto& t : taps_)
    if (t.rts) t.rts(a, s_.now());
  if (peer_) peer_->arrive({s_.now() + latency_, false, {}, a});
}

void SerialPort::arrive(const Item& it) {
  // The sender's time may be behind ours by less than the latency; an item
  // is never due before our now.
  Item x = it;
  if (x.at < s_.now()) x.at = s_.now();
  // upper_bound places an item after those with the same time, so equal arrivals keep their
  // sending order.
  auto pos = std::upper_bound(inflight_.begin(), inflight_.end(), x.at,
                              [](Ps t, const Item& i) { return t < i.at; });
  inflight_.insert(pos, x);
  if (x.is_frame)
    for (auto& t : taps_)
      if (t.rxd) t.rxd(x.f, x.at - std::min(x.at, x.f.duration()));
  if (x.at == s_.now() && !x.is_frame && latency_ == 0) {
    deliver_due();  // same board, no delay: the level is there at once
    return;
  }
  if (!ev_.armed() || ev_.when() > inflight_.front().at) ev_.arm(inflight_.front().at);
}

void SerialPort::deliver_due() {
  while (!inflight_.empty() && inflight_.front().at <= s_.now()) {
    // Copied and removed before the callbacks run, since a callback may send and so change the
    // queue or re-enter this function.
    Item it = inflight_.front();
    inflight_.pop_front();
    if (it.is_frame) {
      if (on_frame) on_frame(it.f);
    } else if (it.level != cts_) {
      cts_ = it.level;
      for (auto& t : taps_)
        if (t.cts) t.cts(cts_, s_.now());
      if (on_cts) on_cts(cts_);
    }
  }
  // Callbacks may have queued more, so the event is set from whatever is at the front now.
  if (!inflight_.empty()) ev_.arm(inflight_.front().at);
  else ev_.cancel();
}

}  // namespace vb
