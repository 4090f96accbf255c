// vboard: runs a firmware image on the virtual board with UART0 on this
// terminal.  In a terminal the keyboard goes to UART0 raw; Ctrl-A is the
// escape key for the board's own controls (keys, reset, LEDs, quit).  With
// standard input not a terminal, its bytes go to UART0 at the line rate and
// the console goes to standard output, so scripts can drive the board.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/board/board.h"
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
    "  --exact-reference  count CPU cycles instruction by instruction (the slow\n"
    "                     reference accounting; the run is the same)\n"
    "  --help             this text\n"
    "\n"
    "In a terminal, Ctrl-A then:\n"
    "  0 1 2 3   press / release board key 0-3\n"
    "  r         reset the board (as the watchdog does; SDRAM is kept)\n"
    "  l         show the LEDs\n"
    "  x         quit\n"
    "  h         this help\n"
    "  Ctrl-A    send Ctrl-A to the board\n";

struct termios g_saved;
bool g_raw = false;
bool g_status = false;
int g_rows = 0;

void restore_terminal() {
  if (g_status) {
    printf("\x1b[r\x1b[%d;1H\x1b[K", g_rows);
    fflush(stdout);
    g_status = false;
  }
  if (g_raw) {
    tcsetattr(0, TCSANOW, &g_saved);
    g_raw = false;
  }
}

// With --audio, the first SIGINT/SIGTERM/SIGHUP ends the run normally so
// that the audio file is still written.
bool g_stop_on_signal = false;
volatile sig_atomic_t g_stop_signal = 0;

