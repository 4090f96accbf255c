// vboard: runs a firmware image on the virtual board with UART0 on this
// terminal (sim/host/terminal.h), and optionally a second board cabled to
// the first.  The options are read by vboard_options.cpp; this file
// assembles the bench, the boards and their far ends from them, in the
// steps main names, runs it and writes what the run leaves behind.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/bench.h"
#include "sim/board/board.h"
#include "sim/core/file.h"
#include "sim/core/state.h"
#include "sim/host/dnw.h"
#include "sim/host/ends.h"
#include "sim/host/snapshot.h"
#if VBOARD_DISPLAY
#include "sim/host/display.h"
#endif
#include "sim/host/gdb_stub.h"
#include "sim/host/logic_analyzer.h"
#include "sim/host/monitor.h"
#include "sim/host/monitor_end.h"
#include "sim/host/png.h"
#include "sim/host/script.h"
#include "sim/host/serial_endpoint.h"
#include "sim/host/terminal.h"
#include "sim/host/trace.h"
#include "sim/host/usb_led.h"
#include "sim/host/usbip.h"
#include "sim/host/wav.h"
#if VBOARD_WEB
#include "sim/host/web.h"
#endif
#include "sim/vboard_options.h"

using namespace vb;

namespace {

// The signals that end a run end it in order: the first one stops the
// board at its next terminal poll (or at once while a debugger holds the
// CPU), every output file (log, audio, LCD picture, snapshot) is
// completed, and vboard then ends by that signal.  A second one ends it at
// once.
volatile sig_atomic_t g_stop_signal = 0;
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void on_stop_signal(int sig) {
  if (!g_stop_signal) {
    g_stop_signal = sig;
    // A reader that went away (SIGPIPE): further writes to it just fail.
    if (sig == SIGPIPE) signal(SIGPIPE, SIG_IGN);
    return;
  }
  TerminalSession::restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A step that cannot go on: its message has been printed; main returns rc.
struct Exit {
  int rc;
};

[[noreturn]] void fail(int rc, const std::string& msg) {
  TerminalSession::restore();
  fprintf(stderr, "vboard: %s\n", msg.c_str());
  throw Exit{rc};
}

// An image file, read once (it may be a pipe).
std::vector<uint8_t> read_image(const std::string& image, bool bin) {
  try {
    return read_file(image, bin ? Board::kSdramSize : ElfImage::kMaxFile);
  } catch (const std::exception& e) {
    fail(1, e.what());
  }
}

// The board variant an ELF image names in its "board" note: "default" when
// it names none (or is not an ELF: loading it reports why); an image that
// names a variant this board does not have is refused.
std::string image_board(const std::string& image, const std::vector<uint8_t>& bytes) {
  std::string v;
  try {
    if (ElfImage::looks_like_elf(bytes)) v = BoardWiring::named_by(ElfImage::parse(bytes, image));
  } catch (const std::exception&) {
    return "default";
  }
  if (v.empty()) return "default";
  if (!BoardWiring::find(v))
    fail(1, image + " is built for a board \"" + v + "\" that the virtual board does not have "
                    "(give --board to run it on another)");
  return v;
}

void load_image(Board& board, const std::string& image, const std::vector<uint8_t>& bytes, bool bin,
                uint32_t bin_addr) {
  try {
    board.load_bytes(bytes, image, bin, bin_addr);
  } catch (const std::exception& e) {
    fail(1, e.what());
  }
}

// A file the run writes at its end: found out now, not after the run,
// when it cannot be written.
void check_writable(const std::string& path, const char* what) {
  if (path.empty()) return;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) fail(1, std::string("cannot write ") + what + " " + path + ": " + strerror(errno));
  fclose(f);
}

// One run of vboard: the bench and everything around it.
class Session {
 public:
  explicit Session(const VboardOptions& o) : o_(o) {}
  ~Session() {
    keep_.clear();   // their events, while the boards' schedulers still exist
    host_tick_.reset();
#if VBOARD_WEB
    web_.reset();
#endif
  }

