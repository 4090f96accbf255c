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
#include "sim/core/number.h"
#include "sim/board/board.h"
#include "sim/core/file.h"
#include "sim/core/state.h"
#include "sim/host/snapshot.h"
#include "sim/host/dnw.h"
#include "sim/host/ends.h"
#if VBOARD_DISPLAY
#include "sim/host/display.h"
#endif
#include "sim/host/png.h"
#include "sim/host/gdb_stub.h"
#include "sim/host/script.h"
#include "sim/host/serial_endpoint.h"
#include "sim/host/trace.h"
#include "sim/core/file.h"
#include "sim/host/terminal.h"
#include "sim/host/usb_led.h"
#include "sim/host/usbip.h"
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
    "                     An ELF image that names its board (a note \"board\") gets\n"
    "                     that variant unless --board is given.\n"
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
    "  --peer-board NAME  the second board's variant (default: as for --board)\n"
    "  --no-eeprom        leave the AT24C01 EEPROM off the IIC bus (nothing answers\n"
    "                     its address 0xa0)\n"
    "  --run-for SECONDS  stop after this much board time and exit 0\n"
    "  --baud N           line rate of the terminal end of the UARTs (default 115200)\n"
    "  --log FILE         write the run log (model notes and warnings) to FILE\n"
    "  --trace LIST       also log these (comma-separated; needs --log): writes\n"
    "                     (every register write), writes:BLOCK (one block's:\n"
    "                     intc, uart0, timers, ports, PDIUSBD12, ...), irq,\n"
    "                     exceptions, leds, buzzer, usb, all; one line each,\n"
    "                     \"[SECONDS s] CATEGORY: TEXT\"\n"
    "  --audio FILE       when the run ends, write what the board played to FILE:\n"
    "                     what the DAC played (WAV, stereo, 16-bit, at its sample\n"
    "                     rate, e.g. 44141 Hz for the monitor's player) or, if the\n"
    "                     DAC played nothing, the buzzer (WAV, mono, 16-bit,\n"
    "                     22050 Hz)\n"
    "  --lcd FILE.png     when the run ends (and on Ctrl-A p), write what the LCD\n"
    "                     panel shows to FILE.png (320 x 240, RGB)\n"
    "  --lcd-order ORDER  byte order of the LCD controller's 8-bit pixels in a\n"
    "                     word, which the chip's data sheet leaves open:\n"
    "                     address (default: with BSWP 0 the pixel at the lower\n"
    "                     byte address first) or msb-first (with BSWP 0 each\n"
    "                     word's most significant byte first)\n"
    "  --display          a window with the LCD panel live (twice its size), the\n"
    "                     LEDs, and the keys as buttons: click one, or hold the\n"
    "                     digit 0-3 in the window; the console stays here.\n"
    "                     Board time keeps pace with the wall clock (unless\n"
    "                     --no-pace); closing the window ends the run\n"
    "  --send FILE        send FILE to the console UART as a DNW download frame\n"
    "                     (as tools/dnwsend frames it) once everything piped on\n"
    "                     standard input has been sent; in a terminal, Ctrl-A s\n"
    "                     offers FILE.  Choose the monitor's download entry first,\n"
    "                     e.g. printf 0 | vboard sound.elf --send song.wav\n"
    "  --quiet            do not echo model warnings on stderr\n"
    "  --usb-led WORD     once the board's USB device is configured, send an LED\n"
    "                     command packet with this LED word (0-0xffff, decimal\n"
    "                     or 0x hex; bits 1-3 are LED1-LED3); repeatable, sent\n"
    "                     in order\n"
    "  --usb-chip LIST    how the PDIUSBD12 settles the points its data sheet\n"
    "                     leaves open: a comma-separated list, applied from\n"
    "                     \"likely\" (the default) left to right, of likely, strict\n"
    "                     (each point read the way that asks most of the\n"
    "                     firmware), reraise / no-reraise (Clear Buffer flags\n"
    "                     the second full buffer of endpoint 2 OUT again),\n"
    "                     address-after-status / address-at-once,\n"
    "                     enabled-after-reset / disabled-after-reset,\n"
    "                     setup-overwrites / setup-refused (a SETUP while the\n"
    "                     control OUT buffer is still full)\n"
    "  --usb-trace        print every USB transaction of the virtual host\n"
    "  --usbip [ADDR:PORT] export the board's USB device over USB/IP on a loopback\n"
    "                     address (default 127.0.0.1:3240; port 0: any free port)\n"
    "                     once the virtual host has configured it; while a client\n"
    "                     has it imported, board time keeps pace with the wall\n"
    "                     clock (not with --usb-led)\n"
    "  --serial0 END      where UART0's far end goes: stdio (this terminal or the\n"
    "                     pipe, the default), pty (a pseudo-terminal: its path is\n"
    "                     printed, for picocom or minicom), tcp:PORT (a TCP port\n"
    "                     on 127.0.0.1, one client at a time; 0: any free port,\n"
    "                     printed) or none (no cable)\n"
    "  --serial1 END      the same for UART1 (default: a far end that only\n"
    "                     listens; not with --peer, whose cable takes UART1)\n"
    "  --pace             board time keeps pace with the wall clock also with\n"
    "                     standard input not a terminal (it does in a terminal\n"
    "                     and with a pty or tcp end)\n"
    "  --no-pace          run as fast as possible (in a terminal, board time\n"
    "                     otherwise keeps pace with the wall clock)\n"
    "  --exit-on-eof      with standard input not a terminal: stop once all of it\n"
    "                     has been sent and the console has then been quiet for\n"
    "                     1 s of board time (without this and without\n"
    "                     --run-for, the board keeps running at the wall clock's\n"
    "                     pace after the end of input, until a signal ends it)\n"
    "  --script FILE      run a scripted session on the console (expect, send,\n"
    "                     press, release, wait, expect-leds, reset; see README):\n"
    "                     exit status 0 when every expectation is met, 1 with\n"
    "                     the failed line and the console transcript otherwise\n"
    "  --gdb PORT         a gdb remote stub on 127.0.0.1:PORT (0: any free port,\n"
    "                     printed): gdb-multiarch IMAGE -ex 'target remote :PORT'\n"
    "  --wait-gdb         with --gdb: hold the CPU before its first instruction\n"
    "                     until gdb attaches\n"
    "  --exact-reference  count CPU cycles instruction by instruction (the slow\n"
    "                     reference accounting; the run is the same)\n"
    "  --unmapped stop|abort  an access outside the memory map stops the run\n"
    "                     (default) or, while rSYSCFG's DA bit is 0, raises a\n"
    "                     data or prefetch abort; reported either way\n"
    "  --save-snapshot FILE  when the run ends (--run-for, the end of a script,\n"
    "                     Ctrl-A x, a signal), save the whole board (CPU,\n"
    "                     memories, every model, pending events, the UART far\n"
    "                     ends, the USB host) to FILE\n"
    "  --snapshot FILE    the file Ctrl-A w saves the board to, at any time\n"
    "  --restore FILE     start from a saved board instead of booting: IMAGE must\n"
    "                     be the image the snapshot was taken with, and the board\n"
    "                     variant, --no-eeprom and --baud as then; --run-for counts\n"
    "                     from the restored board time.  Not with --peer (one\n"
    "                     board's snapshots only); refused while a USB transfer\n"
    "                     is on the bus\n"
    "  --check-alignment  report every unaligned word or halfword access of the\n"
    "                     CPU (LDR/STR/LDRH/STRH/LDRSH, LDM/STM/SWP off a word\n"
    "                     boundary): each instruction and kind once, with its PC,\n"
    "                     address, width and direction, on stderr and in the run\n"
    "                     log, and their count at the end; the CPU then counts on\n"
    "                     the reference accounting (same run, several times slower)\n"
    "  --unaligned MODE   how unaligned accesses are made: host (the default: as\n"
    "                     the Unicorn core makes them, which is not the ARM7TDMI's\n"
    "                     way) or arm7 (as the ARM7TDMI: LDR rotates the aligned\n"
    "                     word, STR, LDM and STM ignore address bits 1:0; implies\n"
    "                     --check-alignment)\n"
    "  --odd-halfword HOW with --unaligned arm7, LDRH/LDRSH at an odd address (left\n"
    "                     open by the ARM7TDMI data sheet): rotate (the default:\n"
    "                     the aligned halfword rotated right by 8, LDRSH the byte\n"
    "                     sign-extended) or aligned (the aligned halfword)\n"
    "  --help             this text\n"
    "\n"
    "In a terminal, Ctrl-A then:\n"
    "  0 1 2 3   press / release board key 0-3\n"
    "  r         reset the board (as the watchdog does; SDRAM is kept)\n"
    "  s         send a file as a DNW download frame (asks for its path)\n"
    "  l         show the LEDs\n"
    "  c         switch the terminal to the next console (with --peer)\n"
    "  m         move the second board's cable (--peer-link cable): its UART0\n"
    "            from the first board's UART1 to the terminal, or back\n"
    "  p         write the LCD picture now (with --lcd)\n"
    "  w         save a snapshot of the board (with --snapshot FILE)\n"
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