void on_signal(int sig) {
  if (g_stop_on_signal && !g_stop_signal) {
    g_stop_signal = sig;
    return;
  }
  restore_terminal();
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

std::string led_text(unsigned st) {
  std::string s;
  for (int n = 1; n <= 3; n++) {
    s += "LED" + std::to_string(n) + (st & (1u << (n - 1)) ? ":on " : ":off ");
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string image;
  bool bin = false, pace = true, quiet = false, reference = false;
  uint32_t bin_addr = 0, baud = 115200;
  double run_for = -1;
  std::string log_path, audio_path;
  std::vector<uint16_t> usb_leds;
  bool usb_trace = false;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    auto value = [&](const char* opt) -> std::string {
      if (i + 1 >= args.size()) usage_error(std::string(opt) + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--bin-at") {
      if (!parse_u32(value("--bin-at"), bin_addr)) usage_error("--bin-at takes an address, e.g. 0x0c000000");
      bin = true;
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
    } else if (a == "--exact-reference") {
      reference = true;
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
  if (reference) opts.accounting = BoardOptions::Accounting::Reference;
  Board board(opts);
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
    g_stop_on_signal = true;
  }
  try {
    if (bin) board.load_bin(image, bin_addr);
    else if (ElfImage::looks_like_elf(image)) board.load_elf(image);
    else if (access(image.c_str(), R_OK) != 0) throw std::runtime_error(image + ": " + strerror(errno));
    else throw std::runtime_error(image + ": not an ELF file (for a raw binary give --bin-at ADDR)");
  } catch (const std::exception& e) {
    fprintf(stderr, "vboard: %s\n", e.what());
    return 1;
  }

  bool tty_in = isatty(0), tty_out = isatty(1);
  if (!tty_in) pace = false;  // scripts run as fast as the host allows
  if (tty_in) {
    tcgetattr(0, &g_saved);
    struct termios raw = g_saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
    g_raw = true;
  }
  if (tty_out) {
    struct winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 3) {
      g_rows = ws.ws_row;
      printf("\x1b[1;%dr\x1b[%d;1H", g_rows - 1, g_rows - 1);
      g_status = true;
    }
  }
  atexit(restore_terminal);
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGHUP, on_signal);
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);

  auto status = [&](const std::string& msg) {
    if (g_status) {
      printf("\x1b" "7\x1b[%d;1H\x1b[7m %s \x1b[0m\x1b[K\x1b" "8", g_rows, msg.c_str());
      fflush(stdout);
    } else {
      fprintf(stderr, "vboard: %s\n", msg.c_str());
    }
  };
  auto say = [&](const std::string& msg) {
    if (tty_out) printf("\r\n[vboard] %s\r\n", msg.c_str());
    else fprintf(stderr, "vboard: %s\n", msg.c_str());
    fflush(stdout);
  };

  board.host0.on_byte = [&](uint8_t c) {
    fputc(c, stdout);
    fflush(stdout);
  };
  board.leds.on_change = [&](unsigned st) { status("t=" + fmt_time(board.now()) + "  " + led_text(st)); };

  // The virtual USB host: what it sees of the board's USB device, and the
  // LED packets to send once the device is configured.
  board.usbhost.on_event([&](UsbHost::Event e) {
    char b[80];
    switch (e) {
      case UsbHost::Event::Attached: say("USB: device connected"); break;
      case UsbHost::Event::Detached: say("USB: device disconnected"); break;
      case UsbHost::Event::Addressed:
        snprintf(b, sizeof b, "USB: device addressed (address %u)", board.usbhost.address());
        say(b);
        break;
      case UsbHost::Event::Configured:
        snprintf(b, sizeof b, "USB: device configured (configuration %u)", board.usbhost.configuration());
        say(b);
        break;
      case UsbHost::Event::EnumerationFailed: say("USB: enumeration failed"); break;
      case UsbHost::Event::Reset: break;
    }
  });
  if (usb_trace) board.usbhost.on_record([&](const UsbRecord& r) { say("USB: " + r.str()); });
  UsbLedSender usb_led(board.usbhost);
  usb_led.on_sent = [&](uint16_t w, const UsbResult& r) {
    char b[80];
    snprintf(b, sizeof b, "USB: LED packet 0x%04x %s%s", w, r.ok() ? "sent" : "not delivered: ",
             r.ok() ? "" : usb_status_name(r.status));
    say(b);
  };
  for (uint16_t w : usb_leds) usb_led.send(w);
  status("t=" + fmt_time(board.now()) + "  " + led_text(board.leds.state()) + "  (Ctrl-A h: help)");

  bool quit = false, eof = false, escape = false;
  auto start = std::chrono::steady_clock::now();
  const Ps poll_period = 2 * kPsPerMs;
  Event host_poll(board.sched, "host poll", [&] {
    if (g_stop_signal) board.stop();
    if (!eof) {
      char buf[256];
      ssize_t n = read(0, buf, sizeof buf);
      if (n == 0) eof = true;
      for (ssize_t i = 0; i < n; i++) {
        unsigned char c = buf[i];
        if (tty_in && escape) {
          escape = false;
          if (c >= '0' && c <= '3') {
            int k = c - '0';
            board.keys.toggle(k);
            status("t=" + fmt_time(board.now()) + "  key " + std::to_string(k) +
                   (board.keys.pressed(k) ? " pressed" : " released") + "  " + led_text(board.leds.state()));
          } else if (c == 'r') {
            say("board reset");
            board.reset();
          } else if (c == 'l') {
            say(led_text(board.leds.state()));
          } else if (c == 'x' || c == 'q') {
            quit = true;
            board.stop();
          } else if (c == 1) {
            board.host0.send(std::string(1, (char)1), false);
          } else {
            std::string h = kUsage;
            h = h.substr(h.find("In a terminal"));
            std::string o;
            for (char ch : h) { if (ch == '\n') o += "\r\n"; else o += ch; }
            printf("\r\n%s", o.c_str());
            fflush(stdout);
          }
          continue;
        }
        if (tty_in && c == 1) {
          escape = true;
          continue;
        }
        board.host0.send(std::string(1, (char)c), true);
      }
    }
    if (pace) {
      auto due = start + std::chrono::nanoseconds(board.now() / 1000);
      auto wall = std::chrono::steady_clock::now();
      if (due > wall) std::this_thread::sleep_until(due);
    } else if (tty_in || !eof) {
      // Nothing to wait for but the keyboard: yield now and then.
    }
    host_poll.arm_in(poll_period);
  });
  host_poll.arm_in(poll_period);

  Ps limit = run_for >= 0 ? (Ps)(run_for * kPsPerSec) : kNever;
  int rc = 0;
  RunResult r = board.run_until(limit);
  if (r == RunResult::Fault) {
    say("the CPU stopped: " + board.fault());
    rc = 3;
  }
  (void)quit;
  restore_terminal();
  if (!audio_path.empty()) {
    try {
      write_buzzer_wav(audio_path, board.buzzer.tones(), board.buzzer.levels(), board.now());
    } catch (const std::exception& e) {
      fprintf(stderr, "vboard: cannot write the audio file: %s\n", e.what());
      rc = 1;
    }
  }
  if (logf) fclose(logf);
  if (g_stop_signal) {
    signal(g_stop_signal, SIG_DFL);
    raise(g_stop_signal);
  }
  return rc;
}
