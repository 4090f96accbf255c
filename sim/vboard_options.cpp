// vboard's options: one row each, read by CLI11.  A row names the option,
// its value (and the values it takes: a range, a list of words, or the
// parser of the module the value is for), the field it sets and its help;
// a value outside what the row takes gets the row's message.
#include "sim/vboard_options.h"

#include <unicorn/unicorn.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "sim/board/wiring.h"
#include "sim/core/number.h"
#include "sim/host/logic_analyzer.h"
#include "sim/host/snapshot.h"
#include "sim/host/snapshot_info.h"
#include "sim/host/usb_led.h"
#include "sim/host/usbip.h"

#ifndef VBOARD_VERSION
#error "VBOARD_VERSION (the project's version) comes from CMake's PROJECT_VERSION"
#endif

namespace vb {

namespace {

// Formatter and wrap share this constant: HelpLayout gets it as its column width, and the help
// beside it gets what is left of 79 characters, 79 - 22 = 57. Changing it here moves both
// together.
constexpr size_t kNameColumn = 22;    // the option names' column in --help
constexpr size_t kHelpWidth = 79 - kNameColumn;

// Help text wrapped to its column; a line of its own ("\n") stays one, and
// a line that starts with spaces keeps them on its continuation lines.
std::string wrap(const std::string& text) {
  // Works on one input line at a time, filling cur word by word and moving it to out when the next
  // word no longer fits. Runs of spaces between words shrink to one, because the words are read
  // with >>; only the leading indent is kept.
  std::string out;
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    // The newline goes before each line but the first, so the result has none at its end, and an
    // empty input gives an empty string.
    if (!first) out += '\n';
    first = false;
    size_t indent = line.find_first_not_of(' ');
    // An empty or all-blank line has no words to lay out. Its newline is already in out, so
    // skipping it here still leaves a blank line in the help.
    if (indent == std::string::npos) continue;
    std::string lead(indent, ' '), cur = lead;
    std::istringstream words(line.substr(indent));
    std::string w;
    while (words >> w) {
      // The break needs at least one word in cur beyond the indent. Without that test, a word
      // longer than the column would push out an empty line before itself; as it is, such a word
      // stands alone and runs past the edge. The 1 counts the space: with 50 characters in cur, a
      // word of 6 fits (57) and one of 7 starts a new line.
      if (cur.size() > lead.size() && cur.size() + 1 + w.size() > kHelpWidth) {
        out += cur + '\n';
        cur = lead;
      }
      if (cur.size() > lead.size()) cur += ' ';
      cur += w;
    }
    // The last, partly filled line is still in cur when the words run out.
    out += cur;
  }
  return out;
}

// Writes out only on success, so a refused word leaves the field at its earlier value. The limit
// handed to parse_number is the largest uint32_t, which is what makes the narrowing cast exact.
bool parse_u32(const std::string& s, uint32_t& out) {
  uint64_t v;
  if (!parse_number(s, 0xffffffffu, v)) return false;
  out = (uint32_t)v;
  return true;
}

// "ADDR:PORT", as --usbip takes it.
bool is_host_port(const std::string& s) {
  // Splits at the last colon, so an address may hold colons of its own. A word with a slash is
  // refused, since a path such as out/a:1 is an image name and not an address. The test is of form
  // only: ":80" and "host:99999" pass here, and the --usbip row refuses them with its own message.
  size_t c = s.rfind(':');
  if (c == std::string::npos || c + 1 >= s.size() || s.find('/') != std::string::npos) return false;
  return s.find_first_not_of("0123456789", c + 1) == std::string::npos;
}

std::string board_names() {
  std::string names;
  for (auto& w : BoardWiring::all()) names += (names.empty() ? "" : ", ") + w.name;
  return names;
}

// The rows' kinds.  Each value is checked by `take`, which sets the field
// and returns "" or says what the option takes (the message is the
// option's name and that).
class Table {
 public:
  // The callbacks made below hold references to the option fields but none to the Table, so the
  // Table may go once the rows are added. The VboardOptions object must live until the parse is
  // done.
  explicit Table(CLI::App& app) : app_(app) {}

  using Take = std::function<std::string(const std::string&)>;

