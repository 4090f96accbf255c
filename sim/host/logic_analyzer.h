// A logic analyzer clipped onto the board: chosen signals (port pins, the
// UARTs' lines at bit level, the PWM outputs, the IIS lines, the LCD's
// frame and line pulses, the USB controller's interrupt line and the
// interrupt controller's pending sources) recorded with their board-time
// stamps, as edges in memory and as a Value Change Dump (IEEE 1364) that
// sigrok, PulseView or GTKWave read.
//
// The models know nothing of it: it listens where a probe on the board
// would touch (a pin watcher, a serial line's tap, a timer's output, the
// IIS sink's words, the LCD's frame ends), so the run is the same with or
// without it.  Some signals are known ahead of time (a UART frame's bits
// once its start bit begins, a PWM square wave, the IIS bit clock); they
// are held back and written in time order as board time passes (flush()).
//
// Bounded: the file stops growing at its size limit and the edges kept in
// memory at theirs, each with one warning in the board's run log; the run
// goes on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/signals.h"

namespace vb {

class Board;

class LogicAnalyzer {
 public:
  struct ProbeInfo {
    std::string name;     // as given to --probe: "PC1", "UART0.TxD", "TOUT2", "INTPND"
    std::string what;     // one line for --probe help
    int width;            // bits (1 for a wire)
  };
  // Every probe this board offers, in the order --probe help lists them.
  static std::vector<ProbeInfo> catalog();
  // The catalog as help text, one probe (or pin group) a line.
  static std::string help();
  // A comma-separated probe list ("PC1,PC2,UART0.TxD"; groups: "PC" for
  // all of port C's pins, "UART0" for its four lines, "IIS", "LCD",
  // "TOUT" for TOUT0-4, "all").  Names are matched case-insensitively.
  // Throws std::invalid_argument naming an unknown probe and listing the
  // known ones.
  static std::vector<std::string> parse_list(const std::string& list);

  static constexpr uint64_t kDefaultFileLimit = 256ull << 20;   // bytes of VCD
  static constexpr size_t kMaxEdges = 4u << 20;                 // edges kept in memory

  struct Edge {
    Ps t;
    int signal;           // index into signals()
    uint32_t value;
  };

  // Clips the probes onto the board and starts recording at its current
  // time.  vcd_path empty: edges in memory only.  Throws
  // std::invalid_argument for an unknown probe, std::runtime_error when the
  // file cannot be written.
  LogicAnalyzer(Board& board, const std::vector<std::string>& probes, const std::string& vcd_path = "",
                uint64_t file_limit = kDefaultFileLimit, bool keep_edges = true);
  ~LogicAnalyzer();   // stop()
  LogicAnalyzer(const LogicAnalyzer&) = delete;
  LogicAnalyzer& operator=(const LogicAnalyzer&) = delete;

  // Writes out every edge up to the board's time.  The owner calls it
  // after each run slice (the file then follows the run).
  void flush();
  // Ends the capture at the board's time: the held-back edges up to it are
  // written, what lies beyond (the rest of a frame, a square wave's
  // future) is dropped, the file is completed.  Idempotent; the probes stay
  // clipped on but record nothing more.
  void stop();
  bool running() const { return running_; }

  const std::vector<std::string>& signals() const { return names_; }
  int signal_index(const std::string& name) const;    // -1: not captured
  // The edges recorded so far (flush() first for the latest), in time
  // order; the first entry of each signal is its level when the capture
  // started.
  const std::vector<Edge>& edges() const { return edges_; }
  uint64_t bytes_written() const { return bytes_; }
  bool truncated() const { return file_full_ || edges_full_; }

  // The level or value a signal had at board time t (from the edges kept).
  uint32_t value_at(int signal, Ps t) const;

 private:
  struct Pending {
    Ps t;
    uint64_t seq;
    int signal;
    uint32_t value;
    bool operator>(const Pending& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };
  // A signal known ahead of time as a periodic wave: high from each
  // period's start for `high`, period k starting at origin + k periods
  // (fractions of a picosecond kept, so a long wave does not drift).
  struct Wave {
    int signal = -1;
    bool on = false;
    Ps origin = 0;
    long double period = 0, high = 0;
    uint64_t k = 0;             // the period the next edge is in
    Ps next = 0;                // board time of the next edge
    bool next_level = false;
    unsigned pulses_left = 0;   // 0: unlimited
  };

  int add_signal(const std::string& name, int width, uint32_t initial);
  void record(int signal, Ps t, uint32_t value);        // a change at t (>= the flush horizon)
  void frame(int signal, const SerialFrame& f, Ps start);
  void start_wave(Wave& w, Ps origin, long double period, long double high, unsigned pulses = 0);
  void stop_wave(Wave& w, Ps t, bool level);
  void drain(Ps horizon, bool final);
  void emit(Ps t, int signal, uint32_t value);
  void write_header();
  void warn(const std::string& msg);

  void clip_pin(int port, int pin, const std::string& name);
  void clip_uart(int n, const std::string& line, const std::string& name);
  void clip_tout(int n, const std::string& name);
  void clip_iis(const std::string& line, const std::string& name);
  void clip_lcd(const std::string& line, const std::string& name);
  void clip_usb(const std::string& name);
  void clip_intpnd(const std::string& name);

  Board& board_;
  std::vector<std::string> names_;
  std::vector<int> widths_;
  std::vector<uint32_t> last_;          // last value written per signal
  std::vector<std::string> ids_;        // VCD identifier codes
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending_;
  uint64_t seq_ = 0;
  std::vector<std::unique_ptr<Wave>> waves_;
  std::vector<Edge> edges_;
  bool keep_edges_;
  bool edges_full_ = false;
  FILE* file_ = nullptr;
  std::string path_;
  uint64_t limit_, bytes_ = 0;
  bool file_full_ = false;
  Ps t0_ = 0;              // board time the capture started
  Ps written_ = 0;         // last timestamp written
  bool stamped_ = false;   // a "#t" line has been written for written_
  bool running_ = true;

  // Clipped-on listeners share this flag: set false by the destructor, so
  // a callback still registered in a model does nothing afterwards.
  std::shared_ptr<bool> alive_;
  // IIS: the words' slot timing and the bit clock.
  struct IisTap;
  std::unique_ptr<IisTap> iis_;
  int iis_lrck_ = -1, iis_sclk_ = -1, iis_sdo_ = -1;
  Wave* sclk_wave_ = nullptr;
  // LCD
  int vframe_ = -1, vline_ = -1;
  Wave* vframe_wave_ = nullptr;
  Wave* vline_wave_ = nullptr;
  // TOUT0-4
  Wave* tout_wave_[5] = {};
  int tout_[5] = {-1, -1, -1, -1, -1};
};

}  // namespace vb