// With --audio, --lcd or --save-snapshot, the first SIGINT/SIGTERM/SIGHUP ends the run normally so
// that the audio file and the LCD picture are still written.
volatile sig_atomic_t g_stop_signal = 0;
// Progress events of downloads under way, kept for the run.
std::vector<std::shared_ptr<std::unique_ptr<Event>>> g_keep;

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

// "ADDR:PORT", as --usbip takes it.
bool is_host_port(const std::string& s) {
  size_t c = s.rfind(':');
  if (c == std::string::npos || c + 1 >= s.size() || s.find('/') != std::string::npos) return false;
  return s.find_first_not_of("0123456789", c + 1) == std::string::npos;
}

bool parse_u32(const std::string& s, uint32_t& out) {
  uint64_t v;
  if (!parse_number(s, 0xffffffffu, v)) return false;
  out = (uint32_t)v;
  return true;
}

// An image file, read once (it may be a pipe); false after saying why.
bool read_image(const std::string& image, bool bin, std::vector<uint8_t>& bytes) {
  try {
    bytes = read_file(image, bin ? Board::kSdramSize : ElfImage::kMaxFile);
  } catch (const std::exception& e) {
    fprintf(stderr, "vboard: %s\n", e.what());
    return false;
  }
  return true;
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
  if (!BoardWiring::find(v)) {
    fprintf(stderr, "vboard: %s is built for a board \"%s\" that the virtual board does not have "
            "(give --board to run it on another)\n", image.c_str(), v.c_str());
    exit(1);
  }
  return v;
}