  // An option with a value, given any number of times: each is taken in
  // order (the last one counts, unless `take` collects them).
  CLI::Option* value(const std::string& name, const std::string& value_name, Take take, const std::string& help) {
    // All rows with a value end up here; text, number and choice only build a `take` for it. CLI11
    // gives the callback the words of every occurrence in command-line order.
    auto* opt = app_.add_option(
        name,
        [name, take](const CLI::results_t& values) {
          for (auto& v : values) {
            std::string why = take(v);
            // The option's name and the reason join without a separator, so each `take` begins its
            // text with the space or colon it needs: "--baud" and " takes a line rate from 50 to
            // 4000000" give one sentence. The exception is a ParseError, which
            // parse_vboard_options turns into exit status 2.
            if (!why.empty()) throw CLI::ValidationError(name + why);
          }
          // CLI11 reads false as a failed conversion and would raise its own error; bad values
          // have already thrown by now.
          return true;
        },
        wrap(help));
    // expected(1) makes an occurrence take one word, so an image name that follows the value is
    // left alone. TakeAll lets the option be repeated, where CLI11's default policy would raise an
    // error, and keeps the earlier values for rows that collect, such as --usb-led.
    opt->type_name(value_name)->type_size(1)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return opt;
  }

  CLI::Option* text(const std::string& name, const std::string& value_name, std::string& field,
                    const std::string& help) {
    return value(name, value_name, [&field](const std::string& v) { field = v; return std::string(); }, help);
  }

  // A whole number from lo to hi, decimal or 0x hex.
  CLI::Option* number(const std::string& name, const std::string& value_name, uint32_t& field, uint32_t lo,
                      uint32_t hi, const std::string& takes, const std::string& help) {
    // The bounds are inclusive. The number is read into a local first, so an out-of-range value
    // never reaches the field.
    return value(name, value_name, [&field, lo, hi, takes](const std::string& v) {
      uint32_t n;
      if (!parse_u32(v, n) || n < lo || n > hi) return " takes " + takes;
      field = n;
      return std::string();
    }, help);
  }

  // One of a few words, each with the value it sets.
  template <class T>
  CLI::Option* choice(const std::string& name, const std::string& value_name, T& field,
                      std::vector<std::pair<std::string, T>> words, const std::string& help) {
    // Joins the words for the message: two give "cable or irda", three would give "a, b or c".
    // With --peer-link serial the user reads: --peer-link takes cable or irda, not "serial".
    std::string list;
    for (size_t i = 0; i < words.size(); i++)
      list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i].first;
    // words and list are copied into the callback because it runs during the parse, after choice
    // has returned; only the field is held by reference. Words are compared exactly, so case
    // matters and abbreviations are refused.
    return value(name, value_name, [&field, words, list](const std::string& v) {
      for (auto& w : words)
        if (w.first == v) {
          field = w.second;
          return std::string();
        }
      return " takes " + list + ", not \"" + v + "\"";
    }, help);
  }

  CLI::Option* flag(const std::string& name, bool& field, bool value, const std::string& help) {
    // `value` is what the field becomes when the flag is given, which lets a --no-... flag clear a
    // field whose default is true: --no-eeprom passes false for eeprom. The count CLI11 hands over
    // is ignored, so repeating a flag changes nothing.
    return app_.add_flag_function(name, [&field, value](int64_t) { field = value; }, wrap(help));
  }

 private:
  CLI::App& app_;
};

// Goes into the help as its footer without passing through wrap, so the line breaks and indents
// here are the ones shown and have to be kept within the width by hand.
const char* kEscapeKeys =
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
    "  :         the monitor console: one command a line (help lists them),\n"
    "            an empty line or Esc goes back to the board's console\n"
    "  x         quit\n"
    "  h         this help\n"
    "  Ctrl-A    send Ctrl-A to the board\n";

// The usage line and the layout of the help.
class HelpLayout : public CLI::Formatter {
 public:
  // Replaces the usage line CLI11 would build from the options. IMAGE is explained in this text,
  // which is why make_positionals below returns nothing.
  std::string make_usage(const CLI::App*, std::string) const override {
    return "usage: vboard IMAGE [options]\n"
           "Runs a firmware image (ELF, or a raw binary with --bin-at) on the virtual\n"
           "S3C44B0X board, with UART0 on this terminal.\n";
  }
  std::string make_description(const CLI::App*) const override { return ""; }
  std::string make_positionals(const CLI::App*) const override { return ""; }
  // CLI11 calls this once for each option group. No row sets a group, so they share the default
  // one and the heading is printed once. The false tells make_option that these are not
  // positionals.
  std::string make_group(std::string, bool, std::vector<const CLI::Option*> opts) const override {
    std::string out = "\noptions:\n";
    for (auto* o : opts) out += make_option(o, false);
    return out;
  }
};

