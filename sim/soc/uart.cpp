#include "sim/soc/uart.h"

#include <cstdio>

#include "sim/soc/clkpow.h"
#include "sim/soc/intc.h"

namespace vb {

namespace {
enum {
  ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UMCON = 0x0c, UTRSTAT = 0x10, UERSTAT = 0x14,
  UFSTAT = 0x18, UMSTAT = 0x1c, UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28
};
enum { ERR_OVERRUN = 1, ERR_PARITY = 2, ERR_FRAME = 4, ERR_BREAK = 8 };

int parity_bit(uint8_t b, int data_bits, int mode) {
  int ones = __builtin_popcount(b & ((1u << data_bits) - 1));
  switch (mode) {
    case 4: return (ones & 1) ? 0 : 1;  // odd
    case 5: return ones & 1;            // even
    case 6: return 1;
    default: return 0;
  }
}
}  // namespace

UartFrame make_frame(uint8_t byte, const UartLineFormat& f, Ps bit_ps) {
  uint32_t bits = 0;
  int n = 0;
  bits |= 0u << n++;  // start
  for (int i = 0; i < f.data_bits; i++) bits |= (uint32_t)((byte >> i) & 1) << n++;
  if (f.parity >= 4) bits |= (uint32_t)parity_bit(byte, f.data_bits, f.parity) << n++;
  for (int i = 0; i < f.stop_bits; i++) bits |= 1u << n++;
  return {bits, n, bit_ps};
}

UartDecoded decode_frame(const UartFrame& fr, Ps rx_bit, const UartLineFormat& f) {
  auto sample = [&](int cell) -> int {
    // Middle of the receiver's bit cell, measured from the start edge.
    Ps t = (Ps)cell * rx_bit + rx_bit / 2;
    uint64_t idx = t / fr.bit_ps;
    if (idx >= (uint64_t)fr.nbits) return 1;  // idle line after the frame
    return (fr.bits >> idx) & 1;
  };
  UartDecoded d{0, false, false, false};
  int cell = 0;
  if (sample(cell++) != 0) d.frame_error = true;  // no valid start bit
  bool all_zero = true;
  for (int i = 0; i < f.data_bits; i++) {
    int b = sample(cell++);
    d.byte |= (uint8_t)(b << i);
    if (b) all_zero = false;
  }
  if (f.parity >= 4) {
    int p = sample(cell++);
    if (p) all_zero = false;
    if (p != parity_bit(d.byte, f.data_bits, f.parity)) d.parity_error = true;
  }
  int stop = sample(cell);
  if (stop != 1) {
    d.frame_error = true;
    if (all_zero) d.is_break = true;
  }
  return d;
}

Uart::Uart(int ch, Scheduler& s, RunLog& log, InterruptController& intc, ClockPower& clkpow)
    : RegisterBlock(ch ? "uart1" : "uart0", s, log),
      ch_(ch), intc_(intc), clkpow_(clkpow),
      bit_rx_(ch ? 6 : 7), bit_tx_(ch ? 2 : 3),
      tx_event_(s, ch ? "uart1 tx" : "uart0 tx", [this] { tx_done(); }),
      timeout_event_(s, ch ? "uart1 rx timeout" : "uart0 rx timeout", [this] {
        if (!rxq_.empty()) { timeout_ = true; update_irq(); }
      }) {
  std::string n = std::to_string(ch);
  define({
      {"rULCON" + n, ULCON, 32, Access::RW, 0x00, nullptr,
       [this](uint32_t v) {
         if (v & 0x40) warn_once("irda", "infra-red mode selected; frames still go out as plain UART frames");
         val(ULCON) = v & 0x7f;
       }},
      {"rUCON" + n, UCON, 32, Access::RW, 0x00, nullptr,
       [this](uint32_t v) {
         val(UCON) = v & 0x3ff;
         if ((v & 3) >= 2 || ((v >> 2) & 3) >= 2)
           warn_once("dma", "BDMA request mode selected; the UART's DMA requests are not modelled");
         if (v & 0x10) sending_break_ = true;
         kick();
         update_irq();
       }},
      {"rUFCON" + n, UFCON, 32, Access::RW, 0x00, nullptr,
       [this](uint32_t v) {
         if (v & 2) { rxq_.clear(); timeout_ = false; }
         if (v & 4) txq_.clear();
         val(UFCON) = v & 0xf1;  // the reset bits clear themselves
         while (txq_.size() > tx_cap()) txq_.pop_front();
         update_irq();
       }},
      {"rUMCON" + n, UMCON, 32, Access::RW, 0x00, nullptr,
       [this](uint32_t v) { val(UMCON) = v & 0x11; kick(); }},
      {"rUTRSTAT" + n, UTRSTAT, 32, Access::RO, 0x6, [this] {
         return (uint32_t)(!rxq_.empty()) | (txq_.empty() ? 2u : 0u) |
                (txq_.empty() && !shifting_ ? 4u : 0u);
       }},
      {"rUERSTAT" + n, UERSTAT, 32, Access::RO, 0x0,
       [this] { uint32_t e = errstat_; set_error(0); return e; },
       nullptr, [this] { return errstat_; }},
      {"rUFSTAT" + n, UFSTAT, 32, Access::RO, 0x0, [this] {
         if (!fifo()) return 0u;
         uint32_t rc = rxq_.size() >= 16 ? 15 : rxq_.size(), tc = txq_.size() >= 16 ? 15 : txq_.size();
         return rc | (tc << 4) | (rxq_.size() >= 16 ? 0x100u : 0u) | (txq_.size() >= 16 ? 0x200u : 0u);
       }},
      {"rUMSTAT" + n, UMSTAT, 32, Access::RO, 0x0,
       [this] { uint32_t v = (cts_ ? 1u : 0u) | (dcts_ ? 0x10u : 0u); dcts_ = false; return v; },
       nullptr, [this] { return (cts_ ? 1u : 0u) | (dcts_ ? 0x10u : 0u); }},
      {"rUTXH" + n, UTXH, 8, Access::WO, 0x0, nullptr,
       [this](uint32_t v) {
         if (((get(UCON) >> 2) & 3) == 0) {
           warn_once("txoff", "byte written to rUTXH with the transmitter disabled (rUCON Tx mode 00); not sent");
           return;
         }
         if (txq_.size() >= tx_cap()) {
           warn_once("txover", fifo() ? "byte written to a full Tx FIFO; lost"
                                      : "byte written to rUTXH before the holding register emptied; the previous byte is lost");
           if (!fifo()) txq_.pop_back();
           else return;
         }
         txq_.push_back((uint8_t)v);
         kick();
         update_irq();
       }},
      {"rURXH" + n, URXH, 8, Access::RO, 0x0,
       [this] {
         if (rxq_.empty()) return 0u;
         uint8_t b = rxq_.front().b;
         rxq_.pop_front();
         timeout_ = false;
         update_irq();
         if (rxq_.empty() && on_rx_drained) on_rx_drained();
         return (uint32_t)b;
       },
       nullptr, [this] { return rxq_.empty() ? 0u : (uint32_t)rxq_.front().b; }},
      {"rUBRDIV" + n, UBRDIV, 32, Access::RW, 0x0, nullptr,
       [this](uint32_t v) { val(UBRDIV) = v & 0xffff; }},
  });
  clkpow_.on_gate_change([this] { kick(); });
}

void Uart::reset() {
  RegisterBlock::reset();
  txq_.clear();
  rxq_.clear();
  shifting_ = sending_break_ = timeout_ = false;
  tx_cond_ = rx_cond_ = false;
  errstat_ = 0;
  tx_event_.cancel();
  timeout_event_.cancel();
  intc_.set_level(bit_rx_, false);
  intc_.set_level(bit_tx_, false);
  if (on_error_level) on_error_level(false);
}

Ps Uart::bit_ps() const {
  uint64_t cyc = 16ull * ((get(UBRDIV) & 0xffff) + 1);
  return clock().cycles_to_ps(cyc);
}

UartLineFormat Uart::format() const {
  uint32_t l = get(ULCON);
  UartLineFormat f;
  f.data_bits = 5 + (l & 3);
  f.stop_bits = (l & 4) ? 2 : 1;
  f.parity = (l >> 3) & 7;
  if (f.parity < 4) f.parity = 0;
  return f;
}

uint32_t Uart::baud() const {
  return (uint32_t)(clock().mclk() / (16ull * ((get(UBRDIV) & 0xffff) + 1)));
}

void Uart::kick() {
  if (shifting_) return;
  bool gate = clkpow_.gate_on(ch_ ? ClockPower::kUart1 : ClockPower::kUart0);
  if (!gate) return;
  bool afc = get(UMCON) & 0x10;
  UartLineFormat f = format();
  if (sending_break_) {
    sending_break_ = false;
    val(UCON) &= ~0x10u;
    shifting_ = true;
    UartFrame fr{0, 1 + f.data_bits + (f.parity ? 1 : 0) + f.stop_bits, bit_ps()};
    tx_event_.arm_in(fr.bit_ps * fr.nbits);
    pending_frame_ = fr;
    return;
  }
  if (txq_.empty()) return;
  if (afc && !cts_) return;
  uint8_t b = txq_.front();
  txq_.pop_front();
  shifting_ = true;
  pending_frame_ = make_frame(b, f, bit_ps());
  tx_event_.arm_in(pending_frame_.bit_ps * pending_frame_.nbits);
}

void Uart::tx_done() {
  shifting_ = false;
  UartFrame fr = pending_frame_;
  if (get(UCON) & 0x20) rx_frame(fr);  // loop-back: TxD feeds our own RxD
  else if (on_tx) on_tx(fr);
  kick();
  update_irq();
}

void Uart::rx_frame(const UartFrame& fr) {
  if ((get(UCON) & 3) == 0) {
    warn_once("rxoff", "character arrived with the receiver disabled (rUCON Rx mode 00); dropped");
    return;
  }
  UartDecoded d = decode_frame(fr, bit_ps(), format());
  uint32_t err = 0;
  if (d.is_break) err |= ERR_BREAK;
  else if (d.frame_error) err |= ERR_FRAME;
  if (d.parity_error) err |= ERR_PARITY;
  if (rxq_.size() >= rx_cap()) {
    err |= ERR_OVERRUN;
    if (!fifo()) {
      rxq_.back() = {d.byte, (uint8_t)err};  // the new byte overwrites the old
    }
  } else {
    rxq_.push_back({d.byte, (uint8_t)err});
  }
  if (err) set_error(errstat_ | err);
  timeout_ = false;
  if (fifo() && (get(UCON) & 0x80)) timeout_event_.arm_in(bit_ps() * fr.nbits * 3);
  // A pulse-type receive interrupt fires on each arrival (non-FIFO).
  if (!fifo() && (get(UCON) & 3) == 1 && !(get(UCON) & 0x100)) intc_.pulse(bit_rx_);
  update_irq();
}

bool Uart::access_repeatable(uint32_t off, unsigned, bool write, uint32_t) const {
  if (write) return false;
  if (off == UERSTAT) return errstat_ == 0;
  if (off == UMSTAT) return !dcts_;
  return false;
}

void Uart::set_error(uint32_t bits) {
  errstat_ = bits;
  bool lvl = errstat_ && (get(UCON) & 0x40);
  if (on_error_level) on_error_level(lvl);
}

void Uart::set_cts(bool a) {
  if (a != cts_) dcts_ = true;
  cts_ = a;
  kick();
}

bool Uart::rts() const {
  if (get(UMCON) & 0x10) {
    // AFC: asserted while the receiver has room for two more bytes (FIFO)
    // or its holding register is empty.
    return fifo() ? rxq_.size() <= 14 : rxq_.empty();
  }
  return get(UMCON) & 1;
}

void Uart::update_irq() {
  uint32_t con = get(UCON);
  uint32_t fcon = get(UFCON);
  // Transmit: holding register empty, or Tx FIFO at or below its trigger.
  bool txmode = ((con >> 2) & 3) == 1;
  static const size_t ttrig[4] = {0, 4, 8, 12};
  bool tx = txmode && (fifo() ? txq_.size() <= ttrig[(fcon >> 6) & 3] : txq_.empty());
  if (con & 0x200) intc_.set_level(bit_tx_, tx);
  else {
    intc_.set_level(bit_tx_, false);
    if (tx && !tx_cond_) intc_.pulse(bit_tx_);
  }
  tx_cond_ = tx;
  // Receive: data present (non-FIFO), or Rx FIFO at/above its trigger, or
  // the receive time-out.
  bool rxmode = (con & 3) == 1;
  static const size_t rtrig[4] = {4, 8, 12, 16};
  bool rx = rxmode && (fifo() ? (rxq_.size() >= rtrig[(fcon >> 4) & 3] || (timeout_ && !rxq_.empty()))
                              : !rxq_.empty());
  if (con & 0x100) intc_.set_level(bit_rx_, rx);
  else {
    intc_.set_level(bit_rx_, false);
    if (fifo() && rx && !rx_cond_) intc_.pulse(bit_rx_);
  }
  rx_cond_ = rx;
}

}  // namespace vb