// Sends a download frame on a console's UART, showing its progress (in
// board time) on the status line.
void send_download(TerminalSession& term, UartHost& host, Board& board, std::vector<uint8_t> fr,
                   const std::string& what) {
  std::string bytes(fr.begin(), fr.end());
  host.send(bytes, true);
  term.say("sending " + what + " as a download frame (" + dnw::grouped(fr.size()) + " bytes)");
  auto total = std::make_shared<uint64_t>(fr.size());
  auto t0 = std::make_shared<Ps>(board.now());
  auto ev = std::make_shared<std::unique_ptr<Event>>();
  std::weak_ptr<std::unique_ptr<Event>> self = ev;   // owned by g_keep, not by itself
  *ev = std::make_unique<Event>(board.sched, "download progress", [&term, &host, &board, total, t0, self] {
    uint64_t sent = *total - std::min<uint64_t>(*total, host.queued());
    double s = (double)(board.now() - *t0) / kPsPerSec;
    term.status("download " + dnw::progress_bar(sent, *total, s, 20));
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
  g_keep.push_back(ev);
}

// Loads an image onto a board; false (after saying why) when it cannot.
bool load_image(Board& board, const std::string& image, const std::vector<uint8_t>& bytes, bool bin,
                uint32_t bin_addr) {
  try {
    board.load_bytes(bytes, image, bin, bin_addr);
  } catch (const std::exception& e) {
    fprintf(stderr, "vboard: %s\n", e.what());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string image, peer_image, wiring, peer_wiring, send_path, peer_link = "cable";
  bool bin = false, pace = true, quiet = false, eeprom = true, reference = false, abort_unmapped = false;
  bool check_alignment = false, odd_given = false;
  Cpu::Unaligned unaligned = Cpu::Unaligned::Host;
  Cpu::OddHalfword odd_halfword = Cpu::OddHalfword::Rotate;
  uint32_t bin_addr = 0, baud = 115200;
  double run_for = -1;
  std::string log_path, audio_path, lcd_path;
  LcdController::PixelOrder lcd_order = LcdController::PixelOrder::ByteAddress;
  std::vector<uint16_t> usb_leds;
  bool usb_trace = false, exit_on_eof = false, display = false;
  int gdb_port = -1;
  SerialSpec serial[2];
  bool serial_given[2] = {false, false};
  bool force_pace = false;
  std::string script_path;
  std::string save_snapshot_path, snapshot_path, restore_path;
  TraceSpec trace;
  bool wait_gdb = false;
  Pdiusbd12::Variant usb_chip;
  bool usbip = false;
  std::string usbip_addr = "127.0.0.1";
  uint32_t usbip_port = UsbIpServer::kDefaultPort;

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
    } else if (a == "--no-eeprom") {
      eeprom = false;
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
    } else if (a == "--lcd") {
      lcd_path = value("--lcd");
    } else if (a == "--lcd-order") {
      std::string v = value("--lcd-order");
      if (v == "address") lcd_order = LcdController::PixelOrder::ByteAddress;
      else if (v == "msb-first") lcd_order = LcdController::PixelOrder::WordMsbFirst;
      else usage_error("--lcd-order takes address or msb-first, not \"" + v + "\"");
    } else if (a == "--display") {
#if VBOARD_DISPLAY
      display = true;
#else
      usage_error("--display: this vboard was built without SDL2 (libsdl2-dev), so it has no window");
#endif
    } else if (a == "--send") {
      send_path = value("--send");
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--usb-led") {
      uint16_t w;
      if (!parse_led_word(value("--usb-led"), w)) usage_error("--usb-led takes an LED word from 0 to 0xffff");
      usb_leds.push_back(w);
    } else if (a == "--usb-chip") {
      if (!Pdiusbd12::Variant::parse(value("--usb-chip"), usb_chip))
        usage_error("--usb-chip takes a list of chip readings (see --help)");
    } else if (a == "--usbip" || a.rfind("--usbip=", 0) == 0) {
      usbip = true;
      std::string v;
      if (a.size() > 7) v = a.substr(8);
      else if (i + 1 < args.size() && is_host_port(args[i + 1])) v = args[++i];
      if (a.size() > 7 || !v.empty()) {
        size_t c = v.rfind(':');
        if (!is_host_port(v) || c == 0 || !parse_u32(v.substr(c + 1), usbip_port) || usbip_port > 65535)
          usage_error("--usbip takes ADDR:PORT, e.g. 127.0.0.1:3240");
        usbip_addr = v.substr(0, c);
      }
    } else if (a == "--usb-trace") {
      usb_trace = true;
    } else if (a == "--serial0" || a == "--serial1") {
      int n = a == "--serial1";
      if (!SerialSpec::parse(value(a.c_str()), serial[n]))
        usage_error(a + " takes stdio, pty, tcp:PORT or none");
      serial_given[n] = true;
    } else if (a == "--trace") {
      std::string why;
      if (!TraceSpec::parse(value("--trace"), trace, why)) usage_error("--trace: " + why);
    } else if (a == "--save-snapshot") {
      save_snapshot_path = value("--save-snapshot");
    } else if (a == "--snapshot") {
      snapshot_path = value("--snapshot");
    } else if (a == "--restore") {
      restore_path = value("--restore");
    } else if (a == "--script") {
      script_path = value("--script");
    } else if (a == "--pace") {
      force_pace = true;
    } else if (a == "--no-pace") {
      pace = false;
    } else if (a == "--gdb") {
      uint32_t p;
      if (!parse_u32(value("--gdb"), p) || p > 65535) usage_error("--gdb takes a TCP port from 0 to 65535");
      gdb_port = (int)p;
    } else if (a == "--wait-gdb") {
      wait_gdb = true;
    } else if (a == "--exit-on-eof") {
      exit_on_eof = true;
    } else if (a == "--exact-reference") {
      reference = true;
    } else if (a == "--unmapped") {
      std::string v = value("--unmapped");
      if (v != "stop" && v != "abort") usage_error("--unmapped takes stop or abort, not \"" + v + "\"");
      abort_unmapped = v == "abort";
    } else if (a == "--check-alignment") {
      check_alignment = true;
    } else if (a == "--unaligned") {
      std::string v = value("--unaligned");
      if (v == "host") unaligned = Cpu::Unaligned::Host;
      else if (v == "arm7") unaligned = Cpu::Unaligned::Arm7;
      else usage_error("--unaligned takes host or arm7, not \"" + v + "\"");
    } else if (a == "--odd-halfword") {
      std::string v = value("--odd-halfword");
      if (v == "rotate") odd_halfword = Cpu::OddHalfword::Rotate;
      else if (v == "aligned") odd_halfword = Cpu::OddHalfword::Aligned;
      else usage_error("--odd-halfword takes rotate or aligned, not \"" + v + "\"");
      odd_given = true;
    } else if (!a.empty() && a[0] == '-') {
      usage_error("unknown option " + a);
    } else if (image.empty()) {
      image = a;
    } else {
      usage_error("more than one image given (" + image + ", " + a + ")");
    }
  }
  if (image.empty()) usage_error("no image given");
  if (usbip && !usb_leds.empty())
    usage_error("--usb-led and --usbip both drive the board's USB device: give one of them");
  if (wait_gdb && gdb_port < 0) usage_error("--wait-gdb needs --gdb PORT");
  if (odd_given && unaligned != Cpu::Unaligned::Arm7) usage_error("--odd-halfword needs --unaligned arm7");
  if (serial_given[1] && !peer_image.empty()) usage_error("--serial1 and --peer: the peer's cable takes UART1");
  if (serial_given[1] && serial[0].kind == SerialSpec::Stdio && serial[1].kind == SerialSpec::Stdio)
    usage_error("only one UART can be on stdio (UART0 is, unless --serial0 says otherwise)");
  if (trace.any() && log_path.empty()) usage_error("--trace needs --log FILE (the traces go to the run log)");
  if (force_pace && !pace) usage_error("--pace and --no-pace contradict each other");
  if (!script_path.empty() && gdb_port >= 0) usage_error("--script and --gdb: a script runs without a debugger");
  if (!peer_image.empty() && (!save_snapshot_path.empty() || !snapshot_path.empty() || !restore_path.empty()))
    usage_error("snapshots cover one board: not with --peer");
  if (!script_path.empty() && exit_on_eof) usage_error("--script and --exit-on-eof: a script ends at its last line");
  if (!script_path.empty() && serial[0].kind != SerialSpec::Stdio && !(serial_given[1] && serial[1].kind == SerialSpec::Stdio))
    usage_error("--script drives the console on stdio, and no UART is on it");
  // The board an ELF image is built for, unless told otherwise.
  std::vector<uint8_t> image_bytes, peer_bytes;
  if (!read_image(image, bin, image_bytes)) return 1;
  if (!peer_image.empty() && !read_image(peer_image, false, peer_bytes)) return 1;
  if (wiring.empty()) wiring = bin ? "default" : image_board(image, image_bytes);
  if (peer_wiring.empty()) peer_wiring = peer_image.empty() ? "default" : image_board(peer_image, peer_bytes);
  // A file to send is checked before the run, not when it is due.
  std::vector<uint8_t> send_frame;
  if (!send_path.empty()) {
    try {
      send_frame = dnw::frame(dnw::read_download(send_path));
    } catch (const std::exception& e) {
      fprintf(stderr, "vboard: --send: %s\n", e.what());
      return 1;
    }
  }

  BoardOptions opts;
  opts.host_baud = baud;
  opts.echo_warnings = !quiet;
  if (reference) opts.accounting = BoardOptions::Accounting::Reference;
  if (abort_unmapped) opts.unmapped = BoardOptions::Unmapped::Abort;
  opts.check_alignment = check_alignment;
  opts.unaligned = unaligned;
  opts.odd_halfword = odd_halfword;
  opts.wiring = wiring;
  opts.lcd_pixel_order = lcd_order;
  opts.eeprom = eeprom;
  Bench bench;
  Board& board = bench.add(opts);
  BoardEnds ends(board, baud);
  board.usb.set_variant(usb_chip);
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
  if (!lcd_path.empty()) {
    FILE* f = fopen(lcd_path.c_str(), "wb");
    if (!f) {
      fprintf(stderr, "vboard: cannot write the LCD picture %s: %s\n", lcd_path.c_str(), strerror(errno));
      return 1;
    }
    fclose(f);
  }
  if (!load_image(board, image, image_bytes, bin, bin_addr)) return 1;
  // A saved board instead of the boot: checked whole before it replaces
  // the one just loaded.
  if (!restore_path.empty()) {
    try {
      ConsoleMarks marks{};
      restore_snapshot(read_snapshot_file(restore_path), board, ends, marks);
    } catch (const StateError& e) {
      std::string m = e.what();
      if (m.rfind(restore_path, 0) != 0) m = restore_path + ": " + m;
      fprintf(stderr, "vboard: --restore: %s\n", m.c_str());
      return 1;
    }
  }
  // Saving the board (Ctrl-A w, --save-snapshot): a message, not an exit,
  // when it cannot be saved now.
  auto save_board = [&](const std::string& path) -> std::string {
    try {
      write_snapshot_file(take_snapshot(board, ends, {ends.host0.received().size(), ends.host1.received().size()}),
                          path);
    } catch (const StateError& e) {
      return e.what();
    }
    return "";
  };
  // A script is read whole and checked before the board runs.
  Script script;
  if (!script_path.empty()) {
    try {
      std::vector<uint8_t> text = read_file(script_path, 1 << 20);
      script = Script::parse(std::string(text.begin(), text.end()), script_path, board.keys.count(),
                             board.leds.count());
    } catch (const std::exception& e) {
      fprintf(stderr, "vboard: %s\n", e.what());
      return 2;
    }
  }

  // A second board: cabled UART1 (here) to UART0 (there), its console its
  // UART1 (and its UART0 once the cable is moved to the terminal); or the
  // two UART1s over IrDA, its console its UART0.
  std::unique_ptr<BoardEnds> peer_ends;
  // The terminal's console: the UART on stdio (UART0 unless moved).
  std::vector<Console> consoles;
  if (serial[0].kind == SerialSpec::Stdio) consoles.push_back({"board 1 UART0", &board, &ends.host0});
  else if (serial_given[1] && serial[1].kind == SerialSpec::Stdio) consoles.push_back({"board 1 UART1", &board, &ends.host1});
  else consoles.push_back({"board 1 (no UART on this terminal)", &board, nullptr});
  // The other ends: pseudo-terminals, TCP ports, or no cable.
  std::vector<std::unique_ptr<SerialEndpoint>> endpoints;
  bool attachable = false;
  for (int n = 0; n < 2; n++) {
    if (!serial_given[n] && n == 1) continue;
    std::string uart = "UART" + std::to_string(n);
    if (serial[n].kind == SerialSpec::None) {
      board.chip.uart(n).port().disconnect();
    } else if (serial[n].kind == SerialSpec::Pty || serial[n].kind == SerialSpec::Tcp) {
      try {
        endpoints.push_back(std::make_unique<SerialEndpoint>(board, ends.host(n), serial[n], uart));
      } catch (const std::exception& e) {
        fprintf(stderr, "vboard: %s\n", e.what());
        return 1;
      }
      attachable = true;
    }
  }
  Board* peer = nullptr;
  if (!peer_image.empty()) {
    BoardOptions po = opts;
    po.wiring = peer_wiring;
    peer = &bench.add(po);
    peer->bus.set_write_logging(false);
    peer->usb.set_variant(usb_chip);
    if (logf) peer->log.set_file(logf);
    peer_ends = std::make_unique<BoardEnds>(*peer, baud);
    if (!load_image(*peer, peer_image, peer_bytes, false, 0)) return 1;
    if (peer_link == "irda") {
      bench.link_irda(board, *peer);
      consoles.push_back({"board 2 UART0", peer, &peer_ends->host0});
    } else {
      bench.cable(board, 1, *peer, 0);
      consoles.push_back({"board 2 UART1", peer, &peer_ends->host1});
      consoles.push_back({"board 2 UART0", peer, &peer_ends->host0});
    }
  }

  std::unique_ptr<RunTrace> tracer;
  if (trace.any()) {
    try {
      tracer = std::make_unique<RunTrace>(board, &ends.usb, trace);
    } catch (const std::exception& e) {
      fprintf(stderr, "vboard: --trace: %s\n", e.what());
      return 2;
    }
  }
  TerminalSession term(consoles, pace, usage_text());
  if (pace && (force_pace || attachable)) term.pace_always();
  for (auto& ep : endpoints) {
    ep->on_message = [&](const std::string& m) { term.say(m); };
    term.say(ep->name() + " on " + ep->where());
  }
  if (!audio_path.empty() || !lcd_path.empty() || !save_snapshot_path.empty())
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, on_stop_signal);
  // The LCD picture, on Ctrl-A p and at the end of the run.
  auto write_lcd = [&]() -> bool {
    try {
      write_png(lcd_path, board.panel.picture());
    } catch (const std::exception& e) {
      fprintf(stderr, "vboard: cannot write the LCD picture: %s\n", e.what());
      return false;
    }
    return true;
  };
  if (!lcd_path.empty())
    term.add_command('p', [&] {
      if (write_lcd()) term.say("LCD picture written to " + lcd_path + " (t=" + fmt_time(board.now()) + ")");
    });
  if (!snapshot_path.empty())
    term.add_command('w', [&] {
      std::string err = save_board(snapshot_path);
      term.say(err.empty() ? "snapshot saved to " + snapshot_path + " (t=" + fmt_time(board.now()) + ")"
                           : "no snapshot: " + err);
    });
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
  term.pace_after_eof = run_for < 0 && script_path.empty();
  term.read_stdin = script_path.empty();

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
#if VBOARD_DISPLAY
  std::unique_ptr<DisplayWindow> window;
  if (display) {
    try {
      window = std::make_unique<DisplayWindow>(board, pace);
    } catch (const std::exception& e) {
      TerminalSession::restore();
      fprintf(stderr, "vboard: --display: %s\n", e.what());
      return 1;
    }
    window->on_close = [&] { board.stop(); };
    window->on_key = [&](int k, bool down) {
      term.status("t=" + fmt_time(board.now()) + "  key " + std::to_string(k) + (down ? " pressed" : " released") +
                  "  " + term.led_text(board));
      term.flush_status();
    };
  }
#else
  (void)display;
#endif
  // USB/IP: the device the virtual host has enumerated, exported to
  // clients on this machine.
  std::unique_ptr<UsbIpServer> usbip_server;
  if (usbip) {
    usbip_server = std::make_unique<UsbIpServer>(board.sched, board.log, ends.usb);
    try {
      usbip_server->listen(usbip_addr, (uint16_t)usbip_port);
    } catch (const std::exception& e) {
      TerminalSession::restore();
      fprintf(stderr, "vboard: %s\n", e.what());
      return 1;
    }
    usbip_server->on_note = [&](const std::string& m) { term.say(m); };
    term.say("USB/IP: serving the board's USB device on " + usbip_server->address() + ":" +
             std::to_string(usbip_server->port()) + " (bus id " + UsbIpServer::kBusId + ")");
  }

  // The debugger's stub listens before the board runs its first instruction.
  std::unique_ptr<GdbStub> gdb;
  if (gdb_port >= 0) {
    try {
      gdb = std::make_unique<GdbStub>(bench, board, (uint16_t)gdb_port);
    } catch (const std::exception& e) {
      fprintf(stderr, "vboard: %s\n", e.what());
      return 1;
    }
    gdb->on_message = [&](const std::string& m) { term.say(m); };
    gdb->on_resume = [&] { term.resync_pace(); };
    if (!wait_gdb) term.say("gdb stub on 127.0.0.1:" + std::to_string(gdb->port()));
  }
  term.send_default = send_path;
  term.on_send_file = [&](const std::string& path, Console& con) {
    try {
      send_download(term, *con.host, *con.board, dnw::frame(dnw::read_download(path)), path);
    } catch (const std::exception& e) {
      term.say(std::string("not sent: ") + e.what());
    }
  };
  if (!send_frame.empty())
    term.on_eof = [&] { send_download(term, ends.host0, board, send_frame, send_path); };
  term.start();
#if VBOARD_DISPLAY
  if (window) window->start();
#endif

  Ps limit = run_for >= 0 ? board.now() + (Ps)(run_for * kPsPerSec) : kNever;
  int rc = 0;
  RunResult r = RunResult::TimeUp;
  Script::Result sr;
  if (!script_path.empty()) sr = script.run(bench, board, *consoles.front().host, limit);
  else r = gdb ? gdb->run(limit, wait_gdb) : bench.run_until(limit);
  if (!sr.ok) {
    term.flush_status();
    TerminalSession::restore();
    fflush(stdout);
    fprintf(stderr, "vboard: %s:%d: %s\nvboard: %s\n--- console transcript (%s) ---\n%s\n--- end of transcript ---\n",
            script_path.c_str(), sr.failed->line, sr.failed->source.c_str(), sr.why.c_str(),
            consoles.front().name.c_str(), consoles.front().host->received().c_str());
    rc = 1;
  }
  if (r == RunResult::Fault) {
    term.say("the board stopped: " + bench.stopped_board()->fault());
    rc = 3;
  }
  std::string unsent = usb_led.unsent_report();
  if (!unsent.empty()) term.say(unsent);
  board.report_alignment_count();
  if (peer) peer->report_alignment_count();
  term.flush_status();
  TerminalSession::restore();
  if (!audio_path.empty()) {
    try {
      DacAudio dac = render_dac(board.dac);
      for (auto& n : dac.notes) fprintf(stderr, "vboard: %s\n", n.c_str());
      if (dac.rate) write_pcm_wav(audio_path, dac.rate, 2, dac.samples);
      else write_buzzer_wav(audio_path, board.buzzer.tones(), board.buzzer.levels(), board.now());
    } catch (const std::exception& e) {
      fprintf(stderr, "vboard: cannot write the audio file: %s\n", e.what());
      rc = 1;
    }
  }
  if (!lcd_path.empty() && !write_lcd()) rc = 1;
  if (!save_snapshot_path.empty()) {
    std::string err = save_board(save_snapshot_path);
    if (!err.empty()) {
      fprintf(stderr, "vboard: --save-snapshot: %s\n", err.c_str());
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
  g_keep.clear();   // their events, while the boards' schedulers still exist
  if (g_stop_signal) {
    signal(g_stop_signal, SIG_DFL);
    raise(g_stop_signal);
  }
  return rc;
}