// The table.  Checks between options are in check_combination below.
void add_options(CLI::App& app, VboardOptions& o) {
  // The formatter carries the column that wrap has already broken the texts for, so it belongs to
  // the same app as the rows.
  auto fmt = std::make_shared<HelpLayout>();
  fmt->column_width(kNameColumn);
  app.formatter(fmt);
  app.footer(kEscapeKeys);
  app.set_help_flag("-h,--help", "this text");
  // Takes a single word. A second one goes to the app's leftovers, which parse_vboard_options
  // reports as more than one image. A missing image is no error at this point; check_combination
  // tests for it later.
  app.add_option("IMAGE", o.image)->type_size(1);
  Table t(app);

  // Address 0 is valid (the boot flash), so bin_addr alone cannot tell whether the option was
  // given; bin records that, and is set only after the address has parsed.
  t.value("--bin-at", "ADDR", [&o](const std::string& v) {
    if (!parse_u32(v, o.bin_addr)) return std::string(" takes an address, e.g. 0x0c000000");
    o.bin = true;
    return std::string();
  }, "IMAGE is a raw binary: place it at ADDR (e.g. 0x0c000000, or 0 for the boot flash) and enter it there");

  std::string boards;
  for (auto& w : BoardWiring::all()) {
    std::istringstream about(w.about);   // one paragraph, however it is laid out there
    std::string word, line;
    while (about >> word) line += " " + word;
    // The two leading spaces matter: wrap repeats them on continuation lines, so a long
    // description stays indented under its board. `line` already begins with a space, which
    // follows the colon.
    boards += "\n  " + w.name + ":" + line;
  }
  // Makes the check for one board field, so that --board and --peer-board accept the same names
  // and give the same message. The returned callback keeps a reference to the field, not to this
  // function's locals.
  auto board = [](std::string& field) {
    return [&field](const std::string& v) {
      if (!BoardWiring::find(v)) return ": no board variant named \"" + v + "\" (there are: " + board_names() + ")";
      field = v;
      return std::string();
    };
  };
  t.value("--board", "NAME", board(o.wiring),
          "the board variant (its LED, key and buzzer wiring):" + boards +
              "\n(default: default)\nAn ELF image that names its board (a note \"board\") gets that variant unless "
              "--board is given.");
  t.text("--peer", "IMAGE", o.peer_image,
         "a second board running IMAGE (an ELF) beside the first, joined as --peer-link says; Ctrl-A c switches "
         "the terminal between the boards' consoles");
  t.choice<VboardOptions::PeerLink>("--peer-link", "LINK", o.peer_link,
           {{"cable", VboardOptions::PeerLink::Cable}, {"irda", VboardOptions::PeerLink::Irda}},
           "how the two boards are joined:\n"
           "  cable: the second board's UART0 cabled null-modem to UART1 of the first (TxD/RxD and nRTS/nCTS "
           "crossed); its console is its UART1, and Ctrl-A m moves the cable (its UART0 to the terminal and back)\n"
           "  irda: the IrDA transceivers on both boards' UART1 facing each other; the second board's console is "
           "its UART0\n(default: cable)");
  t.value("--peer-board", "NAME", board(o.peer_wiring), "the second board's variant (default: as for --board)");
  t.flag("--no-eeprom", o.eeprom, false,
         "leave the AT24C01 EEPROM off the IIC bus (nothing answers its address 0xa0)");
  // strtod alone accepts too much. An empty word would read as 0, and *end catches trailing text
  // such as "5s". Writing !(s >= 0) instead of s < 0 also refuses NaN, and the upper bound refuses
  // infinity. Negative times have to be refused because a negative run_for means no limit; 0 is
  // allowed.
  t.value("--run-for", "SECONDS", [&o](const std::string& v) {
    char* end = nullptr;
    double s = strtod(v.c_str(), &end);
    if (v.empty() || *end || !(s >= 0) || s > 1e6) return std::string(" takes a number of seconds");
    o.run_for = s;
    return std::string();
  }, "stop after this much board time and exit 0 (after --restore: this much more)");
  t.number("--baud", "N", o.baud, 50, 4000000, "a line rate from 50 to 4000000",
           "line rate of the terminal end of the UARTs (default 115200)");
  t.text("--log", "FILE", o.log_path,
         "write the run log (model notes and warnings) to FILE, each line as it comes");
  // The parser supplies its own reason in `why`, which is shown after the option's name and a
  // colon.
  t.value("--trace", "LIST", [&o](const std::string& v) {
    std::string why;
    return TraceSpec::parse(v, o.trace, why) ? std::string() : ": " + why;
  }, "also log these (comma-separated; needs --log): writes (every register write), writes:BLOCK (one "
     "block's: intc, uart0, timers, ports, PDIUSBD12, ...), irq, exceptions, leds, buzzer, usb, all; one line "
     "each, \"[SECONDS s] CATEGORY: TEXT\"");
  t.text("--audio", "FILE", o.audio_path,
         "when the run ends, write what the board played to FILE: what the DAC played (WAV, stereo, 16-bit, at "
         "its sample rate, e.g. 44141 Hz for the monitor's player) or, if the DAC played nothing, the buzzer "
         "(WAV, mono, 16-bit, 22050 Hz)");
  t.text("--lcd", "FILE.png", o.lcd_path,
         "when the run ends (and on Ctrl-A p), write what the LCD panel shows to FILE.png (320 x 240, RGB)");
  t.choice<LcdController::PixelOrder>("--lcd-order", "ORDER", o.lcd_order,
           {{"address", LcdController::PixelOrder::ByteAddress},
            {"msb-first", LcdController::PixelOrder::WordMsbFirst}},
           "byte order of the LCD controller's 8-bit pixels in a word, which the chip's data sheet leaves open: "
           "address (default: with BSWP 0 the pixel at the lower byte address first) or msb-first (with BSWP 0 "
           "each word's most significant byte first)");
  t.value("--web", "[ADDR:]PORT", [&o](const std::string& v) {
    size_t c = v.rfind(':');
    std::string port = c == std::string::npos ? v : v.substr(c + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || !parse_u32(port, o.web_port) ||
        o.web_port > 65535 || c == 0 || v.find('/') != std::string::npos)
      return std::string(" takes [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080");
    if (c != std::string::npos) o.web_addr = v.substr(0, c);
    o.web = true;
    return std::string();
  }, "serve the board as a live web page on PORT (127.0.0.1 unless ADDR is given; port 0: any free port) and "
     "print its address: the LEDs, the keys to click (or the digits 0-3), the LCD panel, the serial console "
     "(UART0 or UART1), sound, pause/continue, reset, snapshots, and with --probe the signals' trace; several "
     "pages may watch one board. Board time keeps pace with the wall clock (unless --no-pace)");
  t.flag("--display", o.display, true,
         "a window with the LCD panel live (twice its size), the LEDs, and the keys as buttons: click one, or "
         "hold the digit 0-3 in the window; the console stays here. Board time keeps pace with the wall clock "
         "(unless --no-pace); closing the window ends the run");
  t.text("--send", "FILE", o.send_path,
         "send FILE to the console UART as a DNW download frame (as tools/dnwsend frames it) once everything "
         "piped on standard input has been sent; in a terminal, Ctrl-A s offers FILE. Choose the monitor's "
         "download entry first, e.g. printf 0 | vboard sound.elf --send song.wav");
  t.flag("--quiet", o.quiet, true, "do not echo model warnings on stderr");
  // Appends instead of overwriting. Since `value` calls this for each occurrence in order, the
  // list holds the words in the order they were given.
  t.value("--usb-led", "WORD", [&o](const std::string& v) {
    uint16_t w;
    if (!parse_led_word(v, w)) return std::string(" takes an LED word from 0 to 0xffff");
    o.usb_leds.push_back(w);
    return std::string();
  }, "once the board's USB device is configured, send an LED command packet with this LED word (0-0xffff, "
     "decimal or 0x hex; bits 1-3 are LED1-LED3); repeatable, sent in order");
  t.value("--usb-chip", "LIST", [&o](const std::string& v) {
    return Pdiusbd12::Variant::parse(v, o.usb_chip) ? std::string() : " takes a list of chip readings (see --help)";
  }, "how the PDIUSBD12 settles the points its data sheet leaves open: a comma-separated list, applied from "
     "\"likely\" (the default) left to right, of likely, strict (each point read the way that asks most of the "
     "firmware), reraise / no-reraise (Clear Buffer flags the second full buffer of endpoint 2 OUT again), "
     "address-after-status / address-at-once, enabled-after-reset / disabled-after-reset, setup-overwrites / "
     "setup-refused (a SETUP while the control OUT buffer is still full)");
  t.flag("--usb-trace", o.usb_trace, true, "print every USB transaction of the virtual host");
  // Replaces the header's 0 before any parsing, so the field holds the default port even when
  // --usbip is not on the command line.
  o.usbip_port = UsbIpServer::kDefaultPort;
  // is_host_port has made sure of a colon with digits after it, so the split at c is valid. What
  // remains to check is that an address precedes the colon and that the port is at most 65535. A
  // bare --usbip also arrives here with a value, which parse_vboard_options puts in.
  t.value("--usbip", "[ADDR:PORT]", [&o](const std::string& v) {
    size_t c = v.rfind(':');
    if (!is_host_port(v) || c == 0 || !parse_u32(v.substr(c + 1), o.usbip_port) || o.usbip_port > 65535)
      return std::string(" takes ADDR:PORT, e.g. 127.0.0.1:3240");
    o.usbip_addr = v.substr(0, c);
    o.usbip = true;
    return std::string();
  }, "export the board's USB device over USB/IP on a loopback address (default 127.0.0.1:3240; port 0: any "
     "free port) once the virtual host has configured it; while a client has it imported, board time keeps "
     "pace with the wall clock (not with --usb-led)");
  // Adds --serial0 and --serial1. n is captured by copy because the callbacks run during the
  // parse, when the loop variable is gone. serial_given records that the user named an end, which
  // check_combination needs to tell a chosen UART1 end from the default one.
  for (int n = 0; n < 2; n++) {
    std::string name = "--serial" + std::to_string(n);
    t.value(name, "END", [&o, n](const std::string& v) {
      if (!SerialSpec::parse(v, o.serial[n]))
        return std::string(" takes stdio, pty, tcp:PORT or none (pty and tcp:PORT with ,wait)");
      o.serial_given[n] = true;
      return std::string();
    }, n == 0 ? "where UART0's far end goes: stdio (this terminal or the pipe, the default), pty (a "
                "pseudo-terminal: its path is printed, for picocom or minicom), tcp:PORT (a TCP port on 127.0.0.1, "
                "one client at a time; 0: any free port, printed) or none (no cable); pty,wait and tcp:PORT,wait hold "
                "the board at reset until a far end has opened (picocom PTY, socat -,rawer tcp:127.0.0.1:PORT)"
              : "the same for UART1 (default: a far end that only listens; not with --peer, whose cable takes "
                "UART1)");
  }
  // --pace and --no-pace set separate fields, not one field in two ways, so that check_combination
  // can see both were given and refuse the pair.
  t.flag("--pace", o.force_pace, true,
         "board time keeps pace with the wall clock also with standard input not a terminal (it does in a "
         "terminal and with a pty or tcp end)");
  t.flag("--no-pace", o.pace, false,
         "run as fast as possible (in a terminal, board time otherwise keeps pace with the wall clock), also "
         "after the end of piped input");
  t.flag("--exit-on-eof", o.exit_on_eof, true,
         "with standard input not a terminal: stop once all of it has been sent and the console has then been "
         "quiet for 1 s of board time, unpaced (without this, --run-for or --no-pace, the board keeps running "
         "at the wall clock's pace after the end of input, until a signal ends it)");
  t.text("--script", "FILE", o.script_path,
         "run a scripted session on the console (expect, send, press, release, wait, expect-leds, reset; see "
         "README): exit status 0 when every expectation is met, 1 with the failed line and the console "
         "transcript otherwise");
  // Read as unsigned and range-checked before the cast, so the result is never negative: a
  // negative gdb_port means no stub, while 0 is a real request for any free port.
  t.value("--gdb", "PORT", [&o](const std::string& v) {
    uint32_t p;
    if (!parse_u32(v, p) || p > 65535) return std::string(" takes a TCP port from 0 to 65535");
    o.gdb_port = (int)p;
    return std::string();
  }, "a gdb remote stub on 127.0.0.1:PORT (0: any free port, printed): gdb-multiarch IMAGE -ex 'target "
     "remote :PORT'");
  t.flag("--wait-gdb", o.wait_gdb, true,
         "with --gdb: hold the CPU before its first instruction until gdb attaches (the terminal's keys and the "
         "signals that end a run still act)");
  t.flag("--exact-reference", o.reference, true,
         "count CPU cycles instruction by instruction (the slow reference accounting; the run is the same)");
  // One choice row serves a plain bool: "stop" stores false, the field's default, and "abort"
  // stores true.
  t.choice<bool>("--unmapped", "stop|abort", o.abort_unmapped, {{"stop", false}, {"abort", true}},
                 "an access outside the memory map stops the run (default) or, while rSYSCFG's DA bit is 0, "
                 "raises a data or prefetch abort; reported either way");
  t.text("--save-snapshot", "FILE", o.save_snapshot_path,
         "when the run ends (--run-for, the end of a script, Ctrl-A x, a signal), save the whole board (CPU, "
         "memories, every model, pending events, the UART far ends, the USB host) to FILE (snapshots are "
         "named .vbsnap; scripts are .vbs)");
  t.text("--snapshot", "FILE", o.snapshot_path, "the file Ctrl-A w saves the board to, at any time");
  t.text("--restore", "FILE", o.restore_path,
         "start from a saved board instead of booting: IMAGE must be the image the snapshot was taken with, and "
         "the board variant, --no-eeprom and --baud as then; --run-for counts from the restored board time. Not "
         "with --peer (one board's snapshots only); refused while a USB transfer is on the bus");
  t.text("--vcd", "FILE", o.vcd_path,
         "a logic analyzer on the signals --probe names: their edges with board-time stamps as a Value Change "
         "Dump (for sigrok-cli -I vcd, PulseView, GTKWave), written as the run goes and completed when it ends");
  // "help" replaces whatever was collected so far, which puts it at the front of the list;
  // parse_vboard_options looks only there. A --probe that comes later appends behind it, so the
  // help is still what the user gets.
  t.value("--probe", "LIST", [&o](const std::string& v) {
    if (v == "help") {
      o.probes = {"help"};
      return std::string();
    }
    // Repeated lists add up, and a name already present is skipped, so each signal is held once at
    // its first place: PC1,PE5 followed by PE5,PG4 leaves PC1, PE5, PG4. An invalid_argument from
    // parse_list becomes the option's message.
    try {
      for (auto& n : LogicAnalyzer::parse_list(v))
        if (std::find(o.probes.begin(), o.probes.end(), n) == o.probes.end()) o.probes.push_back(n);
    } catch (const std::invalid_argument& e) {
      return std::string(": ") + e.what();
    }
    return std::string();
  }, "the signals --vcd records, comma-separated: port pins (PC1, PE5, PG4; PC for all of port C), each "
     "UART's TxD, RxD, nRTS, nCTS at bit level (UART0.TxD; UART0 for all four), the PWM outputs TOUT0-4, the "
     "IIS lines (IISLRCK, IISCLK, IISDO), the LCD's VFRAME and VLINE, the USB controller's USB.INT_N, the "
     "interrupt controller's pending sources INTPND; --probe help lists them all");
  t.number("--vcd-limit", "MB", o.vcd_limit_mb, 1, 65536, "a size from 1 to 65536 MB",
           "the VCD file stops growing at this size, with one warning (default 256)");
  t.value("--monitor", "END", [&o](const std::string& v) {
    if (!MonitorEnd::Endpoint::parse(v, o.monitor_end)) return std::string(" takes stdio or tcp:PORT");
    o.monitor = true;
    return std::string();
  }, "the monitor console (the commands of Ctrl-A :, help lists them) on tcp:PORT (127.0.0.1, one client at "
     "a time; 0: any free port, printed), e.g. socat -,rawer tcp:127.0.0.1:PORT, or on stdio when the board's "
     "console is elsewhere (--serial0 pty, tcp:PORT or none)");
  t.flag("--check-alignment", o.check_alignment, true,
         "report every unaligned word or halfword access of the CPU (LDR/STR/LDRH/STRH/LDRSH, LDM/STM/SWP off a "
         "word boundary): each instruction and kind once, with its PC, address, width and direction, on stderr "
         "and in the run log, and their count at the end; the CPU then counts on the reference accounting (same "
         "run, several times slower)");
  t.choice<Cpu::Unaligned>("--unaligned", "MODE", o.unaligned,
           {{"host", Cpu::Unaligned::Host}, {"arm7", Cpu::Unaligned::Arm7}},
           "how unaligned accesses are made: host (the default: as the Unicorn core makes them, which is not the "
           "ARM7TDMI's way) or arm7 (as the ARM7TDMI: LDR rotates the aligned word, STR, LDM and STM ignore "
           "address bits 1:0; implies --check-alignment)");
  // The word alone cannot show that the option was used, because "rotate" is also the default. The
  // function passed to each() sets odd_given for that, and check_combination uses it to refuse
  // --odd-halfword without --unaligned arm7.
  t.choice<Cpu::OddHalfword>("--odd-halfword", "HOW", o.odd_halfword,
           {{"rotate", Cpu::OddHalfword::Rotate}, {"aligned", Cpu::OddHalfword::Aligned}},
           "with --unaligned arm7, LDRH/LDRSH at an odd address (left open by the ARM7TDMI data sheet): rotate "
           "(the default: the aligned halfword rotated right by 8, LDRSH the byte sign-extended) or aligned (the "
           "aligned halfword)")
      ->each([&o](const std::string&) { o.odd_given = true; });
}

