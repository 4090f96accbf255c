// vboard: runs a firmware image on the virtual board with UART0 on this
// terminal (sim/host/terminal.h), and optionally a second board cabled to
// the first.  This file only reads the options and assembles the bench,
// the boards and their far ends.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/bench.h"
#include "sim/board/board.h"
#include "sim/host/ends.h"
#include "sim/host/terminal.h"
#include "sim/host/usb_led.h"
#include "sim/host/wav.h"

using namespace vb;

namespace {

const char* kUsage =
    "usage: vboard IMAGE [options]\n"
    "Runs a firmware image (ELF, or a raw binary with --bin-at) on the virtual\n"
    "S3C44B0X board, with UART0 on this terminal.\n"
    "\n"
    "options:\n"
    "  --bin-at ADDR      IMAGE is a raw binary: place it at ADDR (e.g. 0x0c000000,\n"
    "                     or 0 for the boot flash) and enter it there\n"
    "  --board NAME       the board variant (its LED, key and buzzer wiring):\n"
    "@BOARDS@"
    "  --peer IMAGE       a second board running IMAGE (an ELF) beside the first,\n"
    "                     joined as --peer-link says; Ctrl-A c switches the\n"
    "                     terminal between the boards' consoles\n"
    "  --peer-link LINK   how the two boards are joined:\n"
    "                       cable: the second board's UART0 cabled null-modem to\n"
    "                       UART1 of the first (TxD/RxD and nRTS/nCTS crossed);\n"
    "                       its console is its UART1, and Ctrl-A m moves the\n"
    "                       cable (its UART0 to the terminal and back)\n"
    "                       irda: the IrDA transceivers on both boards' UART1\n"
    "                       facing each other; the second board's console is\n"
    "                       its UART0\n"
    "                     (default: cable)\n"
    "  --peer-board NAME  the second board's variant (default: default)\n"
    "  --run-for SECONDS  stop after this much board time and exit 0\n"
    "  --baud N           line rate of the terminal end of the UARTs (default 115200)\n"
    "  --log FILE         write the run log (model notes and warnings) to FILE\n"
    "  --audio FILE       when the run ends, write what the buzzer played to FILE\n"
    "                     (WAV, mono, 16-bit, 22050 Hz)\n"
    "  --quiet            do not echo model warnings on stderr\n"
    "  --usb-led WORD     once the board's USB device is configured, send an LED\n"
    "                     command packet with this LED word (0-0xffff; bits 1-3\n"
    "                     are LED1-LED3); repeatable, sent in order\n"
    "  --usb-trace        print every USB transaction of the virtual host\n"
    "  --no-pace          run as fast as possible (in a terminal, board time\n"
    "                     otherwise keeps pace with the wall clock)\n"
    "  --exit-on-eof      with standard input not a terminal: stop once all of it\n"
    "                     has been sent and the console has then been quiet for\n"
    "                     1 s of board time (without this and without\n"
    "                     --run-for, the board keeps running at the wall clock's\n"
    "                     pace after the end of input, until a signal ends it)\n"
    "  --help             this text\n"
    "\n"
    "In a terminal, Ctrl-A then:\n"
    "  0 1 2 3   press / release board key 0-3\n"
    "  r         reset the board (as the watchdog does; SDRAM is kept)\n"
    "  l         show the LEDs\n"
    "  c         switch the terminal to the next console (with --peer)\n"
    "  m         move the second board's cable (--peer-link cable): its UART0\n"
    "            from the first board's UART1 to the terminal, or back\n"
    "  x         quit\n"
    "  h         this help\n"
    "  Ctrl-A    send Ctrl-A to the board\n";

std::string usage_text() {
  std::string boards;
  for (auto& w : BoardWiring::all()) {
    std::string line = "                       " + w.name + ": " + w.about + "\n";
    boards += line;
  }
  std::string u = kUsage;
  u.replace(u.find("@BOARDS@"), 8, boards + "                     (default: default)\n");
  return u;
}

// With --audio, the first SIGINT/SIGTERM/SIGHUP ends the run normally so
// that the audio file is still written.
volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int sig) {
  if (!g_stop_signal) {
    g_stop_signal = sig;
    return;
  }
  TerminalSession::restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

[[noreturn]] void usage_error(const std::string& msg) {
  fprintf(stderr, "vboard: %s\n(see vboard --help)\n", msg.c_str());
  exit(2);
}

bool parse_u32(const std::string& s, uint32_t& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  if (errno || *end || v > 0xffffffffull) return false;
  out = (uint32_t)v;
  return true;
}

// Loads an image onto a board; false (after saying why) when it cannot.
bool load_image(Board& board, const std::string& image, bool bin, uint32_t bin_addr) {
  try {
    board.load(image, bin, bin_addr);
  } catch (const std::exception& e) {
    fprintf(stderr, "vboard: %s\n", e.what());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string image, peer_image, wiring = "default", peer_wiring = "default", peer_link = "cable";
  bool bin = false, pace = true, quiet = false;
  uint32_t bin_addr = 0, baud = 115200;
  double run_for = -1;
  std::string log_path, audio_path;
  std::vector<uint16_t> usb_leds;
  bool usb_trace = false, exit_on_eof = false;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    auto value = [&](const char* opt) -> std::string {
      if (i + 1 >= args.size()) usage_error(std::string(opt) + " needs a value");
      return args[++i];
    };
    auto board_name = [&](const char* opt) {
      std::string v = value(opt);
      if (!BoardWiring::find(v)) {
        std::string names;
        for (auto& w : BoardWiring::all()) names += (names.empty() ? "" : ", ") + w.name;
        usage_error(std::string(opt) + ": no board variant named \"" + v + "\" (there are: " + names + ")");
      }
      return v;
    };
    if (a == "--help" || a == "-h") {
      fputs(usage_text().c_str(), stdout);
      return 0;
    } else if (a == "--bin-at") {
      if (!parse_u32(value("--bin-at"), bin_addr)) usage_error("--bin-at takes an address, e.g. 0x0c000000");
      bin = true;
    } else if (a == "--board") {
      wiring = board_name("--board");
    } else if (a == "--peer") {
      peer_image = value("--peer");
    } else if (a == "--peer-link") {
      peer_link = value("--peer-link");
      if (peer_link != "cable" && peer_link != "irda")
        usage_error("--peer-link takes cable or irda, not \"" + peer_link + "\"");
    } else if (a == "--peer-board") {
      peer_wiring = board_name("--peer-board");
    } else if (a == "--run-for") {
      std::string v = value("--run-for");
      char* end = nullptr;
      run_for = strtod(v.c_str(), &end);
      if (v.empty() || *end || !(run_for >= 0) || run_for > 1e6) usage_error("--run-for takes a number of seconds");
    } else if (a == "--baud") {
      if (!parse_u32(value("--baud"), baud) || baud < 50 || baud > 4000000) usage_error("--baud takes a line rate from 50 to 4000000");
    } else if (a == "--log") {
      log_path = value("--log");
    } else if (a == "--audio") {
      audio_path = value("--audio");
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--usb-led") {
      uint32_t w;
      if (!parse_u32(value("--usb-led"), w) || w > 0xffff) usage_error("--usb-led takes an LED word from 0 to 0xffff");
      usb_leds.push_back((uint16_t)w);
    } else if (a == "--usb-trace") {
      usb_trace = true;
    } else if (a == "--no-pace") {
      pace = false;
    } else if (a == "--exit-on-eof") {
      exit_on_eof = true;
    } else if (!a.empty() && a[0] == '-') {
      usage_error("unknown option " + a);
    } else if (image.empty()) {
      image = a;
    } else {
      usage_error("more than one image given (" + image + ", " + a + ")");
    }
  }
  if (image.empty()) usage_error("no image given");

  BoardOptions opts;
  opts.host_baud = baud;
  opts.echo_warnings = !quiet;
  opts.wiring = wiring;
  Bench bench;
  Board& board = bench.add(opts);
  BoardEnds ends(board, baud);
  // Nothing here reads the bus write log; an image that polls a device
  // with a command write (the USB controller) would grow it without end.
  board.bus.set_write_logging(false);
  FILE* logf = nullptr;
  if (!log_path.empty()) {
    logf = fopen(log_path.c_str(), "w");
    if (!logf) {
      fprintf(stderr, "vboard: cannot write the log file %s: %s\n", log_path.c_str(), strerror(errno));
      return 1;
    }
    board.log.set_file(logf);
  }
  if (!audio_path.empty()) {
    // Find out now, not after the run, that the file cannot be written.
    FILE* f = fopen(audio_path.c_str(), "wb");
    if (!f) {
      fprintf(stderr, "vboard: cannot write the audio file %s: %s\n", audio_path.c_str(), strerror(errno));
      return 1;
    }
    fclose(f);
  }
  if (!load_image(board, image, bin, bin_addr)) return 1;

  // A second board: cabled UART1 (here) to UART0 (there), its console its
  // UART1 (and its UART0 once the cable is moved to the terminal); or the
  // two UART1s over IrDA, its console its UART0.
  std::unique_ptr<BoardEnds> peer_ends;
  Board* peer = nullptr;
  std::vector<Console> consoles = {{"board 1 UART0", &board, &ends.host0}};
  if (!peer_image.empty()) {
    BoardOptions po = opts;
    po.wiring = peer_wiring;
    peer = &bench.add(po);
    peer->bus.set_write_logging(false);
    if (logf) peer->log.set_file(logf);
    peer_ends = std::make_unique<BoardEnds>(*peer, baud);
    if (!load_image(*peer, peer_image, false, 0)) return 1;
    if (peer_link == "irda") {
      bench.link_irda(board, *peer);
      consoles.push_back({"board 2 UART0", peer, &peer_ends->host0});
    } else {
      bench.cable(board, 1, *peer, 0);
      consoles.push_back({"board 2 UART1", peer, &peer_ends->host1});
      consoles.push_back({"board 2 UART0", peer, &peer_ends->host0});
    }
  }

  TerminalSession term(consoles, pace, usage_text());
  if (!audio_path.empty())
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, on_stop_signal);
  term.should_stop = [] { return g_stop_signal != 0; };
  term.exit_on_eof = exit_on_eof;
  if (peer && peer_link == "cable") {
    // The person moves the second board's UART0 cable: to the terminal
    // (the first board's UART1 then goes to its own terminal end), or back
    // to the first board's UART1.
    bool cabled = true;
    term.move_cable = [&, cabled]() mutable -> std::string {
      cabled = !cabled;
      if (cabled) {
        bench.cable(board, 1, *peer, 0);
        return "board 2 UART1";
      }
      SerialPort::connect(peer->chip.uart0.port(), peer_ends->host0.port());
      SerialPort::connect(board.chip.uart1.port(), ends.host1.port());
      return "board 2 UART0";
    };
  }
  term.pace_after_eof = run_for < 0;

  // The virtual USB host: what it sees of the board's USB device, and the
  // LED packets to send once the device is configured.
  ends.usb.on_event([&](UsbHost::Event e) {
    char b[80];
    switch (e) {
      case UsbHost::Event::Attached: term.say("USB: device connected"); break;
      case UsbHost::Event::Detached: term.say("USB: device disconnected"); break;
      case UsbHost::Event::Addressed:
        snprintf(b, sizeof b, "USB: device addressed (address %u)", ends.usb.address());
        term.say(b);
        break;
      case UsbHost::Event::Configured:
        snprintf(b, sizeof b, "USB: device configured (configuration %u)", ends.usb.configuration());
        term.say(b);
        break;
      case UsbHost::Event::EnumerationFailed: term.say("USB: enumeration failed"); break;
      case UsbHost::Event::Reset: break;
    }
  });
  if (usb_trace) ends.usb.on_record([&](const UsbRecord& r) { term.say("USB: " + r.str()); });
  UsbLedSender usb_led(ends.usb);
  usb_led.on_sent = [&](uint16_t w, const UsbResult& r) {
    char b[80];
    snprintf(b, sizeof b, "USB: LED packet 0x%04x %s%s", w, r.ok() ? "sent" : "not delivered: ",
             r.ok() ? "" : usb_status_name(r.status));
    term.say(b);
  };
  for (uint16_t w : usb_leds) usb_led.send(w);
  term.start();

  Ps limit = run_for >= 0 ? (Ps)(run_for * kPsPerSec) : kNever;
  int rc = 0;
  RunResult r = bench.run_until(limit);
  if (r == RunResult::Fault) {
    term.say("the board stopped: " + bench.stopped_board()->fault());
    rc = 3;
  }
  term.flush_status();
  TerminalSession::restore();
  if (!audio_path.empty()) {
    try {
      write_buzzer_wav(audio_path, board.buzzer.tones(), board.buzzer.levels(), board.now());
    } catch (const std::exception& e) {
      fprintf(stderr, "vboard: cannot write the audio file: %s\n", e.what());
      rc = 1;
    }
  }
  if (logf) {
    // A log that could not be written (a full disk) is a failed run.
    bool bad = ferror(logf) != 0;
    if (fclose(logf) != 0) bad = true;
    if (bad) {
      fprintf(stderr, "vboard: could not write the log file %s\n", log_path.c_str());
      rc = 1;
    }
  }
  if (g_stop_signal) {
    signal(g_stop_signal, SIG_DFL);
    raise(g_stop_signal);
  }
  return rc;
}
