// IIS bus interface (0x01d18000): master or slave, transmit and receive
// channels with 8-halfword FIFOs fed by the CPU or by DMA, IIS or
// MSB-justified format, 8 or 16 bits per channel, bit clock 16/32/48 fs,
// codec clock (CODECLK, pin PE8) 256 or 384 fs, both from MCLK through the
// two 4-bit prescalers of rIISPSR.
//
// The interface is clocked by MCLK, so it counts in MCLK cycles as the
// timers do: in master mode one channel slot (half an LRCK period) lasts
// (prescaler + 1) * 128 cycles at 256 fs (* 192 at 384 fs), and a change
// of MCLK changes the sample rate in board time, not in cycles.  At the
// start of each slot the transmitter takes the next halfword from its FIFO
// and shifts it out on IISDO to whatever the board wires there (the
// IisSink, a DAC); an empty FIFO then is an underrun, counted and logged.
// Slots are worked out from the cycle count when a register is read or
// written; only a DMA-fed transmitter needs an event per slot (its request
// follows the FIFO's room).
//
// Open points of the manual, switchable (see Readings):
//  - which prescaler clocks the interface (LRCK and the bit clock) and which
//    one CODECLK: A the interface and B CODECLK, or the other way round;
//  - what an underrun sends: zeros, or the last halfword again;
//  - an interface started with its transmit FIFO empty: the transmitter
//    idles (sends zeros, no underrun) until data is there and then starts
//    with the next left slot, so the FIFO's first word is always a left
//    sample; or every slot from the enable takes a word, and slots before
//    the first write are underruns (an odd number of them puts the FIFO's
//    words into the other channels for the rest of the run);
//  - switching the transmit FIFO off (rIISFCON bit 9): it loses its words,
//    or it keeps them (the enable gates access only) and sends them once
//    it is on and the interface runs again.
// And two the firmware never meets, not switchable: with the prescaler off
// (rIISCON bit 1 clear) MCLK reaches both clocks undivided; in slave mode
// nothing on this board drives LRCK and the bit clock, so nothing runs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "sim/core/dma_port.h"
#include "sim/core/regblock.h"

namespace vb {

class ClockPower;

// What the IIS output pins drive: a DAC.  Words come in slot order; a
// frame is a slot with LRCK low followed by one with LRCK high.
class IisSink {
 public:
  virtual ~IisSink() = default;
  struct Format {
    double fs_hz = 0;        // LRCK frequency: frames per second
    double codeclk_hz = 0;   // CODECLK on PE8
    int sclk_fs = 32;        // bit clocks per frame
    int bits = 16;           // per channel
    bool msb_justified = false;
    bool left_high = false;  // LRCK high in the left channel's slot
  };
  // The clocks run (or change) from board time t on with this format.
  virtual void iis_start(const Format& f, Ps t) = 0;
  // One channel slot's word, as shifted out; lrck_high: the LRCK level.
  virtual void iis_word(uint16_t w, bool lrck_high) = 0;
  // The clocks stop at t.
  virtual void iis_stop(Ps t) = 0;
};

class Iis : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01d18000;
  static constexpr size_t kFifoDepth = 8;    // halfwords per direction

  struct Readings {
    bool prescaler_a_clocks_interface = true;   // false: B clocks the interface, A CODECLK
    bool underrun_repeats_last = false;         // false: an underrun sends zeros
    bool start_waits_for_data = true;           // false: every slot from the enable takes a word
    bool fifo_off_empties = true;               // false: a transmit FIFO switched off keeps its words
  };

  Iis(Scheduler& s, RunLog& log, ClockPower& clkpow);

  void connect(IisSink* sink) { sink_ = sink; }
  IisSink* sink() const { return sink_; }
  void set_readings(const Readings& r);
  const Readings& readings() const { return readings_; }

  // Transmit DMA (rIISCON bit 5 with the transmit FIFO on and in DMA
  // access, rIISFCON bits 9 and 11): the request to the BDMA channels is
  // held while the FIFO has room, also before the interface is started
  // (so a channel fills it first); the channel writes rIISFIF.
  DmaRequest dma;
  bool tx_dma_on() const;

  bool running() const { return running_; }
  size_t tx_count();                // halfwords in the transmit FIFO now
  uint64_t underruns() const { return underruns_; }     // since reset
  uint64_t words_sent() const { return words_; }        // slots transmitted since reset
  double sample_rate() const;       // LRCK frequency at the current settings and MCLK
  void reset() override;
  void state(Archive& a) override;

 private:
  struct Timing { uint64_t slot_cycles; double fs_hz, codeclk_hz; };
  Timing timing() const;
  bool should_run() const;
  bool tx_on() const;
  bool rx_on() const;
  void advance();                   // work out the slots due by now
  void slot(bool lrck_high);
  void restart();                   // settings changed: stop and maybe start again
  void start();
  void stop();
  void schedule();
  void update_dma();
  void push_tx(uint16_t w, const char* who);
  IisSink::Format format() const;
  void tell_format(bool always);
  uint32_t con_read();
  uint32_t fcon_read();

  ClockPower& clkpow_;
  IisSink* sink_ = nullptr;
  Readings readings_;
  std::deque<uint16_t> tx_, rx_;
  bool running_ = false;
  uint64_t first_take_ = 0;         // cycle at which slot 0's word is taken
  uint64_t slot_cycles_ = 0;
  uint64_t slots_done_ = 0;         // slots worked out since the start
  uint16_t last_ = 0;               // last word shifted out
  uint64_t underruns_ = 0, words_ = 0;
  uint64_t run_underruns_ = 0, run_words_ = 0;
  bool fed_ = false;                // the FIFO got data since the start
  bool sending_ = false;            // the transmitter takes words (see Readings)
  bool warned_underrun_ = false;
  IisSink::Format told_;            // as the sink last heard it
  Event ev_;
};

}  // namespace vb