// Options that do not go together, or need another: the first broken rule's message.
std::string check_combination(const VboardOptions& o) {
  // UART1 counts as being on stdio only if --serial1 said so; its untouched default is a far end
  // that just listens, whatever `kind` holds.
  bool stdio1 = o.serial_given[1] && o.serial[1].kind == SerialSpec::Stdio;
  bool has_peer = !o.peer_image.empty(), has_script = !o.script_path.empty();
  bool console_on_stdio = o.serial[0].kind == SerialSpec::Stdio || stdio1;
  // All conditions are computed while the array is built, so they must be plain reads of o. The
  // order of the rows decides which message wins when several rules are broken: a missing image is
  // reported before anything else. The rows under #if also appear when their macro is not defined
  // at all, since the preprocessor then takes it as 0.
  const struct { bool broken; const char* says; } rules[] = {
      {o.image.empty(), "no image given"},
      {!o.vcd_path.empty() && o.probes.empty(), "--vcd needs --probe LIST (the signals to record)"},
      {o.vcd_path.empty() && !o.probes.empty() && !o.web,
       "--probe needs --vcd FILE or --web (where the signals are recorded or shown)"},
      {o.monitor && !o.monitor_end.tcp && console_on_stdio,
       "--monitor stdio: the board's console is on stdio; put it elsewhere (--serial0 pty, tcp:PORT or none)"},
      {o.monitor && has_script, "--monitor and --script: a script runs the board by itself"},
      {o.usbip && !o.usb_leds.empty(), "--usb-led and --usbip both drive the board's USB device: give one of them"},
      {o.wait_gdb && o.gdb_port < 0, "--wait-gdb needs --gdb PORT"},
      {o.odd_given && o.unaligned != Cpu::Unaligned::Arm7, "--odd-halfword needs --unaligned arm7"},
      {o.serial_given[1] && has_peer, "--serial1 and --peer: the peer's cable takes UART1"},
      {o.serial[0].kind == SerialSpec::Stdio && stdio1,
       "only one UART can be on stdio (UART0 is, unless --serial0 says otherwise)"},
      {o.trace.any() && o.log_path.empty(), "--trace needs --log FILE (the traces go to the run log)"},
      {o.force_pace && !o.pace, "--pace and --no-pace contradict each other"},
      {has_script && o.gdb_port >= 0, "--script and --gdb: a script runs without a debugger"},
      {has_peer && (!o.save_snapshot_path.empty() || !o.snapshot_path.empty() || !o.restore_path.empty()),
       "snapshots cover one board: not with --peer"},
      {has_script && o.exit_on_eof, "--script and --exit-on-eof: a script ends at its last line"},
      {has_script && o.serial[0].kind != SerialSpec::Stdio && !stdio1,
       "--script drives the console on stdio, and no UART is on it"},
      {o.web && has_script, "--web and --script: a script runs the board by itself"},
#if !VBOARD_WEB
      {o.web, "--web: this vboard was built without Boost.Beast (libboost-dev) and nlohmann-json (nlohmann-json3-dev)"},
#endif
#if !VBOARD_DISPLAY
      {o.display, "--display: this vboard was built without SDL2 (libsdl2-dev), so it has no window"},
#endif
  };
  for (auto& r : rules)
    if (r.broken) return r.says;
  return "";
}

