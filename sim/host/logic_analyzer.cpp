/*
 * Captures digital lines of the running board as a VCD file, as edges in memory, or both. The
 * constructor hooks the chosen probes into the board's models; a hook either reports single edges
 * through record, which queues them, or sets up a Wave, a formula for a periodic line whose edges
 * are worked out on demand. drain merges queue and waves in time order and hands the edges to
 * emit, which drops repeats of the same level and writes the rest. stop drains up to the present
 * and closes the file, after which the hooks record nothing.
 */
#include "sim/host/logic_analyzer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "sim/board/board.h"

namespace vb {

namespace {

// Edges known ahead of time may be told late by a model that works out its
// past lazily (the IIS slots between two register accesses, a frame that a
// transceiver passes on when it has ended); what lies this far behind the
// board's time is final.
constexpr Ps kHoldback = 50 * kPsPerMs;

const char kPortLetters[] = "ABCDEFG";

std::string upper(std::string s) {
  for (char& c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// VCD identifier codes: printable ASCII from '!' to '~', as short as they go.
std::string vcd_id(int n) {
  // Base 94 with the lowest digit first: 0 gives "!", 93 gives "~", and 94 gives "!" followed by a
  // double quote.
  std::string s;
  do {
    s += (char)('!' + n % 94);
    n /= 94;
  } while (n);
  return s;
}

// "PC1": a port pin's probe.
bool is_pin(const std::string& n) {
  // strchr also finds the terminating zero of kPortLetters, so n[1] is tested on its own to keep a
  // zero character from passing as a port letter.
  return n.size() >= 3 && n[0] == 'P' && std::strchr(kPortLetters, n[1]) && n[1] &&
         std::isdigit((unsigned char)n[2]);
}

}  // namespace

// The list of valid names that parse_list, the constructor and help work from. A name added here
// also needs a branch in the constructor, which picks the clip function by prefix and position: in
// "UART0.TxD" the unit is at index 4 and the line starts at index 6.
std::vector<LogicAnalyzer::ProbeInfo> LogicAnalyzer::catalog() {
  std::vector<ProbeInfo> c;
  for (int p = 0; p < 7; p++)
    for (int i = 0; i < Ports::pin_count((Port)p); i++)
      c.push_back({std::string("P") + kPortLetters[p] + std::to_string(i),
                   "port " + std::string(1, kPortLetters[p]) + " pin " + std::to_string(i) + " level", 1});
  for (int u = 0; u < 2; u++) {
    std::string n = "UART" + std::to_string(u);
    c.push_back({n + ".TxD", n + " transmit data, bit by bit", 1});
    c.push_back({n + ".RxD", n + " receive data, bit by bit", 1});
    c.push_back({n + ".nRTS", n + " request to send (low: asserted)", 1});
    c.push_back({n + ".nCTS", n + " clear to send (low: asserted)", 1});
  }
  for (int t = 0; t < 5; t++)
    c.push_back({"TOUT" + std::to_string(t), "PWM timer " + std::to_string(t) + " output", 1});
  c.push_back({"IISLRCK", "IIS left/right (word select) clock", 1});
  c.push_back({"IISCLK", "IIS serial bit clock", 1});
  c.push_back({"IISDO", "IIS serial data out", 1});
  c.push_back({"VFRAME", "LCD frame pulse (high for a frame's first line)", 1});
  c.push_back({"VLINE", "LCD line pulse", 1});
  c.push_back({"USB.INT_N", "PDIUSBD12 interrupt output (low: requesting)", 1});
  c.push_back({"INTPND", "interrupt controller's pending sources (rINTPND, 26 bits)", kIrqSources});
  return c;
}

std::string LogicAnalyzer::help() {
  std::string s = "Probes (comma-separated, case-insensitive; a group's name takes all its members):\n";
  auto line = [&s](const std::string& name, const std::string& what) {
    s += "  " + name + std::string(name.size() < 12 ? 12 - name.size() : 1, ' ') + what + "\n";
  };
  for (int p = 0; p < 7; p++) {
    std::string l(1, kPortLetters[p]);
    line("P" + l + "0..P" + l + std::to_string(Ports::pin_count((Port)p) - 1),
         "port " + l + "'s pin levels (group: P" + l + ")");
  }
  for (const auto& i : catalog())
    if (!is_pin(i.name)) line(i.name, i.what);
  s += "  groups: PA..PG, UART0, UART1 (their four lines), TOUT (TOUT0-4), IIS, LCD, all\n";
  return s;
}

// Returns the names in catalog spelling, without duplicates, in the order first asked for:
// "uart1.txd, PC1,PC1" gives UART1.TxD and PC1. Throws std::invalid_argument on an unknown item,
// or when the list holds nothing but blanks and commas.
std::vector<std::string> LogicAnalyzer::parse_list(const std::string& list) {
  std::vector<std::string> names;
  for (const auto& i : catalog()) names.push_back(i.name);
  auto add = [&](std::vector<std::string>& out, const std::string& n) {
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  std::vector<std::string> out;
  size_t pos = 0;
  bool any = false;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string item = trim(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
    if (item.empty()) continue;
    any = true;
    std::string u = upper(item);
    bool found = false;
    if (u == "ALL") {
      for (const auto& n : names) add(out, n);
      found = true;
    }
    for (const auto& n : names)
      if (upper(n) == u) { add(out, n); found = true; }
    if (!found) {
      std::vector<std::string> members;
      if (u.size() == 2 && u[0] == 'P' && u[1] && std::strchr(kPortLetters, u[1])) {
        int p = (int)(std::strchr(kPortLetters, u[1]) - kPortLetters);
        for (int i = 0; i < Ports::pin_count((Port)p); i++) members.push_back(u + std::to_string(i));
      } else if (u == "UART0" || u == "UART1") {
        members = {u + ".TxD", u + ".RxD", u + ".nRTS", u + ".nCTS"};
      } else if (u == "TOUT") {
        members = {"TOUT0", "TOUT1", "TOUT2", "TOUT3", "TOUT4"};
      } else if (u == "IIS") {
        members = {"IISLRCK", "IISCLK", "IISDO"};
      } else if (u == "LCD") {
        members = {"VFRAME", "VLINE"};
      }
      for (const auto& m : members) add(out, m);
      found = !members.empty();
    }
    if (!found)
      throw std::invalid_argument("unknown probe '" + item + "'; known probes:\n" + help());
  }
  if (!any) throw std::invalid_argument("no probe named; known probes:\n" + help());
  return out;
}

// ---------------------------------------------------------------------------

// Sits between the IIS interface and its sink (the DAC), passing every
// call on; while its analyzer lives it also records the lines.
struct LogicAnalyzer::IisTap : IisSink {
  LogicAnalyzer& la;
  IisSink* next;
  // Shared with the analyzer, so that a tap left in the chain after the analyzer is gone can still
  // read it; recording tests it before it touches la.
  std::shared_ptr<bool> alive;
  Format f;
  Ps start = 0;
  uint64_t slots = 0;
  bool on = false;
  IisTap(LogicAnalyzer& l, IisSink* n) : la(l), next(n), alive(l.alive_) {}
  bool recording() const { return *alive && la.running_; }

  // Board time of bit clock n since the start (fractions kept: the bit
  // clock divides MCLK, not the picosecond).
  long double bit_ps() const { return (long double)kPsPerSec / ((long double)f.fs_hz * f.sclk_fs); }
  // Worked out from the start each time, so rounding to whole picoseconds does not add up over a
  // long stream.
  Ps at_bit(uint64_t n) const { return start + (Ps)std::llround((long double)n * bit_ps()); }
  void iis_start(const Format& fmt, Ps t) override {
    f = fmt;
    start = t;
    slots = 0;
    on = f.fs_hz > 0 && f.sclk_fs > 0;
    if (recording() && on && la.iis_sclk_ >= 0) {
      // The bit clock falls at each LRCK edge and rises half a bit later.
      long double bit = bit_ps();
      la.start_wave(*la.sclk_wave_, t + (Ps)std::llround(bit / 2), bit, bit / 2);
    }
    if (next) next->iis_start(fmt, t);
  }
  void iis_word(uint16_t w, bool lrck_high) override {
    // The slots are worked out in order, possibly after the fact: slot k
    // began k half frames after the start.
    if (recording() && on) {
      // With 32 bit clocks per frame a slot is 16 long, so slot 3 starts at bit 48; in I2S format
      // its MSB is placed at bit 49.
      uint64_t first = slots * (uint64_t)(f.sclk_fs / 2);
      if (la.iis_lrck_ >= 0) la.record(la.iis_lrck_, at_bit(first), lrck_high);
      if (la.iis_sdo_ >= 0) {
        uint64_t b0 = first + (f.msb_justified ? 0 : 1);   // I2S: the MSB one bit clock after the edge
        int nbits = std::min(f.bits, 16);
        // Bits are taken from bit 15 downward, so with f.bits at 8 only the upper byte of w is
        // shown. The line goes low after the last bit.
        for (int i = 0; i < nbits; i++) la.record(la.iis_sdo_, at_bit(b0 + i), (w >> (15 - i)) & 1);
        la.record(la.iis_sdo_, at_bit(b0 + nbits), 0);
      }
    }
    // Counted even while nothing is recorded, since the times of later slots depend on it.
    slots++;
    if (next) next->iis_word(w, lrck_high);
  }
  void iis_stop(Ps t) override {
    on = false;
    if (recording() && la.iis_sclk_ >= 0) la.stop_wave(*la.sclk_wave_, t, false);
    if (next) next->iis_stop(t);
  }
};

// Names are checked before the file is opened, so a wrong one does not truncate an existing
// capture. t0_ is set before the clips because add_signal stamps first edges with it, and the
// header comes last because it lists the signals and levels the clips have registered.
LogicAnalyzer::LogicAnalyzer(Board& board, const std::vector<std::string>& probes, const std::string& vcd_path,
                             uint64_t file_limit, bool keep_edges)
    : board_(board), keep_edges_(keep_edges), path_(vcd_path), limit_(file_limit),
      alive_(std::make_shared<bool>(true)) {
  if (probes.empty()) throw std::invalid_argument("no probe named; known probes:\n" + help());
  std::vector<std::string> known;
  for (const auto& i : catalog()) known.push_back(i.name);
  for (const auto& p : probes)
    if (std::find(known.begin(), known.end(), p) == known.end())
      throw std::invalid_argument("unknown probe '" + p + "'; known probes:\n" + help());
  if (!path_.empty()) {
    file_ = std::fopen(path_.c_str(), "w");
    if (!file_) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  }
  t0_ = written_ = board_.now();
  for (const auto& p : probes) {
    if (is_pin(p))
      clip_pin((int)(std::strchr(kPortLetters, p[1]) - kPortLetters), std::stoi(p.substr(2)), p);
    else if (p.compare(0, 4, "UART") == 0)
      clip_uart(p[4] - '0', p.substr(6), p);
    else if (p.compare(0, 4, "TOUT") == 0)
      clip_tout(p[4] - '0', p);
    else if (p.compare(0, 3, "IIS") == 0)
      clip_iis(p, p);
    else if (p == "VFRAME" || p == "VLINE")
      clip_lcd(p, p);
    else if (p == "USB.INT_N")
      clip_usb(p);
    else if (p == "INTPND")
      clip_intpnd(p);
  }
  write_header();
}

// Apart from the IIS tap, the callbacks placed in the board are not taken out; they hold their own
// reference to alive_ and leave this object alone once it is false. The board must still exist
// here, as stop and the unclipping use it.
LogicAnalyzer::~LogicAnalyzer() {
  stop();
  *alive_ = false;
  // Unclip the IIS tap; if something has been put after it since, it stays
  // (passing every call on) for as long as the board.
  if (iis_) {
    if (board_.chip.iis.sink() == iis_.get()) board_.chip.iis.connect(iis_->next);
    else iis_.release();
  }
}

// The returned index is the signal's place in names_, widths_, last_ and ids_ alike, so these four
// must grow together. The initial level goes into last_, against which emit looks for changes,
// and, when edges are kept, into a first edge at t0_ for value_at.
int LogicAnalyzer::add_signal(const std::string& name, int width, uint32_t initial) {
  names_.push_back(name);
  widths_.push_back(width);
  last_.push_back(initial);
  ids_.push_back(vcd_id((int)names_.size() - 1));
  int s = (int)names_.size() - 1;
  if (keep_edges_) edges_.push_back({t0_, s, initial});
  return s;
}

int LogicAnalyzer::signal_index(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); i++)
    if (upper(names_[i]) == upper(name)) return (int)i;
  return -1;
}

void LogicAnalyzer::clip_pin(int port, int pin, const std::string& name) {
  Port p = (Port)port;
  int s = add_signal(name, 1, board_.chip.ports.level(p, pin));
  auto alive = alive_;
  board_.chip.ports.watch(p, pin, [this, alive, s](bool level, bool) {
    if (*alive && running_) record(s, board_.now(), level);
  });
}

// The data lines arrive as whole frames that frame cuts into edges; the handshake lines arrive as
// single changes and are inverted, as asserted means low.
void LogicAnalyzer::clip_uart(int n, const std::string& line, const std::string& name) {
  SerialPort& port = board_.chip.uart(n).port();
  auto alive = alive_;
  SerialPort::Tap tap;
  if (line == "TxD") {
    int s = add_signal(name, 1, 1);
    tap.txd = [this, alive, s](const SerialFrame& f, Ps start) {
      if (*alive && running_) frame(s, f, start);
    };
  } else if (line == "RxD") {
    int s = add_signal(name, 1, 1);
    tap.rxd = [this, alive, s](const SerialFrame& f, Ps start) {
      if (*alive && running_) frame(s, f, start);
    };
  } else if (line == "nRTS") {
    int s = add_signal(name, 1, port.rts() ? 0 : 1);
    tap.rts = [this, alive, s](bool asserted, Ps t) {
      if (*alive && running_) record(s, t, asserted ? 0 : 1);
    };
  } else {
    int s = add_signal(name, 1, port.cts() ? 0 : 1);
    tap.cts = [this, alive, s](bool asserted, Ps t) {
      if (*alive && running_) record(s, t, asserted ? 0 : 1);
    };
  }
  port.add_tap(std::move(tap));
}

void LogicAnalyzer::clip_tout(int n, const std::string& name) {
  PwmTimers& timers = board_.chip.timers;
  PwmTimers::Output o = timers.output(n);
  int s = add_signal(name, 1, o.level);
  tout_[n] = s;
  waves_.push_back(std::make_unique<Wave>());
  tout_wave_[n] = waves_.back().get();
  tout_wave_[n]->signal = s;
  auto alive = alive_;
  auto told = [this, alive, n](int which) {
    if (!*alive || !running_ || which != n) return;
    PwmTimers::Output o = board_.chip.timers.output(n);
    Ps t = board_.now();
    if (o.toggling && o.hz > 0 && o.duty > 0 && o.duty < 1) {
      // A new period starts now, high first (duty has the inverter in it).
      long double period = (long double)kPsPerSec / o.hz;
      // At 1 kHz and a duty of 0.25 the period is 1 ms with the first 250 us high. A duty of 0 or
      // 1 has no edges and is shown as a steady level below.
      start_wave(*tout_wave_[n], t, period, period * o.duty);
      return;
    }
    stop_wave(*tout_wave_[n], t, o.level);
  };
  timers.on_output_change(told);
  // A timer that already toggles would otherwise show no wave until its next reported change; its
  // period is counted from now.
  if (o.toggling) told(n);
}

void LogicAnalyzer::clip_iis(const std::string& line, const std::string& name) {
  Iis& iis = board_.chip.iis;
  // The IIS lines share one tap, put in by the first of them; it looks at the signal indexes to
  // see which lines are wanted.
  if (!iis_) {
    iis_ = std::make_unique<IisTap>(*this, iis.sink());
    iis.connect(iis_.get());
  }
  if (line == "IISLRCK") {
    iis_lrck_ = add_signal(name, 1, 0);
  } else if (line == "IISCLK") {
    iis_sclk_ = add_signal(name, 1, 0);
    waves_.push_back(std::make_unique<Wave>());
    sclk_wave_ = waves_.back().get();
    sclk_wave_->signal = iis_sclk_;
  } else {
    iis_sdo_ = add_signal(name, 1, 0);
  }
}

void LogicAnalyzer::clip_lcd(const std::string& line, const std::string& name) {
  LcdController& lcd = board_.chip.lcd;
  // Must be taken before add_signal sets an index below. Only the first LCD probe installs the
  // video callback; it reads both wave pointers when called, so the other probe is served by the
  // same callback.
  bool first = vframe_ < 0 && vline_ < 0;
  waves_.push_back(std::make_unique<Wave>());
  if (line == "VFRAME") {
    vframe_ = add_signal(name, 1, 0);
    vframe_wave_ = waves_.back().get();
    vframe_wave_->signal = vframe_;
  } else {
    vline_ = add_signal(name, 1, 0);
    vline_wave_ = waves_.back().get();
    vline_wave_->signal = vline_;
  }
  if (!first) return;
  auto alive = alive_;
  auto prev = lcd.on_video;
  // At each frame's end the next frame's scan begins: VFRAME for its first
  // line, a VLINE pulse after each line's dots.
  lcd.on_video = [this, alive, prev](bool on) {
    if (*alive && running_) {
      Ps t = board_.now();
      LcdController::LineTiming lt = board_.chip.lcd.line_timing();
      const Clock& c = board_.clock;
      Ps line = c.cycles_to_ps(lt.line), dots = c.cycles_to_ps(lt.dots), high = c.cycles_to_ps(lt.vline_high);
      if (on && line > 0 && lt.lines > 0) {
        // With 240 lines VFRAME gets one pulse, a line long, and VLINE gets 240, the first after
        // the first line's dots. The waves then switch themselves off until the next call starts
        // them again.
        if (vframe_wave_) start_wave(*vframe_wave_, t, line * lt.lines, line, 1);
        if (vline_wave_) start_wave(*vline_wave_, t + dots, line, std::max<Ps>(high, 1), lt.lines);
      } else {
        if (vframe_wave_) stop_wave(*vframe_wave_, t, false);
        if (vline_wave_) stop_wave(*vline_wave_, t, false);
      }
    }
    if (prev) prev(on);
  };
}

void LogicAnalyzer::clip_usb(const std::string& name) {
  Pdiusbd12& usb = board_.usb;
  int s = add_signal(name, 1, 1);
  auto alive = alive_;
  auto prev = usb.on_int;
  // on_int holds one callback, so the earlier one is kept in prev and called after recording;
  // dropping it would cut off whoever set it.
  usb.on_int = [this, alive, prev, s](bool requesting) {
    if (*alive && running_) record(s, board_.now(), requesting ? 0 : 1);
    if (prev) prev(requesting);
  };
}

void LogicAnalyzer::clip_intpnd(const std::string& name) {
  InterruptController& intc = board_.chip.intc;
  int s = add_signal(name, kIrqSources, intc.pending());
  auto alive = alive_;
  auto prev = intc.on_pending;
  intc.on_pending = [this, alive, prev, s](uint32_t pnd) {
    if (*alive && running_) record(s, board_.now(), pnd & ((1u << kIrqSources) - 1));
    if (prev) prev(pnd);
  };
}

// ---------------------------------------------------------------------------

void LogicAnalyzer::record(int signal, Ps t, uint32_t value) {
  pending_.push({t, seq_++, signal, value});
  // Keep what is held back small: what is final goes out as it comes.
  Ps now = board_.now();
  // At a board time of 120 ms the edges up to 70 ms go out, once the oldest queued one is more
  // than 50 ms old. The first test keeps the subtraction from going below zero early in a run.
  if (now > kHoldback && !pending_.empty() && pending_.top().t + kHoldback < now) drain(now - kHoldback, false);
}

void LogicAnalyzer::frame(int signal, const SerialFrame& f, Ps start) {
  bool idle = f.code != LineCode::IrdaTx;
  for (int i = 0; i < f.nbits; i++) {
    bool bit = (f.bits >> i) & 1;
    Ps cell = start + f.bit_ps * (Ps)i;
    switch (f.code) {
      case LineCode::Nrz:
        record(signal, cell, bit);
        break;
      case LineCode::IrdaTx:   // a 0 bit: a high pulse of 3/16 of the bit
      case LineCode::IrdaRx:   // a 0 bit: a low pulse
        if (!bit) {
          // With a bit time of 16 us the pulse lasts 3 us; a 1 bit records nothing and leaves the
          // line at rest.
          record(signal, cell, !idle);
          record(signal, cell + f.bit_ps * 3 / 16, idle);
        }
        break;
    }
  }
  record(signal, start + f.duration(), idle);
}

void LogicAnalyzer::start_wave(Wave& w, Ps origin, long double period, long double high, unsigned pulses) {
  // The old wave's edges up to the new one's start are written; what it
  // would still have done after that is dropped.
  if (w.on) drain(origin, false);
  w.on = true;
  // Edge times are computed from origin, period and k, not by adding up, so a fractional period
  // does not drift. The first edge is the rise at origin. A pulses value of 0 means no limit,
  // since drain tests pulses_left before it counts down.
  w.origin = origin;
  w.period = period;
  w.high = high;
  w.k = 0;
  w.next = origin;
  w.next_level = true;
  w.pulses_left = pulses;
}

void LogicAnalyzer::stop_wave(Wave& w, Ps t, bool level) {
  if (w.on) {
    // Must come before w.on is cleared, as drain passes over waves that are off. The closing level
    // is then recorded at t, and emit drops it if the line already has it.
    drain(t, false);   // the wave's edges up to t
    w.on = false;
  }
  record(w.signal, t, level);
}

void LogicAnalyzer::drain(Ps horizon, bool final) {
  for (;;) {
    // The earliest of the held-back edges and the waves' next edges.
    Wave* wave = nullptr;
    // The strict comparison lets the wave clipped first go first when two are due together. A
    // queued edge goes before a wave's edge of the same time.
    for (auto& w : waves_)
      if (w->on && w->next <= horizon && (!wave || w->next < wave->next)) wave = w.get();
    bool from_queue = !pending_.empty() && pending_.top().t <= horizon &&
                      (!wave || pending_.top().t <= wave->next);
    if (from_queue) {
      Pending p = pending_.top();
      pending_.pop();
      emit(p.t, p.signal, p.value);
    } else if (wave) {
      emit(wave->next, wave->signal, wave->next_level);
      // With origin 1000, period 100 and high 25 the line goes up at 1000, down at 1025 and up
      // again at 1100. Pulses are counted at the fall, so a wave that runs out of them ends low.
      if (wave->next_level) {
        wave->next = wave->origin + (Ps)std::llround((long double)wave->k * wave->period + wave->high);
        wave->next_level = false;
      } else {
        if (wave->pulses_left && --wave->pulses_left == 0) {
          wave->on = false;
          continue;
        }
        wave->k++;
        wave->next = wave->origin + (Ps)std::llround((long double)wave->k * wave->period);
        wave->next_level = true;
      }
    } else {
      break;
    }
  }
  if (final) {
    while (!pending_.empty()) pending_.pop();
    for (auto& w : waves_) w->on = false;
  }
}

void LogicAnalyzer::emit(Ps t, int signal, uint32_t value) {
  // A change told after a later one was written (a restore that went back
  // in time) is written at the latest time.
  if (t < written_) t = written_;
  if (value == last_[signal]) return;
  last_[signal] = value;
  if (keep_edges_ && !edges_full_) {
    if (edges_.size() >= kMaxEdges) {
      edges_full_ = true;
      warn("logic analyzer: " + std::to_string(kMaxEdges) + " edges kept in memory; later edges are not kept");
    } else {
      edges_.push_back({t, signal, value});
    }
  }
  if (!file_ || file_full_) {
    written_ = t;
    return;
  }
  std::string out;
  if (t != written_ || !stamped_) {
    // Picoseconds since t0_ are cut to whole nanoseconds, so 2,500 ps gives #2. Changes at the
    // same t share one stamp.
    out += "#" + std::to_string((t - t0_) / 1000) + "\n";
    stamped_ = true;
  }
  written_ = t;
  if (widths_[signal] == 1) {
    out += (value ? '1' : '0');
  } else {
    out += 'b';
    for (int i = widths_[signal] - 1; i >= 0; i--) out += ((value >> i) & 1) ? '1' : '0';
    out += ' ';
  }
  out += ids_[signal] + "\n";
  // Stamp and value are written together or not at all, so the limit does not cut a record in
  // half. Edges in memory are still kept after it is reached.
  if (bytes_ + out.size() > limit_) {
    file_full_ = true;
    warn("logic analyzer: " + path_ + " reached its limit of " + std::to_string(limit_) +
         " bytes; later edges are not written");
    return;
  }
  std::fwrite(out.data(), 1, out.size(), file_);
  bytes_ += out.size();
}

void LogicAnalyzer::write_header() {
  if (!file_) return;
  std::string h;
  h += "$date board time " + fmt_time(t0_) + " $end\n";
  h += "$version vboard logic analyzer $end\n";
  h += "$comment timestamps are board time since the capture began $end\n";
  h += "$timescale 1ns $end\n";
  h += "$scope module board $end\n";
  for (size_t i = 0; i < names_.size(); i++) {
    std::string ref = names_[i];
    for (char& c : ref)
      if (c == '.') c = '_';
    h += "$var wire " + std::to_string(widths_[i]) + " " + ids_[i] + " " + ref + " $end\n";
  }
  h += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  // The starting levels. emit later writes only changes against these, so last_ must not move
  // between the clips and this dump.
  for (size_t i = 0; i < names_.size(); i++) {
    if (widths_[i] == 1) {
      h += (last_[i] ? "1" : "0") + ids_[i] + "\n";
    } else {
      h += 'b';
      for (int b = widths_[i] - 1; b >= 0; b--) h += ((last_[i] >> b) & 1) ? '1' : '0';
      h += " " + ids_[i] + "\n";
    }
  }
  h += "$end\n";
  stamped_ = true;
  std::fwrite(h.data(), 1, h.size(), file_);
  bytes_ += h.size();
}

// Writes everything up to the present without the usual holdback. An edge reported afterwards for
// a time before the last one written goes out at that one's time.
void LogicAnalyzer::flush() {
  if (!running_) return;
  drain(board_.now(), false);
  if (file_) std::fflush(file_);
}

// A second call returns at once, so the destructor can follow an explicit stop. The final drain
// needs the file still open, and the edges in memory stay readable afterwards.
void LogicAnalyzer::stop() {
  if (!running_) return;
  Ps now = board_.now();
  drain(now, true);
  running_ = false;
  if (file_) {
    // The capture's end, so a reader shows the last levels up to it.
    if (!file_full_ && now > written_) {
      // Left out when the last edge already stands at the present, or when the file reached its
      // limit.
      std::string end = "#" + std::to_string((now - t0_) / 1000) + "\n";
      std::fwrite(end.data(), 1, end.size(), file_);
      bytes_ += end.size();
    }
    std::fclose(file_);
    file_ = nullptr;
  }
}

// Scans from the start, relying on edges_ being in time order, which emit keeps by not going back
// before written_. Of several edges of the signal at t the last counts. Gives 0 before t0_ or when
// edges are not kept; beyond the kMaxEdges cap it gives the last level kept.
uint32_t LogicAnalyzer::value_at(int signal, Ps t) const {
  uint32_t v = 0;
  for (const Edge& e : edges_) {
    if (e.t > t) break;
    if (e.signal == signal) v = e.value;
  }
  return v;
}

void LogicAnalyzer::warn(const std::string& msg) { board_.log.warn(board_.now(), msg); }

}  // namespace vb