  void read_inputs();
  void make_boards();
  void connect_serial();
  void open_terminal();
  void attach_hosts();
  void attach_instruments();
  void attach_web();
  int run();

 private:
  void hold();
  void host_tick();
  std::string restore_board(const std::string& path);
  std::string set_trace(const std::string& category, bool on);
  void send_download(UartHost& host, Board& board, std::vector<uint8_t> frame, const std::string& what);
  std::string save_board(const std::string& path);
  bool write_lcd();
  int write_outputs(int rc);

  const VboardOptions& o_;
  std::vector<uint8_t> image_bytes_, peer_bytes_, send_frame_;
  std::string wiring_, peer_wiring_;
  BoardOptions board_opts_;
  Bench bench_;
  Board* board_ = nullptr;
  Board* peer_ = nullptr;
  std::unique_ptr<BoardEnds> ends_, peer_ends_;
  FILE* logf_ = nullptr;
  Script script_;
  std::vector<Console> consoles_;
  std::vector<std::unique_ptr<SerialEndpoint>> endpoints_;
  bool attachable_ = false;   // a pty or TCP end: someone may attach at any time
  std::unique_ptr<RunTrace> tracer_;
  std::unique_ptr<TerminalSession> term_;
  std::unique_ptr<UsbLedSender> usb_led_;
#if VBOARD_DISPLAY
  std::unique_ptr<DisplayWindow> window_;
#endif
  std::unique_ptr<UsbIpServer> usbip_;
  std::unique_ptr<GdbStub> gdb_;
  std::unique_ptr<LogicAnalyzer> analyzer_;
  std::unique_ptr<Monitor> monitor_;
  std::unique_ptr<MonitorEnd> monitor_end_;
#if VBOARD_WEB
  std::unique_ptr<WebEnd> web_;
#endif
  std::unique_ptr<Event> host_tick_;
  bool stopped_ = false, quit_ = false;
  // Progress events of downloads under way, kept for the run.
  std::vector<std::shared_ptr<std::unique_ptr<Event>>> keep_;
};

// The images, the boards they are built for, and the file to send: all
// read and checked before anything runs.
void Session::read_inputs() {
  image_bytes_ = read_image(o_.image, o_.bin);
  if (!o_.peer_image.empty()) peer_bytes_ = read_image(o_.peer_image, false);
  wiring_ = !o_.wiring.empty() ? o_.wiring : o_.bin ? "default" : image_board(o_.image, image_bytes_);
  peer_wiring_ = !o_.peer_wiring.empty() ? o_.peer_wiring
                 : o_.peer_image.empty() ? "default"
                                         : image_board(o_.peer_image, peer_bytes_);
  if (!o_.send_path.empty()) {
    try {
      send_frame_ = dnw::frame(dnw::read_download(o_.send_path));
    } catch (const std::exception& e) {
      fail(1, std::string("--send: ") + e.what());
    }
  }
}

// The board (and the second one), the run log, the images loaded or a
// saved board restored, and the script checked against the board's keys.
void Session::make_boards() {
  BoardOptions& b = board_opts_;
  b.host_baud = o_.baud;
  b.echo_warnings = !o_.quiet;
  if (o_.reference) b.accounting = BoardOptions::Accounting::Reference;
  if (o_.abort_unmapped) b.unmapped = BoardOptions::Unmapped::Abort;
  b.check_alignment = o_.check_alignment;
  b.unaligned = o_.unaligned;
  b.odd_halfword = o_.odd_halfword;
  b.wiring = wiring_;
  b.lcd_pixel_order = o_.lcd_order;
  b.eeprom = o_.eeprom;
  board_ = &bench_.add(b);
  ends_ = std::make_unique<BoardEnds>(*board_, o_.baud);
  board_->usb.set_variant(o_.usb_chip);
  // Nothing here reads the bus write log; an image that polls a device
  // with a command write (the USB controller) would grow it without end.
  board_->bus.set_write_logging(false);
  if (!o_.log_path.empty()) {
    logf_ = fopen(o_.log_path.c_str(), "w");
    if (!logf_) fail(1, "cannot write the log file " + o_.log_path + ": " + strerror(errno));
    setvbuf(logf_, nullptr, _IOLBF, 0);   // each line as it comes: the log can be followed
    board_->log.set_file(logf_);
  }
  check_writable(o_.audio_path, "the audio file");
  check_writable(o_.lcd_path, "the LCD picture");
  load_image(*board_, o_.image, image_bytes_, o_.bin, o_.bin_addr);
  // A saved board instead of the boot: checked whole before it replaces
  // the one just loaded.
  if (!o_.restore_path.empty()) {
    try {
      ConsoleMarks marks{};
      restore_snapshot(read_snapshot_file(o_.restore_path), *board_, *ends_, marks);
    } catch (const StateError& e) {
      std::string m = e.what();
      if (m.rfind(o_.restore_path, 0) != 0) m = o_.restore_path + ": " + m;
      fail(1, "--restore: " + m);
    }
  }
  // A script is read whole and checked before the board runs.
  if (!o_.script_path.empty()) {
    try {
      std::vector<uint8_t> text = read_file(o_.script_path, 1 << 20);
      script_ = Script::parse(std::string(text.begin(), text.end()), o_.script_path, board_->keys.count(),
                              board_->leds.count());
    } catch (const std::exception& e) {
      fail(2, e.what());
    }
  }
}

// The terminal's console (the UART on stdio), the other UART ends (pty,
// TCP, no cable), and the second board: cabled UART1 (here) to UART0
// (there), its console its UART1 (and its UART0 once the cable is moved
// to the terminal); or the two UART1s over IrDA, its console its UART0.
void Session::connect_serial() {
  Board& board = *board_;
  const SerialSpec* serial = o_.serial;
  if (serial[0].kind == SerialSpec::Stdio) consoles_.push_back({"board 1 UART0", &board, &ends_->host0});
  else if (o_.serial_given[1] && serial[1].kind == SerialSpec::Stdio)
    consoles_.push_back({"board 1 UART1", &board, &ends_->host1});
  else consoles_.push_back({"board 1 (no UART on this terminal)", &board, nullptr});
  for (int n = 0; n < 2; n++) {
    if (!o_.serial_given[n] && n == 1) continue;
    if (serial[n].kind == SerialSpec::None) {
      board.chip.uart(n).port().disconnect();
    } else if (serial[n].kind == SerialSpec::Pty || serial[n].kind == SerialSpec::Tcp) {
      try {
        endpoints_.push_back(
            std::make_unique<SerialEndpoint>(board, ends_->host(n), serial[n], "UART" + std::to_string(n)));
      } catch (const std::exception& e) {
        fail(1, e.what());
      }
      attachable_ = true;
    }
  }
  if (o_.peer_image.empty()) return;
  BoardOptions po = board_opts_;
  po.wiring = peer_wiring_;
  peer_ = &bench_.add(po);
  peer_->bus.set_write_logging(false);
  peer_->usb.set_variant(o_.usb_chip);
  if (logf_) peer_->log.set_file(logf_);
  peer_ends_ = std::make_unique<BoardEnds>(*peer_, o_.baud);
  load_image(*peer_, o_.peer_image, peer_bytes_, false, 0);
  if (o_.peer_link == VboardOptions::PeerLink::Irda) {
    bench_.link_irda(board, *peer_);
    consoles_.push_back({"board 2 UART0", peer_, &peer_ends_->host0});
  } else {
    bench_.cable(board, 1, *peer_, 0);
    consoles_.push_back({"board 2 UART1", peer_, &peer_ends_->host1});
    consoles_.push_back({"board 2 UART0", peer_, &peer_ends_->host0});
  }
}

// The run log's traces, and the person at the terminal: the Ctrl-A
// commands that need a file, the cable they can move, the signals.
void Session::open_terminal() {
  Board& board = *board_;
  if (o_.trace.any() || !o_.log_path.empty()) {
    try {
      // With a log, the monitor can turn categories on and off as the
      // board runs.
      tracer_ = std::make_unique<RunTrace>(board, &ends_->usb, o_.trace, !o_.log_path.empty());
    } catch (const std::exception& e) {
      fail(2, std::string("--trace: ") + e.what());
    }
  }
  term_ = std::make_unique<TerminalSession>(consoles_, o_.pace, vboard_help());
  TerminalSession& term = *term_;
  if (o_.pace && (o_.force_pace || attachable_)) term.pace_always();
  for (auto& ep : endpoints_) {
    ep->on_message = [&term](const std::string& m) { term.say(m); };
    term.say(ep->name() + " on " + ep->where());
  }
  for (int sig : kStopSignals) signal(sig, on_stop_signal);
  term.should_stop = [] { return g_stop_signal != 0; };
  if (!o_.lcd_path.empty())
    term.add_command('p', [this, &term, &board] {
      if (write_lcd()) term.say("LCD picture written to " + o_.lcd_path + " (t=" + fmt_time(board.now()) + ")");
    });
  if (!o_.snapshot_path.empty())
    term.add_command('w', [this, &term, &board] {
      std::string err = save_board(o_.snapshot_path);
      term.say(err.empty() ? "snapshot saved to " + o_.snapshot_path + " (t=" + fmt_time(board.now()) + ")"
                           : "no snapshot: " + err);
    });
  term.exit_on_eof = o_.exit_on_eof;
  if (peer_ && o_.peer_link == VboardOptions::PeerLink::Cable) {
    // The person moves the second board's UART0 cable: to the terminal
    // (the first board's UART1 then goes to its own terminal end), or back
    // to the first board's UART1.
    term.move_cable = [this, &board, cabled = true]() mutable -> std::string {
      cabled = !cabled;
      if (cabled) {
        bench_.cable(board, 1, *peer_, 0);
        return "board 2 UART1";
      }
      SerialPort::connect(peer_->chip.uart0.port(), peer_ends_->host0.port());
      SerialPort::connect(board.chip.uart1.port(), ends_->host1.port());
      return "board 2 UART0";
    };
  }
  // After the end of piped input an idle image would spin a host core:
  // board time keeps the wall clock's pace then, unless the run is to be
  // fast (--no-pace) or ends of itself (a limit, a script, --exit-on-eof).
  term.pace_after_eof = o_.pace && o_.run_for < 0 && o_.script_path.empty() && !o_.exit_on_eof;
  term.read_stdin = o_.script_path.empty();
}

// The far ends that are not serial: the virtual USB host (its events, LED
// packets, USB/IP), the display window, the debugger, the download.
void Session::attach_hosts() {
  Board& board = *board_;
  TerminalSession& term = *term_;
  UsbHost& usb = ends_->usb;
  usb.on_event([&term, &usb](UsbHost::Event e) {
    switch (e) {
      case UsbHost::Event::Attached: term.say("USB: device connected"); break;
      case UsbHost::Event::Detached: term.say("USB: device disconnected"); break;
      case UsbHost::Event::Addressed:
        term.say("USB: device addressed (address " + std::to_string(usb.address()) + ")");
        break;
      case UsbHost::Event::Configured:
        term.say("USB: device configured (configuration " + std::to_string(usb.configuration()) + ")");
        break;
      case UsbHost::Event::EnumerationFailed: term.say("USB: enumeration failed"); break;
      case UsbHost::Event::Reset: break;
    }
  });
  if (o_.usb_trace) usb.on_record([&term](const UsbRecord& r) { term.say("USB: " + r.str()); });
  usb_led_ = std::make_unique<UsbLedSender>(usb);
  usb_led_->on_sent = [&term](uint16_t w, const UsbResult& r) {
    char b[80];
    snprintf(b, sizeof b, "USB: LED packet 0x%04x %s%s", w, r.ok() ? "sent" : "not delivered: ",
             r.ok() ? "" : usb_status_name(r.status));
    term.say(b);
  };
  for (uint16_t w : o_.usb_leds) usb_led_->send(w);
#if VBOARD_DISPLAY
  if (o_.display) {
    try {
      window_ = std::make_unique<DisplayWindow>(board, o_.pace);
    } catch (const std::exception& e) {
      fail(1, std::string("--display: ") + e.what());
    }
    window_->on_close = [&board] { board.stop(); };
    window_->on_key = [&term, &board](int k, bool down) {
      term.status("t=" + fmt_time(board.now()) + "  key " + std::to_string(k) + (down ? " pressed" : " released") +
                  "  " + term.led_text(board));
      term.flush_status();
    };
  }
#endif
  // USB/IP: the device the virtual host has enumerated, exported to
  // clients on this machine.
  if (o_.usbip) {
    usbip_ = std::make_unique<UsbIpServer>(board.sched, board.log, usb);
    try {
      usbip_->listen(o_.usbip_addr, (uint16_t)o_.usbip_port);
    } catch (const std::exception& e) {
      fail(1, e.what());
    }
    usbip_->on_note = [&term](const std::string& m) { term.say(m); };
    term.say("USB/IP: serving the board's USB device on " + usbip_->address() + ":" +
             std::to_string(usbip_->port()) + " (bus id " + UsbIpServer::kBusId + ")");
  }
  // The debugger's stub listens before the board runs its first
  // instruction; while it holds the CPU the terminal's keys still act.
  if (o_.gdb_port >= 0) {
    try {
      gdb_ = std::make_unique<GdbStub>(bench_, board, (uint16_t)o_.gdb_port);
    } catch (const std::exception& e) {
      fail(1, e.what());
    }
    gdb_->on_message = [&term](const std::string& m) { term.say(m); };
    gdb_->on_resume = [&term] { term.resync_pace(); };
    gdb_->while_held = [&term] { return term.poll_held(); };
    if (!o_.wait_gdb) term.say("gdb stub on 127.0.0.1:" + std::to_string(gdb_->port()));
  }
  term.send_default = o_.send_path;
  term.on_send_file = [this, &term](const std::string& path, Console& con) {
    try {
      send_download(*con.host, *con.board, dnw::frame(dnw::read_download(path)), path);
    } catch (const std::exception& e) {
      term.say(std::string("not sent: ") + e.what());
    }
  };
  if (!send_frame_.empty())
    term.on_eof = [this, &board] { send_download(ends_->host0, board, send_frame_, o_.send_path); };
}

// Sends a download frame on a console's UART, showing its progress (in
// board time) on the status line.
void Session::send_download(UartHost& host, Board& board, std::vector<uint8_t> frame, const std::string& what) {
  TerminalSession& term = *term_;
  host.send(std::string(frame.begin(), frame.end()), true);
  term.say("sending " + what + " as a download frame (" + dnw::grouped(frame.size()) + " bytes)");
  auto total = std::make_shared<uint64_t>(frame.size());
  auto t0 = std::make_shared<Ps>(board.now());
  auto wall0 = std::chrono::steady_clock::now();
  auto ev = std::make_shared<std::unique_ptr<Event>>();
  std::weak_ptr<std::unique_ptr<Event>> self = ev;   // owned by keep_, not by itself
  *ev = std::make_unique<Event>(board.sched, "download progress", [&term, &host, &board, total, t0, wall0, self] {
    uint64_t sent = *total - std::min<uint64_t>(*total, host.queued());
    double s = (double)(board.now() - *t0) / kPsPerSec;
    // Unpaced, the board's time runs ahead of the wall's: the time left is
    // what the person waits, at the host's pace.
    double wall = term.paced() ? 0
                               : std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    term.status("download " + dnw::progress_bar(sent, *total, s, 20, wall));
    if (host.queued() == 0) {
      term.flush_status();
      term.say("download sent: " + dnw::progress_text(*total, *total, s));
      return;
    }
    if (auto e = self.lock()) (*e)->arm_in(100 * kPsPerMs);
  });
  // The progress line is the host's view of the sender, not board state: a
  // snapshot leaves it out (the bytes still to send are the host end's and
  // are saved with it).
  (*ev)->set_host_poll();
  (*ev)->arm_in(100 * kPsPerMs);
  keep_.push_back(ev);
}

// Saving the board (Ctrl-A w, --save-snapshot): a message, not an exit,
// when it cannot be saved now.
std::string Session::save_board(const std::string& path) {
  try {
    write_snapshot_file(
        take_snapshot(*board_, *ends_, {ends_->host0.received().size(), ends_->host1.received().size()}), path);
  } catch (const StateError& e) {
    return e.what();
  }
  return "";
}

// The LCD picture, on Ctrl-A p and at the end of the run.
bool Session::write_lcd() {
  try {
    write_png(o_.lcd_path, board_->panel.picture());
  } catch (const std::exception& e) {
    fprintf(stderr, "vboard: cannot write the LCD picture: %s\n", e.what());
    return false;
  }
  return true;
}

// The run, to its limit, the end of its script, a quit, a signal or a
// fault; then what it leaves behind.  Returns the exit status.
int Session::run() {
  TerminalSession& term = *term_;
  term.start();
#if VBOARD_DISPLAY
  if (window_) window_->start();
#endif
  Ps limit = o_.run_for >= 0 ? board_->now() + (Ps)(o_.run_for * kPsPerSec) : kNever;
  int rc = 0;
  RunResult r = RunResult::TimeUp;
  Script::Result sr;
  // --serial0 pty,wait / tcp:PORT,wait: the board stays at reset until
  // its far end has opened (a terminal program that flushes what came
  // before it opened would lose the banner otherwise).
  for (auto& ep : endpoints_) {
    if (!ep->waits()) continue;
    term.say(ep->name() + ": the board waits at reset until a far end opens " + ep->where());
    while (!ep->far_end_open() && !quit_) {
      if (term.poll_held() || g_stop_signal) {
        quit_ = true;
        break;
      }
      usleep(10000);
    }
    term.resync_pace();
  }
  if (quit_) {
    // Ended before the board ran.
  } else if (!o_.script_path.empty()) {
    sr = script_.run(bench_, *board_, *consoles_.front().host, limit);
  } else {
    for (;;) {
      r = gdb_ ? gdb_->run(limit, o_.wait_gdb) : bench_.run_until(limit);
      // The monitor's "stop": board time stands still, the terminal and
      // the monitor's end are still read, until "cont" (or quit).
      if (r != RunResult::Stopped || !stopped_ || quit_ || term.quit_requested() || g_stop_signal) break;
      hold();
      if (quit_ || term.quit_requested() || g_stop_signal) break;
      term.resync_pace();
    }
  }
  if (analyzer_) analyzer_->stop();
  if (!sr.ok) {
    term.flush_status();
    TerminalSession::restore();
    fflush(stdout);
    fprintf(stderr, "vboard: %s:%d: %s\nvboard: %s\n--- console transcript (%s) ---\n%s\n--- end of transcript ---\n",
            o_.script_path.c_str(), sr.failed->line, sr.failed->source.c_str(), sr.why.c_str(),
            consoles_.front().name.c_str(), consoles_.front().host->received().c_str());
    rc = 1;
  }
  if (r == RunResult::Fault) {
    term.say("the board stopped: " + bench_.stopped_board()->fault());
    rc = 3;
  }
  std::string unsent = usb_led_->unsent_report();
  if (!unsent.empty()) term.say(unsent);
  board_->report_alignment_count();
  if (peer_) peer_->report_alignment_count();
  term.flush_status();
  TerminalSession::restore();
  return write_outputs(rc);
}

// While the monitor has stopped the board: the terminal (its keys, Ctrl-A
// :) and the monitor's end are read every 10 ms of wall time.
void Session::hold() {
  TerminalSession& term = *term_;
  while (stopped_ && !quit_) {
    if (term.poll_held()) break;
    if (monitor_end_) monitor_end_->poll();
    if (analyzer_) analyzer_->flush();
#if VBOARD_WEB
    if (web_) web_->poll();
#endif
    usleep(10000);
  }
}

// Every 5 ms of board time: the logic analyzer's file follows the run, the
// monitor's end is read, the web pages are served.
void Session::host_tick() {
  if (analyzer_) analyzer_->flush();
  if (monitor_end_) monitor_end_->poll();
#if VBOARD_WEB
  if (web_) web_->poll();
#endif
  host_tick_->arm_in(5 * kPsPerMs);
}

std::string Session::restore_board(const std::string& path) {
  ConsoleMarks marks{};
  restore_snapshot(read_snapshot_file(path), *board_, *ends_, marks);
  return "";
}

std::string Session::set_trace(const std::string& category, bool on) {
  if (!tracer_) return "traces go to the run log: start vboard with --log FILE";
  std::string why;
  if (!tracer_->set(category, on, why)) return why;
  return "";
}

// The logic analyzer (--vcd, --probe) and the monitor console (Ctrl-A :,
// --monitor, gdb's "monitor" command).
void Session::attach_instruments() {
  Board& board = *board_;
  TerminalSession& term = *term_;
  // With --web the edges are also kept in memory, for the pages' trace
  // (without --vcd only there).
  if (!o_.vcd_path.empty() || (o_.web && !o_.probes.empty())) {
    try {
      analyzer_ = std::make_unique<LogicAnalyzer>(board, o_.probes, o_.vcd_path, (uint64_t)o_.vcd_limit_mb << 20,
                                                  o_.web);
    } catch (const std::exception& e) {
      fail(1, std::string("--vcd: ") + e.what());
    }
  }
  Monitor::Control c;
  if (!gdb_) {
    // Under gdb, gdb stops and continues the CPU.
    c.stopped = [this] { return stopped_; };
    c.set_stopped = [this, &board](bool s) {
      if (s && !stopped_) board.stop();
      stopped_ = s;
    };
  }
  c.quit = [this, &board] {
    quit_ = true;
    board.stop();
  };
  c.save_snapshot = [this](const std::string& path) {
    std::string err = save_board(path);
    if (!err.empty()) throw std::runtime_error(err);
  };
  if (!peer_)
    c.load_snapshot = [this](const std::string& path) { restore_board(path); };
  c.trace = [this](const std::string& cat, bool on) {
    std::string err = set_trace(cat, on);
    if (!err.empty()) throw std::runtime_error(err);
  };
  monitor_ = std::make_unique<Monitor>(bench_, board, c);
  term.on_monitor_line = [this](const std::string& line) { return monitor_->execute(line); };
  if (gdb_) gdb_->on_monitor = [this](const std::string& line) { return monitor_->execute(line); };
  if (o_.monitor) {
    try {
      monitor_end_ = std::make_unique<MonitorEnd>(o_.monitor_end);
    } catch (const std::exception& e) {
      fail(1, e.what());
    }
    // On stdio the monitor reads standard input; the console is elsewhere.
    if (!o_.monitor_end.tcp) term.read_stdin = false;
    monitor_end_->on_line = [this](const std::string& line) { return monitor_->execute(line); };
    monitor_end_->on_message = [&term](const std::string& m) { term.say(m); };
    term.say("monitor on " + monitor_end_->where());
  }
}

// The board in a browser (--web): the pages' run controls are the
// monitor's stop, cont and reset and the session's snapshots; the pages
// are served from the host tick, and from the hold loop while stopped.
void Session::attach_web() {
#if VBOARD_WEB
  TerminalSession& term = *term_;
  if (o_.web) {
    std::vector<WebEnd::BoardView> views{{"board 1", board_, {&ends_->host0, &ends_->host1}}};
    if (peer_) views.push_back({"board 2", peer_, {&peer_ends_->host0, &peer_ends_->host1}});
    WebEnd::Control c;
    auto monitor = [this](const std::string& cmd) {
      std::string r = monitor_->execute(cmd);
      if (r.rfind("error: ", 0) == 0) throw std::runtime_error(r.substr(7, r.find_last_not_of('\n') - 6));
    };
    c.paused = [this] { return stopped_; };
    if (!gdb_) c.set_paused = [monitor](bool s) { monitor(s ? "stop" : "cont"); };
    c.reset = [monitor] { monitor("reset"); };
    if (!peer_) {   // a snapshot covers one board
      c.save_snapshot = [this] {
        return take_snapshot(*board_, *ends_, {ends_->host0.received().size(), ends_->host1.received().size()})
            .file;
      };
      c.restore_snapshot = [this](const std::vector<uint8_t>& bytes) {
        ConsoleMarks marks{};
        Snapshot s;
        s.file = bytes;
        restore_snapshot(s, *board_, *ends_, marks);
      };
    }
    try {
      web_ = std::make_unique<WebEnd>(std::move(views), std::move(c), o_.web_addr, (uint16_t)o_.web_port,
                                      analyzer_.get());
    } catch (const std::exception& e) {
      fail(1, e.what());
    }
    web_->on_message = [&term](const std::string& m) { term.say(m); };
    if (o_.pace) term.pace_always();   // the pages watch the board at the wall clock's pace
    term.say("web: the board's page is at " + web_->url());
  }
#endif
  if (analyzer_ || monitor_end_
#if VBOARD_WEB
      || web_
#endif
  ) {
    host_tick_ = std::make_unique<Event>(board_->sched, "host instruments", [this] { host_tick(); });
    host_tick_->set_host_poll();
    host_tick_->arm_in(5 * kPsPerMs);
  }
}

int Session::write_outputs(int rc) {
  if (!o_.audio_path.empty()) {
    try {
      DacAudio dac = render_dac(board_->dac);
      for (auto& n : dac.notes) fprintf(stderr, "vboard: %s\n", n.c_str());
      if (dac.rate) write_pcm_wav(o_.audio_path, dac.rate, 2, dac.samples);
      else write_buzzer_wav(o_.audio_path, board_->buzzer.tones(), board_->buzzer.levels(), board_->now());
    } catch (const std::exception& e) {
      fprintf(stderr, "vboard: cannot write the audio file: %s\n", e.what());
      rc = 1;
    }
  }
  if (!o_.lcd_path.empty() && !write_lcd()) rc = 1;
  if (!o_.save_snapshot_path.empty()) {
    std::string err = save_board(o_.save_snapshot_path);
    if (!err.empty()) {
      fprintf(stderr, "vboard: --save-snapshot: %s\n", err.c_str());
      rc = 1;
    }
  }
  if (logf_) {
    // A log that could not be written (a full disk) is a failed run.
    bool bad = ferror(logf_) != 0;
    if (fclose(logf_) != 0) bad = true;
    logf_ = nullptr;
    board_->log.set_file(nullptr);
    if (peer_) peer_->log.set_file(nullptr);
    if (bad) {
      fprintf(stderr, "vboard: could not write the log file %s\n", o_.log_path.c_str());
      rc = 1;
    }
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  VboardOptions o;
  int rc = parse_vboard_options(argc, argv, o);
  if (rc >= 0) return rc;
  try {
    Session s(o);
    s.read_inputs();
    s.make_boards();
    s.connect_serial();
    s.open_terminal();
    s.attach_hosts();
    s.attach_instruments();
    s.attach_web();
    rc = s.run();
  } catch (const Exit& e) {
    return e.rc;
  }
  if (g_stop_signal) {   // the run ended in order; end as the signal asked
    signal(g_stop_signal, SIG_DFL);
    raise(g_stop_signal);
  }
  return rc;
}