// Returns the status for bad input, so a caller can print and leave in one statement. The text
// goes to stderr, which keeps stdout for the output the user asked for.
int usage_error(const std::string& msg) {
  fprintf(stderr, "vboard: %s\n(see vboard --help)\n", msg.c_str());
  return 2;
}

}  // namespace

std::string vboard_version() {
  unsigned major, minor;
  // The patch number is added only if the packed value agrees with major and minor. For 2.0.1 the
  // top bytes are 2, 0 and 1, so the text is "2.0.1". An engine that packs 1.0 as 0x0100 gives 0
  // in the top byte, which is not its major, and just "1.0" is shown.
  unsigned v = uc_version(&major, &minor);
  std::string unicorn = std::to_string(major) + "." + std::to_string(minor);
  // Unicorn 2 packs major, minor, patch and extra into the result, a byte each.
  if (v >> 24 == major && ((v >> 16) & 0xff) == minor) unicorn += "." + std::to_string((v >> 8) & 0xff);
  return std::string("vboard ") + VBOARD_VERSION + " (Unicorn " + unicorn + ")";
}

std::string vboard_help() {
  // The rows need fields to refer to, so a throwaway set of options is made; nothing is parsed
  // into it.
  VboardOptions o;
  CLI::App app("", "vboard");
  add_options(app, o);
  return app.help();
}

