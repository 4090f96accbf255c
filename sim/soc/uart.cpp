#include "sim/soc/uart.h"

#include "sim/core/state.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "sim/soc/clkpow.h"

namespace vb {

namespace {
enum {
  ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UMCON = 0x0c, UTRSTAT = 0x10, UERSTAT = 0x14,
  UFSTAT = 0x18, UMSTAT = 0x1c, UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28
};
enum { ERR_OVERRUN = 1, ERR_PARITY = 2, ERR_FRAME = 4, ERR_BREAK = 8 };  // rUERSTAT bits
namespace ulcon { constexpr Field word_length{0, 2}, two_stop{2, 1}, parity{3, 3}, infrared{6, 1}; }
namespace ucon {
constexpr Field rx_mode{0, 2}, tx_mode{2, 2}, send_break{4, 1}, loopback{5, 1}, rx_error_int{6, 1},
    rx_timeout{7, 1}, rx_level{8, 1}, tx_level{9, 1};
}
namespace ufcon { constexpr Field enable{0, 1}, rx_reset{1, 1}, tx_reset{2, 1}, rx_trigger{4, 2}, tx_trigger{6, 2}; }
namespace umcon { constexpr Field rts{0, 1}, afc{4, 1}; }
namespace utrstat { constexpr Field rx_ready{0, 1}, tx_empty{1, 1}, tx_shifter_empty{2, 1}; }
namespace ufstat { constexpr Field rx_count{0, 4}, tx_count{4, 4}, rx_full{8, 1}, tx_full{9, 1}; }
namespace umstat { constexpr Field cts{0, 1}, delta_cts{4, 1}; }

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

namespace {
// Width of an IrDA SIR pulse: 3/16 of a bit time.
Ps ir_pulse(Ps bit_ps) { return bit_ps * 3 / 16; }

// The line's level t after the frame's first edge (after the frame: the
// code's idle level).
int line_level(const UartFrame& fr, Ps t) {
  uint64_t idx = t / fr.bit_ps;
  bool in = idx < (uint64_t)fr.nbits;
  int bit = in ? (int)((fr.bits >> idx) & 1) : 1;
  bool pulse = in && !bit && t % fr.bit_ps < ir_pulse(fr.bit_ps);
  switch (fr.code) {
    case LineCode::IrdaTx: return pulse ? 1 : 0;
    case LineCode::IrdaRx: return pulse ? 0 : 1;
    default: return bit;
  }
}

// Where an IrDA receiver sees pulses: low stretches that follow a high
// level and last no longer than half its bit time.  A line that idles low
// (a transmitter's pulses straight on a wire) has none.
std::vector<Ps> ir_pulses(const UartFrame& fr, Ps rx_bit) {
  std::vector<Ps> at;
  if (fr.code == LineCode::IrdaTx) return at;
  for (int i = 0; i < fr.nbits; i++) {
    if ((fr.bits >> i) & 1) continue;
    if (fr.code == LineCode::IrdaRx) {
      if (ir_pulse(fr.bit_ps) <= rx_bit / 2) at.push_back((Ps)i * fr.bit_ps);
      continue;
    }
    // A run of zero bits on a level-coded line.
    int j = i;
    while (j < fr.nbits && !((fr.bits >> j) & 1)) j++;
    if ((Ps)(j - i) * fr.bit_ps <= rx_bit / 2) at.push_back((Ps)i * fr.bit_ps);
    i = j;
  }
  return at;
}

UartDecoded decode_levels(const UartFrame& fr, Ps rx_bit, const UartLineFormat& f) {
  // The middle of each of the receiver's bit cells, from the start edge.
  auto sample = [&](int cell) { return line_level(fr, (Ps)cell * rx_bit + rx_bit / 2); };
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

// The infra-red receiver: the first pulse is the start bit and opens cell
// 0; a pulse in a later cell is a 0 bit there, no pulse a 1.
UartDecoded decode_pulses(const UartFrame& fr, Ps rx_bit, const UartLineFormat& f) {
  UartDecoded d{0, false, false, false};
  std::vector<Ps> at = ir_pulses(fr, rx_bit);
  if (at.empty()) {
    d.none = true;
    return d;
  }
  int cells = 1 + f.data_bits + (f.parity >= 4 ? 1 : 0) + f.stop_bits;
  uint64_t zero = 0;
  for (Ps t : at) {
    uint64_t c = (t - at[0] + rx_bit / 2) / rx_bit;
    if (c < (uint64_t)cells) zero |= 1ull << c;
  }
  auto bit = [&](int c) { return (zero >> c) & 1 ? 0 : 1; };
  bool all_zero = true;
  int c = 1;
  for (int i = 0; i < f.data_bits; i++, c++) {
    d.byte |= (uint8_t)(bit(c) << i);
    if (bit(c)) all_zero = false;
  }
  if (f.parity >= 4) {
    if (bit(c)) all_zero = false;
    if (bit(c) != parity_bit(d.byte, f.data_bits, f.parity)) d.parity_error = true;
    c++;
  }
  if (!bit(c)) {
    d.frame_error = true;
    if (all_zero) d.is_break = true;
  }
  return d;
}
}  // namespace

UartDecoded decode_frame(const UartFrame& fr, Ps rx_bit, const UartLineFormat& f, bool infrared) {
  return infrared ? decode_pulses(fr, rx_bit, f) : decode_levels(fr, rx_bit, f);
}

Uart::Uart(int ch, Scheduler& s, RunLog& log, ClockPower& clkpow)
    : RegisterBlock(ch ? "uart1" : "uart0", s, log),
      ch_(ch), clkpow_(clkpow),
      port_(s, ch ? "uart1" : "uart0"),
      tx_event_(s, ch ? "uart1 tx" : "uart0 tx", [this] { tx_done(); }),
      afc_event_(s, ch ? "uart1 afc" : "uart0 afc", [this] { kick(); update_irq(); }),
      timeout_event_(s, ch ? "uart1 rx timeout" : "uart0 rx timeout", [this] {
        if (!rxq_.empty()) { timeout_ = true; update_irq(); }
      }) {
  std::string n = std::to_string(ch);
  define({
      Reg("rULCON" + n, ULCON, 32, Access::RW, 0x00)
          .fields({{"word_length", ulcon::word_length}, {"two_stop", ulcon::two_stop}, {"parity", ulcon::parity},
                   {"infrared", ulcon::infrared}}).writes([this](uint32_t v) { val(ULCON) = v & 0x7f; }),
      Reg("rUCON" + n, UCON, 32, Access::RW, 0x00)
          .fields({{"rx_mode", ucon::rx_mode}, {"tx_mode", ucon::tx_mode}, {"send_break", ucon::send_break},
                   {"loopback", ucon::loopback}, {"rx_error_int", ucon::rx_error_int},
                   {"rx_timeout", ucon::rx_timeout}, {"rx_level", ucon::rx_level}, {"tx_level", ucon::tx_level}}).writes([this](uint32_t v) {
        val(UCON) = v & 0x3ff;
        // Mode 10 requests BDMA0 and 11 BDMA1, and each channel serves only
        // the UART of its number.
        uint32_t other = ch_ ? 2 : 3;
        if (ucon::rx_mode(v) == other || ucon::tx_mode(v) == other)
          warn_once("dma", "rUCON" + std::to_string(ch_) + " asks for BDMA" + std::to_string(ch_ ^ 1) +
                               ", which serves only UART" + std::to_string(ch_ ^ 1) + "; no DMA request is made");
        if (ucon::send_break(v)) sending_break_ = true;
        if (variant_.error_irq_level) irq_err.set(errstat_ && ucon::rx_error_int(v));
        kick();
        update_irq();
      }),
      Reg("rUFCON" + n, UFCON, 32, Access::RW, 0x00)
          .fields({{"enable", ufcon::enable}, {"rx_trigger", ufcon::rx_trigger}, {"tx_trigger", ufcon::tx_trigger}}).writes([this](uint32_t v) {
        bool had_rx = !rxq_.empty();
        if (ufcon::rx_reset(v)) { rxq_.clear(); timeout_ = false; }
        if (ufcon::tx_reset(v)) txq_.clear();
        // The reset bits clear themselves.
        val(UFCON) = v & (ufcon::enable.mask() | ufcon::rx_trigger.mask() | ufcon::tx_trigger.mask());
        while (txq_.size() > tx_cap()) txq_.pop_front();
        update_irq();
        update_rts();
        if (had_rx && rxq_.empty() && on_rx_drained) on_rx_drained();
      }),
      Reg("rUMCON" + n, UMCON, 32, Access::RW, 0x00)
          .fields({{"rts", umcon::rts}, {"afc", umcon::afc}}).writes([this](uint32_t v) {
        val(UMCON) = v & (umcon::rts.mask() | umcon::afc.mask());
        update_rts();
        kick();
      }),
      Reg("rUTRSTAT" + n, UTRSTAT, 32, Access::RO, 0x6)
          .fields({{"rx_ready", utrstat::rx_ready}, {"tx_empty", utrstat::tx_empty},
                   {"tx_shifter_empty", utrstat::tx_shifter_empty}}).pure().reads([this] {
        return utrstat::rx_ready.of(!rxq_.empty()) | utrstat::tx_empty.of(txq_.empty()) |
               utrstat::tx_shifter_empty.of(txq_.empty() && !shifting_);
      }),
      Reg("rUERSTAT" + n, UERSTAT, 32, Access::RO, 0x0)
          .fields({{"overrun", {0, 1}}, {"parity_error", {1, 1}}, {"frame_error", {2, 1}}, {"break", {3, 1}}})
          .reads([this] { uint32_t e = errstat_; clear_errors(); return e; })
          .peeks([this] { return errstat_; }),
      Reg("rUFSTAT" + n, UFSTAT, 32, Access::RO, 0x0)
          .fields({{"rx_count", ufstat::rx_count}, {"tx_count", ufstat::tx_count}, {"rx_full", ufstat::rx_full},
                   {"tx_full", ufstat::tx_full}}).pure().reads([this] {
        if (!fifo()) {
          if (!variant_.fifo_off_counts_holding) return 0u;
          return ufstat::rx_count.of((uint32_t)rxq_.size()) | ufstat::tx_count.of((uint32_t)txq_.size());
        }
        uint32_t rc = rxq_.size() >= 16 ? 15 : rxq_.size(), tc = txq_.size() >= 16 ? 15 : txq_.size();
        return ufstat::rx_count.of(rc) | ufstat::tx_count.of(tc) | ufstat::rx_full.of(rxq_.size() >= 16) |
               ufstat::tx_full.of(txq_.size() >= 16);
      }),
      Reg("rUMSTAT" + n, UMSTAT, 32, Access::RO, 0x0)
          .fields({{"cts", umstat::cts}, {"delta_cts", umstat::delta_cts}})
          .reads([this] { uint32_t v = umstat::cts.of(cts_) | umstat::delta_cts.of(dcts_); dcts_ = false; return v; })
          .peeks([this] { return umstat::cts.of(cts_) | umstat::delta_cts.of(dcts_); }),
      Reg("rUTXH" + n, UTXH, 8, Access::WO, 0x0).writes([this](uint32_t v) {
        if (ucon::tx_mode(get(UCON)) == 0) {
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
      }),
      Reg("rURXH" + n, URXH, 8, Access::RO, 0x0)
          .reads([this] {
            if (rxq_.empty()) return 0u;
            uint8_t b = rxq_.front().b;
            rxq_.pop_front();
            // An error travels with its byte: it shows once that byte is
            // the next to be read.
            if (!rxq_.empty() && rxq_.front().err) raise_error(rxq_.front().err);
            timeout_ = false;
            update_irq();
            update_rts();
            if (rxq_.empty() && on_rx_drained) on_rx_drained();
            return (uint32_t)b;
          })
          .peeks([this] { return rxq_.empty() ? 0u : (uint32_t)rxq_.front().b; }),
      Reg("rUBRDIV" + n, UBRDIV, 32, Access::RW, 0x0).writes([this](uint32_t v) { val(UBRDIV) = v & 0xffff; }),
  });
  clkpow_.on_gate_change([this] { kick(); update_irq(); });
  port_.on_frame = [this](const UartFrame& fr) { rx_frame(fr); };
  port_.on_cts = [this](bool a) { set_cts(a); };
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
  afc_event_.cancel();
  afc_ready_at_ = 0;
  port_.drop_in_flight();   // a frame arriving mid-reset is lost on a real line too
  last_rx_bit_ps_ = 0;
  if (on_rx_drained) on_rx_drained();   // the receiver is empty: a paced sender may go on
  irq_rx.set(false);
  irq_tx.set(false);
  irq_err.set(false);
  dma.set(false);
  update_rts();
}

bool Uart::receiver_on() const { return ucon::rx_mode(get(UCON)) != 0; }

Ps Uart::bit_ps() const {
  uint64_t cyc = 16ull * ((get(UBRDIV) & 0xffff) + 1);
  return clock().cycles_to_ps(cyc);
}

UartLineFormat Uart::format() const {
  uint32_t l = get(ULCON);
  UartLineFormat f;
  f.data_bits = 5 + (int)ulcon::word_length(l);
  f.stop_bits = ulcon::two_stop(l) ? 2 : 1;
  f.parity = (int)ulcon::parity(l);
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
  bool afc = umcon::afc(get(UMCON));
  UartLineFormat f = format();
  UartFrame fr;
  if (sending_break_) {
    sending_break_ = false;
    val(UCON) &= ~ucon::send_break.mask();
    fr = {0, 1 + f.data_bits + (f.parity ? 1 : 0) + f.stop_bits, bit_ps(), LineCode::Nrz};
  } else {
    if (txq_.empty()) return;
    if (afc && now() < afc_ready_at_) {
      afc_event_.arm(afc_ready_at_);   // the far end's nRTS is still on its way
      return;
    }
    if (afc && !cts_) return;   // AFC: the far end is not ready
    uint8_t b = txq_.front();
    txq_.pop_front();
    fr = make_frame(b, f, bit_ps());
  }
  // Infra-red mode: TxD carries IrDA pulses for the transceiver's LED.
  if (infrared()) fr.code = LineCode::IrdaTx;
  shifting_ = true;
  pending_frame_ = fr;
  // In loop-back mode TxD is tied to our own RxD inside the chip and the
  // TxD pin stays idle.
  loopback_frame_ = ucon::loopback(get(UCON));
  if (!loopback_frame_) port_.send(fr);
  tx_event_.arm_in(fr.duration());
}

void Uart::tx_done() {
  shifting_ = false;
  // Just after the far end's answer (an nRTS change sent when our stop bit
  // reached it) can have arrived.
  if (umcon::afc(get(UMCON)) && port_.latency()) afc_ready_at_ = now() + port_.latency() + 1;
  if (loopback_frame_) {
    // Inside the chip the transmitter's output reaches the receiver as the
    // receiver's own mode expects it.
    UartFrame fr = pending_frame_;
    fr.code = infrared() ? LineCode::IrdaRx : LineCode::Nrz;
    rx_frame(fr);
  }
  kick();
  update_irq();
}

void Uart::rx_frame(const UartFrame& fr) {
  if (!receiver_on()) {
    warn_once("rxoff", "character arrived with the receiver disabled (rUCON Rx mode 00); dropped");
    return;
  }
  if (fr.bit_ps != last_rx_bit_ps_) {
    // Judge the far end's rate once per change: a receiver at another rate
    // reads garbage, and the log says why.
    last_rx_bit_ps_ = fr.bit_ps;
    double ours = (double)kPsPerSec / bit_ps(), theirs = (double)kPsPerSec / fr.bit_ps;
    double off = (theirs - ours) / ours * 100.0;
    if (std::fabs(off) > kRateTolerancePct) {
      char b[200];
      snprintf(b, sizeof b, "characters arrive at %.0f bps while the receiver runs at %.0f bps (%+.1f%%, "
               "beyond its tolerance): they are read as garbage", theirs, ours, off);
      log().warn(now(), name() + ": " + b);
    }
  }
  UartDecoded d = decode_frame(fr, bit_ps(), format(), infrared());
  if (d.none) {
    warn_once("irnone", "infra-red mode: nothing on RxD looks like IrDA pulses (a plain serial line, or the "
                        "other end not in infra-red mode); nothing received");
    return;
  }
  uint32_t err = 0;
  if (d.is_break) err |= ERR_BREAK;
  else if (d.frame_error) err |= ERR_FRAME;
  if (d.parity_error) err |= ERR_PARITY;
  if (rxq_.size() >= rx_cap()) {
    // Overrun: shown at once.  Without the FIFO the new byte takes the
    // holding register's place, with its own errors.
    if (!fifo()) {
      rxq_.back() = {d.byte, (uint8_t)err};
      raise_error(ERR_OVERRUN | err);
    } else {
      raise_error(ERR_OVERRUN);
    }
  } else {
    // A parity, frame or break error shows once its byte is the next to be
    // read (at once when the receiver was empty).
    rxq_.push_back({d.byte, (uint8_t)err});
    if (err && rxq_.size() == 1) raise_error(err);
  }
  timeout_ = false;
  uint32_t con = get(UCON);
  if (fifo() && ucon::rx_timeout(con)) timeout_event_.arm_in(bit_ps() * fr.nbits * 3);
  // A pulse-type receive interrupt fires on each arrival (non-FIFO).
  if (!fifo() && ucon::rx_mode(con) == 1 && !ucon::rx_level(con)) irq_rx.pulse();
  update_irq();
  update_rts();
}

bool Uart::access_repeatable(uint32_t off, unsigned, bool write, uint32_t) const {
  if (write) return false;
  if (off == UERSTAT) return errstat_ == 0;
  if (off == UMSTAT) return !dcts_;
  return false;
}

void Uart::raise_error(uint32_t bits) {
  errstat_ |= bits;
  if (!ucon::rx_error_int(get(UCON))) return;
  if (variant_.error_irq_level) irq_err.set(true);
  else irq_err.pulse();
}

void Uart::clear_errors() {
  errstat_ = 0;
  if (variant_.error_irq_level) irq_err.set(false);
}

void Uart::set_cts(bool a) {
  if (a != cts_) dcts_ = true;
  cts_ = a;
  kick();
  update_irq();   // the holding register may have emptied into the shifter
}

bool Uart::rts() const {
  if (umcon::afc(get(UMCON))) {
    // AFC: asserted while the receiver has room for two more bytes (FIFO)
    // or its holding register is empty.
    return fifo() ? rxq_.size() <= 14 : rxq_.empty();
  }
  return umcon::rts(get(UMCON));
}

void Uart::update_irq() {
  uint32_t con = get(UCON);
  uint32_t fcon = get(UFCON);
  // Transmit: holding register empty, or Tx FIFO at or below its trigger.
  bool txmode = ucon::tx_mode(con) == 1;
  static const size_t ttrig[4] = {0, 4, 8, 12};
  bool tx = txmode && (fifo() ? txq_.size() <= ttrig[ufcon::tx_trigger(fcon)] : txq_.empty());
  if (ucon::tx_level(con)) irq_tx.set(tx);
  else {
    irq_tx.set(false);
    if (tx && !tx_cond_) irq_tx.pulse();
  }
  tx_cond_ = tx;
  // Receive: data present (non-FIFO), or Rx FIFO at/above its trigger, or
  // the receive time-out.
  bool rxmode = ucon::rx_mode(con) == 1;
  static const size_t rtrig[4] = {4, 8, 12, 16};
  bool rx = rxmode && (fifo() ? (rxq_.size() >= rtrig[ufcon::rx_trigger(fcon)] || (timeout_ && !rxq_.empty()))
                              : !rxq_.empty());
  if (ucon::rx_level(con)) irq_rx.set(rx);
  else {
    irq_rx.set(false);
    if (fifo() && rx && !rx_cond_) irq_rx.pulse();
  }
  rx_cond_ = rx;
  // DMA: the same conditions, in the mode that asks this UART's channel.
  uint32_t dma_mode = 2 + (uint32_t)ch_;
  bool tx_dma = ucon::tx_mode(con) == dma_mode &&
                (fifo() ? txq_.size() <= ttrig[ufcon::tx_trigger(fcon)] : txq_.empty());
  bool rx_dma = ucon::rx_mode(con) == dma_mode &&
                (fifo() ? (rxq_.size() >= rtrig[ufcon::rx_trigger(fcon)] || (timeout_ && !rxq_.empty()))
                        : !rxq_.empty());
  dma.set(tx_dma || rx_dma);
}

void Uart::state(Archive& a) {
  RegisterBlock::state(a);
  a.io(variant_.fifo_off_counts_holding);
  a.io(variant_.error_irq_level);
  a.io(txq_, 16);
  a.seq(rxq_, 16, [](Archive& a, RxByte& x) {
    a.io(x.b);
    a.io(x.err);
  });
  a.io(shifting_);
  a.io(sending_break_);
  a.io(tx_cond_);
  a.io(rx_cond_);
  a.io(timeout_);
  a.io(cts_);
  a.io(dcts_);
  a.io(errstat_);
  a.io(loopback_frame_);
  a.io(pending_frame_.bits);
  a.io(pending_frame_.nbits);
  a.io(pending_frame_.bit_ps);
  a.io_enum(pending_frame_.code, 3);
  a.io(last_rx_bit_ps_);
  a.io(tx_event_);
  a.io(afc_ready_at_);
  a.io(afc_event_);
  a.io(timeout_event_);
  port_.state(a);
  dma.state(a);
}

}  // namespace vb
