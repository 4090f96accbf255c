/*
 * Models an audio interface that is computed on demand: advance() catches up with the cycle count,
 * calling slot() for each channel slot that has fallen due, and slot() moves a word from the
 * transmit FIFO to the sink. Register handlers therefore call advance() before they touch settings
 * or FIFOs, so that past slots are worked out under the old state. After a change of settings
 * restart() decides whether the interface stops, starts or runs on. An event per slot is armed
 * only for DMA feeding, where the request line must follow the FIFO without any register access.
 */
#include "sim/soc/iis.h"

#include "sim/core/state.h"

#include <cstdio>

#include "sim/soc/clkpow.h"

namespace vb {

namespace {
enum { IISCON = 0x00, IISMOD = 0x04, IISPSR = 0x08, IISFCON = 0x0c, IISFIF = 0x10 };

namespace iiscon {
constexpr Field lr_index{8, 1}, tx_ready{7, 1}, rx_ready{6, 1}, tx_dma{5, 1}, rx_dma{4, 1}, tx_idle{3, 1},
    rx_idle{2, 1}, prescaler{1, 1}, enable{0, 1};
// Leaves out bits 8-6, which con_read() computes; a write to them is lost.
constexpr uint32_t kWritable = 0x3f;
}  // namespace iiscon
namespace iismod {
constexpr Field slave{8, 1}, mode{6, 2}, lrck_pol{5, 1}, msb_just{4, 1}, bits16{3, 1}, codeclk384{2, 1},
    sclk{0, 2};
constexpr uint32_t kWritable = 0x1ff;
}  // namespace iismod
namespace iispsr { constexpr Field a{4, 4}, b{0, 4}; }
namespace iisfcon {
constexpr Field tx_dma_access{11, 1}, rx_dma_access{10, 1}, tx_fifo{9, 1}, rx_fifo{8, 1}, tx_count{4, 4},
    rx_count{0, 4};
constexpr uint32_t kWritable = 0xf00;
}  // namespace iisfcon
}  // namespace

Iis::Iis(Scheduler& s, RunLog& log, ClockPower& clkpow)
    : RegisterBlock("iis", s, log), clkpow_(clkpow), ev_(s, "iis slot", [this] {
        // Works out the slot now due, then arms the event for the next one. Should the event come
        // early, advance() finds nothing to do and schedule() arms it again.
        advance();
        schedule();
      }) {
  define({
      // name        offset   width access      reset
      // Bits 8-6 (channel index, FIFO ready flags) follow the slots.
      Reg("rIISCON", IISCON, 32, Access::RW, 0x100)
          .fields({{"lr_index", iiscon::lr_index}, {"tx_ready", iiscon::tx_ready}, {"rx_ready", iiscon::rx_ready}, {"tx_dma", iiscon::tx_dma}, {"rx_dma", iiscon::rx_dma}, {"tx_idle", iiscon::tx_idle}, {"rx_idle", iiscon::rx_idle}, {"prescaler", iiscon::prescaler}, {"enable", iiscon::enable}}).reads([this] { return con_read(); }).writes([this](uint32_t v) {
        // Slots that ended before this write must still see the old enable and idle bits, so they
        // are worked out before the register changes.
        advance();
        val(IISCON) = v & iiscon::kWritable;
        restart();
        update_dma();
      }),
      Reg("rIISMOD", IISMOD, 32, Access::RW, 0x0)
          .fields({{"slave", iismod::slave}, {"mode", iismod::mode}, {"lrck_pol", iismod::lrck_pol}, {"msb_just", iismod::msb_just}, {"bits16", iismod::bits16}, {"codeclk384", iismod::codeclk384}, {"sclk", iismod::sclk}}).writes([this](uint32_t v) {
        advance();
        val(IISMOD) = v & iismod::kWritable;
        if (iismod::sclk(v) == 3) warn_once("sclk", "rIISMOD: reserved bit-clock code 11 (taken as 32 fs)");
        restart();
      }),
      Reg("rIISPSR", IISPSR, 32, Access::RW, 0x0)
          .fields({{"a", iispsr::a}, {"b", iispsr::b}}).writes([this](uint32_t v) {
        advance();
        val(IISPSR) = v & 0xff;
        restart();
      }),
      // Bits 7-0: FIFO counts, computed.
      Reg("rIISFCON", IISFCON, 32, Access::RW, 0x0)
          .fields({{"tx_dma_access", iisfcon::tx_dma_access}, {"rx_dma_access", iisfcon::rx_dma_access}, {"tx_fifo", iisfcon::tx_fifo}, {"rx_fifo", iisfcon::rx_fifo}, {"tx_count", iisfcon::tx_count}, {"rx_count", iisfcon::rx_count}}).reads([this] { return fcon_read(); }).writes([this](uint32_t v) {
        advance();
        uint32_t old = val(IISFCON);
        val(IISFCON) = v & iisfcon::kWritable;
        // A FIFO switched off loses what it held (one reading, see Readings).
        if (readings_.fifo_off_empties && iisfcon::tx_fifo.set(old) && !iisfcon::tx_fifo.set(v)) tx_.clear();
        // Only the change from on to off empties the FIFO; writing 0 again to a FIFO that is
        // already off has no effect here.
        if (iisfcon::rx_fifo.set(old) && !iisfcon::rx_fifo.set(v)) rx_.clear();
        // These bits do not decide whether the interface runs, so no restart is needed, but they
        // do decide whether an event per slot is.
        schedule();
        update_dma();
      }),
      // Write: the transmit FIFO; read: the receive FIFO.
      Reg("rIISFIF", IISFIF, 16, Access::RW, 0x0)
          .reads([this]() -> uint32_t {
            advance();
            if (rx_.empty()) {
              warn_once("rxempty", "rIISFIF read with the receive FIFO empty (reads 0)");
              return 0;
            }
            uint16_t w = rx_.front();
            rx_.pop_front();
            return w;
          })
          .peeks([this]() -> uint32_t { return rx_.empty() ? 0 : rx_.front(); })
          .writes([this](uint32_t v) {
            // Slots already past must take their words, or underrun, before the new halfword goes
            // in; otherwise a late write would fill a slot that had found the FIFO empty.
            advance();
            push_tx((uint16_t)v, "rIISFIF write");
            update_dma();
          }),
  });
  clock().on_change([this](uint64_t, uint64_t) {
    // Slots are MCLK cycles and go on unchanged; their rate in board time
    // follows the new clock.
    if (!running_) return;
    advance();
    // The rates in Hz depend on MCLK, so the sink gets the new ones although the slot length in
    // cycles is the same.
    tell_format(true);
    schedule();
  });
  clkpow_.on_gate_change([this] {
    advance();
    // Other blocks' gates may lead here too; with nothing changed for this interface, restart()
    // lets it run on without a break.
    restart();
  });
}

void Iis::set_readings(const Readings& r) {
  // Slots up to now are finished under the old readings. A new start_waits_for_data takes effect
  // at the next start, since start() is what sets sending_ from it.
  advance();
  readings_ = r;
  restart();
}

bool Iis::tx_on() const {
  uint32_t con = get(IISCON);
  // Bit 1 of the mode field selects transmit and bit 0 receive, so mode 3 runs both channels.
  return running_ && (iismod::mode(get(IISMOD)) & 2) && !iiscon::tx_idle.set(con);
}

bool Iis::rx_on() const {
  uint32_t con = get(IISCON);
  return running_ && (iismod::mode(get(IISMOD)) & 1) && !iiscon::rx_idle.set(con);
}

bool Iis::tx_dma_on() const {
  return iiscon::tx_dma.set(get(IISCON)) && iisfcon::tx_dma_access.set(get(IISFCON)) &&
         iisfcon::tx_fifo.set(get(IISFCON));
}

Iis::Timing Iis::timing() const {
  uint32_t con = get(IISCON), mod = get(IISMOD), psr = get(IISPSR);
  // A field holds the divisor less one, so each prescaler divides by 1 to 16.
  uint64_t a = iispsr::a(psr) + 1, b = iispsr::b(psr) + 1;
  if (!iiscon::prescaler.set(con)) a = b = 1;   // prescaler off: MCLK undivided
  uint64_t div_if = readings_.prescaler_a_clocks_interface ? a : b;
  uint64_t div_codec = readings_.prescaler_a_clocks_interface ? b : a;
  uint64_t ratio = iismod::codeclk384.set(mod) ? 384 : 256;
  double mclk = (double)clock().mclk();
  // With both prescaler fields 3, 256 fs and MCLK at 40 MHz: a slot is 4 * 256 / 2 = 512 cycles,
  // the sample rate 40 MHz / 1024 = 39062.5 Hz and CODECLK 10 MHz, which is 256 times that rate.
  return {div_if * ratio / 2, mclk / (double)(div_if * ratio), mclk / (double)div_codec};
}

double Iis::sample_rate() const { return timing().fs_hz; }

IisSink::Format Iis::format() const {
  uint32_t mod = get(IISMOD);
  Timing t = timing();
  IisSink::Format f;
  f.fs_hz = t.fs_hz;
  f.codeclk_hz = t.codeclk_hz;
  static const int sclk[4] = {16, 32, 48, 32};
  f.sclk_fs = sclk[iismod::sclk(mod)];
  f.bits = iismod::bits16.set(mod) ? 16 : 8;
  f.msb_justified = iismod::msb_just.set(mod);
  f.left_high = iismod::lrck_pol.set(mod);
  return f;
}

bool Iis::should_run() const {
  uint32_t con = get(IISCON), mod = get(IISMOD);
  if (!iiscon::enable.set(con) || iismod::mode(mod) == 0) return false;
  if (!clkpow_.gate_on(ClockPower::kIis)) return false;
  if (iismod::slave.set(mod)) return false;
  // Both channels idle: LRCK stops.
  bool tx = (iismod::mode(mod) & 2) && !iiscon::tx_idle.set(con);
  bool rx = (iismod::mode(mod) & 1) && !iiscon::rx_idle.set(con);
  // One active channel is enough to keep the clocks going; slot() then deals with the paused one.
  return tx || rx;
}

void Iis::restart() {
  uint32_t con = get(IISCON), mod = get(IISMOD);
  if (iiscon::enable.set(con) && iismod::slave.set(mod))
    warn_once("slave", "slave mode: nothing on this board drives LRCK and the bit clock, so the interface does not run");
  bool want = should_run();
  if (running_) {
    Timing t = timing();
    // A new slot length would spoil the arithmetic from first_take_, so the run ends here and a
    // new one begins below with its own slot 0. With the length unchanged, the slot count and run
    // totals carry on.
    if (!want || t.slot_cycles != slot_cycles_) stop();
    else tell_format(false);   // the format bits may have changed
  }
  if (want && !running_) start();
  schedule();
}

void Iis::start() {
  uint32_t con = get(IISCON), mod = get(IISMOD);
  if (!iiscon::prescaler.set(con))
    warn_once("nopsr", "interface started with the prescaler off (rIISCON bit 1): MCLK taken undivided");
  if (iismod::mode(mod) & 1)
    warn_once("rx", "receive channel on: nothing on this board drives IISDI, it receives zeros");
  IisSink::Format f = format();
  slot_cycles_ = timing().slot_cycles;
  // The MSB of slot 0 goes out one bit clock after the first LRCK edge:
  // its word must be in the FIFO by then.
  first_take_ = clock().cycles + 2 * slot_cycles_ / (uint64_t)f.sclk_fs;
  slots_done_ = 0;
  run_words_ = run_underruns_ = 0;
  // Words loaded before the start count as fed, so running dry after them is worth a warning. A
  // start with an empty FIFO gives none until something has been written.
  fed_ = !tx_.empty();
  sending_ = !readings_.start_waits_for_data;
  warned_underrun_ = false;
  running_ = true;
  tell_format(true);
  char b[120];
  snprintf(b, sizeof b, "interface started: %.3f Hz sample rate, CODECLK %.0f Hz", f.fs_hz, f.codeclk_hz);
  note(b);
}

// The sink hears of a start, and of every change of the format since.
void Iis::tell_format(bool always) {
  IisSink::Format f = format();
  bool same = f.fs_hz == told_.fs_hz && f.codeclk_hz == told_.codeclk_hz && f.sclk_fs == told_.sclk_fs &&
              f.bits == told_.bits && f.msb_justified == told_.msb_justified && f.left_high == told_.left_high;
  // Exact comparison of the rates works because the same settings and MCLK go through the same
  // calculation and give the same doubles.
  if (same && !always) return;
  told_ = f;
  if (sink_) sink_->iis_start(f, now());
}

void Iis::stop() {
  if (!running_) return;
  // Must come while running_ is still true, or the last slots due would be lost from the sink and
  // the totals.
  advance();
  running_ = false;
  ev_.cancel();
  if (sink_) sink_->iis_stop(now());
  char b[160];
  snprintf(b, sizeof b, "interface stopped: %llu words sent, transmit FIFO underruns: %llu",
           (unsigned long long)run_words_, (unsigned long long)run_underruns_);
  note(b);
}

void Iis::advance() {
  if (!running_) return;
  uint64_t c = clock().cycles;
  if (c < first_take_) return;
  // Slot 0 is due at first_take_ itself, hence the 1. With 512-cycle slots, 1100 cycles later 1100
  // / 512 + 1 = 3 slots are due, numbers 0 to 2.
  uint64_t due = (c - first_take_) / slot_cycles_ + 1;
  bool left_high = iismod::lrck_pol.set(get(IISMOD));
  while (slots_done_ < due) {
    bool left = (slots_done_ & 1) == 0;
    // Even slots are the left channel. slot() tests the parity of slots_done_ itself, so the count
    // goes up only afterwards.
    slot(left ? left_high : !left_high);
    slots_done_++;
  }
}

void Iis::slot(bool lrck_high) {
  uint32_t con = get(IISCON);
  bool tx_mode = iismod::mode(get(IISMOD)) & 2;
  bool left_slot = (slots_done_ & 1) == 0;
  // Data that arrives before a right slot waits one slot more, which keeps the first word in the
  // left channel.
  if (tx_on() && !sending_ && !tx_.empty() && left_slot) sending_ = true;
  if (tx_on() && !sending_) {
    if (sink_) sink_->iis_word(0, lrck_high);   // waiting for the first word: IISDO idles low
  } else if (tx_on()) {
    uint16_t w;
    if (!tx_.empty()) {
      w = tx_.front();
      tx_.pop_front();
    } else {
      // An underrun still sends a word and counts in words_ and run_words_, so those totals are
      // slots transmitted and not halfwords taken from the FIFO.
      w = readings_.underrun_repeats_last ? last_ : 0;
      underruns_++;
      run_underruns_++;
      // Warns once per run, so a starved transmitter does not flood the log; the full number
      // appears in the note from stop().
      if (fed_ && !warned_underrun_) {
        warned_underrun_ = true;
        log().warn(now(), "iis: transmit FIFO underrun after " + std::to_string(run_words_) +
                              " words (the FIFO was not refilled in time); counted in the stop note");
      }
    }
    last_ = w;
    words_++;
    run_words_++;
    if (sink_) sink_->iis_word(w, lrck_high);
  } else if (tx_mode && iiscon::tx_idle.set(con) && sink_) {
    sink_->iis_word(0, lrck_high);   // transmit channel paused: IISDO idles low
  }
  if (rx_on()) {
    // The received zeros fill the FIFO up to 8 halfwords; further ones are dropped until the CPU
    // reads some.
    if (iisfcon::rx_fifo.set(get(IISFCON)) && rx_.size() < kFifoDepth) rx_.push_back(0);
  }
  // Taking a word may have made room in a full FIFO, which raises the request again.
  update_dma();
}

void Iis::push_tx(uint16_t w, const char* who) {
  if (!iisfcon::tx_fifo.set(get(IISFCON))) {
    warn_once("txoff", std::string(who) + " with the transmit FIFO off (rIISFCON bit 9): the halfword is dropped");
    return;
  }
  if (tx_.size() >= kFifoDepth) {
    warn_once("overflow", std::string(who) + " into a full transmit FIFO: the halfword is dropped");
    return;
  }
  tx_.push_back(w);
  fed_ = true;
}

// The request is a level worked out afresh from the settings and the FIFO, so this has to run
// after anything that changes either. With 7 halfwords waiting it is held, with 8 it drops.
void Iis::update_dma() { dma.set(tx_dma_on() && tx_.size() < kFifoDepth); }

size_t Iis::tx_count() {
  // Without this the count would include words whose slots have already passed.
  advance();
  return tx_.size();
}

uint32_t Iis::con_read() {
  advance();
  uint32_t v = get(IISCON);
  // The channel index: the slot in progress (right while stopped).
  bool right = true;
  // Counts from first_take_: with 512-cycle slots, 600 cycles later slot 1 is in progress and the
  // bit reads 1 (right). Between the start and first_take_ it reads 0 (left).
  if (running_ && clock().cycles >= first_take_) right = ((clock().cycles - first_take_) / slot_cycles_) & 1;
  else if (running_) right = false;
  v = iiscon::lr_index.put(v, right);
  v = iiscon::tx_ready.put(v, !tx_.empty());
  v = iiscon::rx_ready.put(v, !rx_.empty());
  return v;
}

uint32_t Iis::fcon_read() {
  advance();
  uint32_t v = get(IISFCON);
  v = iisfcon::tx_count.put(v, (uint32_t)tx_.size());
  return iisfcon::rx_count.put(v, (uint32_t)rx_.size());
}

void Iis::schedule() {
  ev_.cancel();
  // Without transmit DMA nothing needs to happen at the slot itself; the next register access
  // catches up.
  if (!running_ || !tx_dma_on()) return;
  // The slot after the last one worked out: with slots 0 to 2 done it lies 3 * slot_cycles_ after
  // first_take_. It is computed from the start each time, so rounding to board time does not add
  // up.
  uint64_t at = first_take_ + slots_done_ * slot_cycles_;
  uint64_t c = clock().cycles;
  ev_.arm(at <= c ? now() : now() + clock().cycles_to_ps(at - c));
}

void Iis::reset() {
  // Comes before the registers are cleared, because the slots still due depend on the old mode,
  // idle and FIFO bits.
  stop();
  RegisterBlock::reset();
  tx_.clear();
  rx_.clear();
  last_ = 0;
  underruns_ = words_ = 0;
  // With the registers at their reset values transmit DMA is off, so this drops a request that was
  // still held.
  update_dma();
}

void Iis::state(Archive& a) {
  RegisterBlock::state(a);
  a.io(readings_.prescaler_a_clocks_interface);
  a.io(readings_.underrun_repeats_last);
  a.io(readings_.start_waits_for_data);
  a.io(tx_, 1024);
  a.io(rx_, 1024);
  a.io(running_);
  a.io(first_take_);
  a.io(slot_cycles_);
  a.io(slots_done_);
  a.io(last_);
  a.io(underruns_);
  a.io(words_);
  a.io(run_underruns_);
  a.io(run_words_);
  a.io(fed_);
  a.io(sending_);
  a.io(warned_underrun_);
  // The format last told is part of the state, so that a later tell_format(false) compares with
  // what the sink heard and not with the defaults.
  a.io(told_.fs_hz);
  a.io(told_.codeclk_hz);
  a.io(told_.sclk_fs);
  a.io(told_.bits);
  a.io(told_.msb_justified);
  a.io(told_.left_high);
  a.io(ev_);
  dma.state(a);
}

}  // namespace vb