// Expects o with its default values, since some rows append to lists and the checks compare
// against defaults. Fields may already be changed when an error is returned. Requests that only
// print something are answered before the image and the combinations are checked, so they work
// without an image.
int parse_vboard_options(int argc, char** argv, VboardOptions& o) {
  CLI::App app("", "vboard");
  add_options(app, o);
  // This flag and --snapshot-info are handled within this function and set no field of o, so they
  // are added here and not in the table.
  bool version = false;
  app.add_flag("--version", version, "print vboard's version and the Unicorn engine's, and exit");
  std::string snapshot_info;
  app.add_option("--snapshot-info", snapshot_info,
                 wrap("print what a snapshot file holds (its image, board variant, board time and sections), and "
                      "exit"))
      ->type_name("FILE");
  // Words that CLI11 cannot place are kept in remaining() instead of raising its own error; the
  // loop near the end gives them vboard's messages.
  app.allow_extras();
  // --usbip's value is optional: a word after it that is not ADDR:PORT is
  // the next argument (the image), and --usbip alone means its default.
  std::vector<std::string> args;
  // Stopping at 1 leaves out the program's name. In this reversed order the argument after args[k]
  // is args[k - 1], which the next loop relies on.
  for (int i = argc - 1; i >= 1; i--) args.push_back(argv[i]);   // CLI11 takes them last first
  for (size_t k = args.size(); k-- > 0;) {
    if (args[k] != "--usbip") continue;
    if (k > 0 && is_host_port(args[k - 1])) {
      args[k] += "=" + args[k - 1];
      args.erase(args.begin() + (long)(k - 1));
    } else {
      // With the default written out, the row's callback always has a value to parse, and the
      // image in --usbip a.elf stays a separate argument.
      args[k] += "=127.0.0.1:" + std::to_string(UsbIpServer::kDefaultPort);
    }
  }
  try {
    // CallForHelp and ArgumentMismatch both derive from ParseError, so their handlers have to come
    // before it; otherwise asking for help would end as a usage error with status 2.
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ArgumentMismatch& e) {
    // "--baud: 1 required N missing": the option's name is first.
    std::string m = e.what();
    // Keeps just the part before the first colon, so the user reads "--baud needs a value".
    return usage_error(m.substr(0, m.find(':')) + " needs a value");
  } catch (const CLI::ParseError& e) {
    // Messages thrown by Table::value arrive here, already complete with the option's name.
    return usage_error(e.what());
  }
  if (version) {
    printf("%s\n", vboard_version().c_str());
    return 0;
  }
  // "help" was stored by the --probe row as a mark, not as a signal, and has to be answered before
  // the rule that --probe needs --vcd or --web.
  if (!o.probes.empty() && o.probes.front() == "help") {
    fputs(LogicAnalyzer::help().c_str(), stdout);
    return 0;
  }
  if (!snapshot_info.empty()) {
    try {
      // The file is read and described before printf starts, so a failure leaves nothing on
      // stdout. It gives status 1, apart from the 2 used for a bad command line.
      printf("%s:\n%s", snapshot_info.c_str(), describe_snapshot(read_snapshot_file(snapshot_info)).c_str());
    } catch (const std::exception& e) {
      fprintf(stderr, "vboard: --snapshot-info: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  // Only the first leftover is reported, as both branches return. A word without a dash can be
  // left over only once IMAGE has been filled, so o.image names the first image in the message.
  for (auto& a : app.remaining()) {
    if (!a.empty() && a[0] == '-') return usage_error("unknown option " + a);
    return usage_error("more than one image given (" + o.image + ", " + a + ")");
  }
  // Comes last because the rules compare fields set by different options, whose order on the
  // command line is free.
  std::string broken = check_combination(o);
  if (!broken.empty()) return usage_error(broken);
  return -1;
}

}  // namespace vb
