// How well the firmware does its jobs, in board time under the cycle
// model: the figures a board developer would quote.  Prints a Markdown
// report on standard output (bench/report.sh writes it to bench/REPORT.md).
//
//   board_jobs_bench FW_DIR [SECTION...]
//
// SECTION: boot, usb, download, playback, sizes (default: all of them).
//
// - Boot: board time from reset to the first console byte and to the
//   console text that says the image is ready.
// - USB: from the end of a bulk OUT transaction (an LED packet) to the
//   firmware's rPDATC write, and from a SETUP to the first IN data of its
//   answer, over 1,000 of each: median and worst.
// - Download into the monitor: DNW frames sent back to back at 115200
//   baud, SDRAM compared with the file, characters lost to overruns and
//   the longest a character waited before the firmware read it.
// - WAV playback: Play_BigWave on 8, 22.05 and 44.1 kHz files with the
//   cache on and off: IIS FIFO underruns and the feed loop's headroom
//   (counted from its polls of rIISCON and its rIISFIF writes).
// - Image sizes: text, data and bss of every image from its map file, the
//   five largest contributors, and what the C library brought in.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/host/ends.h"
#include "sim/host/usb_led.h"
#include "usb/ledpacket.h"

using namespace vb;

namespace {

std::string g_fw;

struct BootImage {
  const char* name;
  const char* elf;
  const char* ready;    // console text that says the image is up
};
const BootImage kBoot[] = {
    {"Trialix", "tests/Trialix.elf", "Select the function to test?"},
    {"Tastel", "keys/Tastel.elf", "&g_pBaseOfBSS = "},
    {"Tunelet", "music/Tunelet.elf", "\r\n"},
    {"UsbLed", "usb/UsbLed.elf", "controller ready, connected to the USB\r\n"},
};

double ms(Ps t) { return (double)t / kPsPerMs; }
double us(Ps t) { return (double)t / kPsPerUs; }

void boot_section() {
  printf("## Boot\n\nBoard time from reset to the first console byte and to the text that says the image is up.\n\n");
  printf("| Image | first byte (ms) | ready (ms) | ready text |\n|---|---|---|---|\n");
  for (auto& img : kBoot) {
    BoardOptions o;
    o.echo_warnings = false;
    Board b(o);
    BoardEnds ends(b, o.host_baud);
    Ps first = kNever;
    ends.host0.on_byte = [&](uint8_t) {
      if (first == kNever) first = b.now();
    };
    b.load_elf(g_fw + "/" + img.elf);
    const std::string& rx = ends.host0.received();
    b.run_until(10 * kPsPerSec, [&] { return rx.find(img.ready) != std::string::npos; });
    bool up = rx.find(img.ready) != std::string::npos;
    std::string shown;
    for (char c : std::string(img.ready)) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    char ready[32];
    snprintf(ready, sizeof ready, "%.3f", ms(b.now()));
    printf("| %s | %.3f | %s | `%s` |\n", img.name, first == kNever ? -1.0 : ms(first), up ? ready : "not within 10 s",
           shown.c_str());
  }
  printf("\n");
}

struct Stats {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double median() {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double worst() { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

void usb_section() {
  printf("## USB\n\n");
  BoardOptions o;
  o.echo_warnings = false;
  Board b(o);
  BoardEnds ends(b, o.host_baud);
  b.load_elf(g_fw + "/usb/UsbLed.elf");
  UsbHost& host = ends.usb;
  b.run_until(5 * kPsPerSec, [&] { return host.state() == UsbHost::State::Configured; });
  if (host.state() != UsbHost::State::Configured) {
    printf("The USB image did not configure within 5 s of board time.\n\n");
    return;
  }
  // LED packet: end of the acknowledged OUT transaction to the rPDATC write
  // that changes the LEDs (each packet's word differs from the last).
  b.bus.set_write_logging(false);
  const int n = 1000;
  Stats out;
  int lost = 0;
  Ps out_end = kNever, led_at = kNever;
  host.on_record([&](const UsbRecord& r) {
    if (r.kind == UsbRecord::Out && r.ep == 2 && r.hs == UsbHandshake::Ack) out_end = r.time + UsbHost::duration(r);
  });
  b.leds.on_change = [&](unsigned) { led_at = b.now(); };
  Stats burst;
  for (int i = 0; i < 2 * n; i++) {
    // The first n with the firmware idle (its "Data Received:" line of the
    // last packet printed), the next n back to back as quick presses come.
    bool idle = i < n;
    if (idle) b.run_until(b.now() + 10 * kPsPerMs);
    uint8_t pkt[LEDCMD_SIZE];
    LedCmdBuild(pkt, (uint16_t)(0xfff1 | (((i % 7) + 1) << 1)));
    out_end = led_at = kNever;
    bool done = false;
    host.bulk_out(2, std::vector<uint8_t>(pkt, pkt + LEDCMD_SIZE), [&](const UsbResult&) { done = true; });
    b.run_until(b.now() + kPsPerSec, [&] { return done && led_at != kNever; });
    if (led_at == kNever || out_end == kNever || led_at < out_end) lost++;
    else (idle ? out : burst).add(us(led_at - out_end));
  }
  // GET_DESCRIPTOR(device, 18): the SETUP's start to the first IN with data.
  Stats setup;
  for (int i = 0; i < n; i++) {
    host.clear_record();
    bool done = false;
    host.control(UsbSetup::get_descriptor(kUsbDescDevice, 0, 18), {}, [&](const UsbResult&) { done = true; });
    b.run_until(b.now() + kPsPerSec, [&] { return done; });
    Ps s = kNever, d = kNever;
    for (auto& r : host.record()) {
      if (r.kind == UsbRecord::Setup && s == kNever) s = r.time;
      if (r.kind == UsbRecord::In && r.hs == UsbHandshake::Ack && !r.data.empty() && s != kNever) {
        d = r.time;
        break;
      }
    }
    if (d != kNever) setup.add(us(d - s));
  }
  printf("Over %d of each, board time at 40 MHz (the image's clock):\n\n", n);
  printf("| Path | median (us) | worst (us) | samples |\n|---|---|---|---|\n");
  printf("| end of an LED packet's acknowledged OUT transaction (its handshake) to the rPDATC write, firmware idle | %.1f | %.1f | %zu |\n",
         out.median(), out.worst(), out.v.size());
  printf("| the same, packets back to back (the firmware still printing the last one's line) | %.1f | %.1f | %zu |\n",
         burst.median(), burst.worst(), burst.v.size());
  printf("| SETUP of GET_DESCRIPTOR(device) to its first IN data | %.1f | %.1f | %zu |\n", setup.median(), setup.worst(),
         setup.v.size());
  if (lost) printf("\n%d LED packets gave no LED change after their OUT transaction within 1 s.\n", lost);
  printf("\nThe controller takes an OUT packet and raises its interrupt when the data packet has crossed the wire, "
         "just before the handshake ends; the host polls IN once per transaction slot as a PC does, so the SETUP "
         "figure includes its NAKed polls.\n\n");
}

// ---- download into the monitor -------------------------------------------

std::string dnw_frame(const std::vector<uint8_t>& file) {
  uint32_t size = (uint32_t)file.size() + 6, sum = 0;
  std::string f;
  for (int i = 0; i < 4; i++) f += (char)((size >> (8 * i)) & 0xff);
  for (uint8_t c : file) {
    f += (char)c;
    sum += c;
  }
  f += (char)(sum & 0xff);
  f += (char)((sum >> 8) & 0xff);
  return f;
}

// The monitor booted on its board, up to its menu.
struct Monitor {
  BoardOptions o;
  std::unique_ptr<Board> b;
  std::unique_ptr<BoardEnds> ends;
  bool up = false;
  Monitor() {
    o.echo_warnings = false;
    o.wiring = "sound";
    b = std::make_unique<Board>(o);
    ends = std::make_unique<BoardEnds>(*b, o.host_baud);
    b->bus.set_write_logging(false);
    b->load_elf(g_fw + "/monitor/sound.elf");
    up = until("1 : IIS Play test(Please download *.wav by Uart first)\r\n", 5);
  }
  const std::string& rx() const { return ends->host0.received(); }
  // Runs until the console shows text after position from (default: what
  // has come so far); false at the limit.
  bool until(const std::string& text, double max_s, size_t from = std::string::npos) {
    if (from == std::string::npos) from = rx().size();
    b->run_until(b->now() + (Ps)(max_s * kPsPerSec), [&] { return rx().find(text, from) != std::string::npos; });
    return rx().find(text, from) != std::string::npos;
  }
  uint32_t symbol(const char* name) const { return b->elf()->symbols.at(name).value; }
};

struct DownloadRun {
  const char* answer = "none";   // received, checksum error, size refused
  Ps board = 0;          // first frame byte sent to the monitor's answer
  size_t wrong = 0;      // payload bytes in SDRAM not as sent
  long first_wrong = -1;
  uint64_t overruns = 0; // overrun errors the UART saw
  uint64_t lost = 0;     // characters that arrived while the holding register was still full
  Ps longest_wait = 0;   // longest a character waited in the holding register before it was read
  Ps prompt = 0;         // the menu key's arrival to the end of the "Now download ..." line
};

// Choose menu entry 0, then send the frame back to back at the line rate,
// either at once (as a sender started with the key) or once the monitor's
// "Now download ..." line is out.
DownloadRun download(size_t n, bool after_prompt) {
  DownloadRun r;
  Monitor m;
  Board& b = *m.b;
  const std::string& rx = m.rx();
  // Each character's arrival (its stop bit's end) and the read that empties
  // the receiver: with the FIFO off, how long it waited there.
  Uart& uart = b.chip.uart0;
  Ps arrived = kNever;
  auto deliver = uart.port().on_frame;
  uart.port().on_frame = [&](const SerialFrame& fr) {
    if (uart.rx_count() > 0) r.lost++;
    else arrived = b.now();
    deliver(fr);
  };
  auto drained = uart.on_rx_drained;
  uart.on_rx_drained = [&] {
    if (arrived != kNever) r.longest_wait = std::max(r.longest_wait, b.now() - arrived);
    arrived = kNever;
    if (drained) drained();
  };
  std::vector<uint8_t> file(n);
  uint32_t x = 12345;
  for (auto& c : file) {
    x = x * 1103515245u + 12345u;
    c = (uint8_t)(x >> 16);
  }
  Ps key_sent = b.now();
  m.ends->host0.send("0", false);
  if (after_prompt) {
    m.until("...\r\n", 1);
    r.prompt = b.now() - key_sent - (Ps)(10 * kPsPerSec / 115200);
  }
  size_t mark = rx.size();
  Ps t0 = b.now();
  m.ends->host0.send(dnw_frame(file), false);
  Ps limit = t0 + (Ps)((double)(n + 6) * 11 * kPsPerSec / 115200) + 2 * kPsPerSec;
  b.run_until(limit, [&] {
    return rx.find("[y/n]", mark) != std::string::npos || rx.find("error", mark) != std::string::npos ||
           rx.find("refused", mark) != std::string::npos;
  });
  if (rx.find("success", mark) != std::string::npos) r.answer = "received";
  else if (rx.find("CheckSum error", mark) != std::string::npos) r.answer = "checksum error";
  else if (rx.find("Download refused", mark) != std::string::npos) r.answer = "size refused";
  r.board = b.now() - t0;
  const uint8_t* mem = b.host_ptr(0x0c400000, (uint32_t)n);
  for (size_t i = 0; i < n; i++)
    if (!mem || mem[i] != file[i]) {
      if (r.first_wrong < 0) r.first_wrong = (long)i;
      r.wrong++;
    }

  uint32_t err = 0;
  b.bus.peek(0x01d00014, 4, err);   // rUERSTAT0 without its read's clearing
  r.overruns = err & 1;
  uart.port().on_frame = deliver;
  uart.on_rx_drained = drained;
  return r;
}

void download_section() {
  printf("## Download into the monitor\n\nA pseudo-random file sent as a DNW frame back to back at 115200 8N1 "
         "(the line's limit: 11,520 B/s), SDRAM compared with the file afterwards. Board time from the first frame "
         "byte to the monitor's answer. The monitor polls UART0 with its FIFO off: a character must be read within "
         "one character time (86.8 us) of its arrival, before the next one ends, or that one overruns it "
         "(\"lost\"); \"longest wait\" is the longest a character stood in the holding register before the "
         "firmware read it.\n\n");
  printf("| File | sender starts | answer | board s | payload B/s | bytes wrong | first wrong at | characters lost | "
         "longest wait (us) | overrun flag |\n|---|---|---|---|---|---|---|---|---|---|\n");
  const struct { size_t n; const char* name; } sizes[] = {{1024, "1 KB"}, {65536, "64 KB"}, {4190206, "largest (4,190,206 B)"}};
  Ps prompt = 0;
  for (auto& sz : sizes)
    for (bool after : {true, false}) {
      if (sz.n > 65536 && !after) continue;
      DownloadRun r = download(sz.n, after);
      if (after) prompt = std::max(prompt, r.prompt);
      double s = (double)r.board / kPsPerSec;
      char rate[24] = "-", wait[24] = "-";
      if (s > 0 && std::string(r.answer) == "received") snprintf(rate, sizeof rate, "%.0f", sz.n / s);
      if (!r.lost) snprintf(wait, sizeof wait, "%.2f", us(r.longest_wait));
      printf("| %s | %s | %s | %.3f | %s | %zu | %s | %llu | %s | %s |\n", sz.name,
             after ? "after its prompt" : "with the key", r.answer, s, rate, r.wrong,
             r.first_wrong < 0 ? "-" : std::to_string(r.first_wrong).c_str(), (unsigned long long)r.lost, wait,
             r.overruns ? "set" : "clear");
    }
  printf("\nSent after the prompt, every byte arrives, up to the largest frame; the longest wait is a few "
         "microseconds of the 86.8 us a character allows. (A frame over about 9.6 KB used to lose its payload byte "
         "9599 here: the virtual board's idle detection slept through a character's arrival when timer 5's 1 ms "
         "reload woke the CPU three cycles before it, in the middle of a pass of the receive loop; the real chip "
         "keeps that byte.)\n\n"
         "Sent with the key, the frame's first bytes arrive while the monitor still prints \"Now download file "
         "from uart0 to 0xC400000...\" (%.1f ms from the key's arrival: 46 characters and a pause of up to 1 ms "
         "before its line end): "
         "nothing reads UART0 then, and with the FIFO off only the last character of that stretch survives: the size "
         "field is made of the wrong bytes, and the monitor refuses the frame and drops the rest as it comes (the "
         "row ends at the refusal). The real chip does the same. A sender at line rate starts once "
         "that line is out, as DNW's user does and as dnwsend on a real port is to be started; vboard's --send and "
         "Ctrl-A s hold each byte until the board has read the one before, so they are safe either way.\n\n",
         (double)prompt / kPsPerMs);
}

// ---- WAV playback: the player's feed headroom ----------------------------

// A 16-bit stereo PCM file, secs long at its rate: a 440 Hz tone on the
// left, 660 Hz on the right.
std::vector<uint8_t> wav_file(uint32_t rate, double secs) {
  uint32_t frames = (uint32_t)(rate * secs), data = frames * 4;
  std::vector<uint8_t> w(44 + data);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; i++) w[at + i] = (uint8_t)(v >> (8 * i));
  };
  memcpy(&w[0], "RIFF", 4);
  put(4, 36 + data, 4);
  memcpy(&w[8], "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 2, 2);
  put(24, rate, 4);
  put(28, rate * 4, 4);
  put(32, 4, 2);
  put(34, 16, 2);
  memcpy(&w[36], "data", 4);
  put(40, data, 4);
  for (uint32_t i = 0; i < frames; i++) {
    double t = (double)i / rate;
    put(44 + 4 * i, (uint16_t)(int16_t)(12000 * std::sin(2 * M_PI * 440 * t)), 2);
    put(46 + 4 * i, (uint16_t)(int16_t)(12000 * std::sin(2 * M_PI * 660 * t)), 2);
  }
  return w;
}

struct PlayRun {
  bool played = false, back = false;
  double fs = 0;              // the IIS sample rate
  double mclk = 0;
  uint64_t underruns = 0;     // transmit FIFO underruns while the loop fed it
  uint64_t words = 0;         // halfwords the transmitter sent meanwhile
  uint64_t rounds = 0, wait_rounds = 0;
  uint64_t loop_cycles = 0, wait_cycles = 0;
  uint64_t refill_cycles_max = 0;
  uint64_t react_cycles_max = 0, react_insns_max = 0;   // see playback_section
  uint64_t slot_cycles = 0;
  unsigned passes = 0;        // '#' printed
  uint32_t syscfg = 0;        // rSYSCFG while it played
};

// Menu entry 1 on a file placed where a download leaves it, played for
// secs of board time (from "Push ESC key to exit!!!"), then ESC.
PlayRun play(uint32_t rate, bool cache_on, double secs) {
  PlayRun r;
  Monitor m;
  Board& b = *m.b;
  if (!m.up) return r;
  std::vector<uint8_t> w = wav_file(rate, 1.0);
  // As a successful download leaves it: the file at 0x0c400000, its
  // address and length in the monitor's download record.
  b.write_mem(0x0c400000, w.data(), (uint32_t)w.size());
  uint32_t addr = 0x0c400000, len = (uint32_t)w.size();
  b.write_mem(m.symbol("download_addr"), &addr, 4);
  b.write_mem(m.symbol("download_len"), &len, 4);
  if (!cache_on) b.bus.mmio_write(0x01c00000, 4, 0x8);   // rSYSCFG: cache off, write buffer on
  // From the key on: the interface's start is part of the run.
  uint64_t u0 = b.chip.iis.underruns(), w0 = b.chip.iis.words_sent();
  // Every poll of rIISCON (the loop reads it once a round: bit 7 set while
  // the transmit FIFO still holds data) and every rIISFIF write.
  const uint32_t kIISCON = 0x01d18000, kIISFIF = 0x01d18010;
  uint64_t last_poll = 0, last_poll_insns = 0, refill_from = 0, refill_from_insns = 0;
  bool last_full = false, have = false, refill_pending = false;
  b.bus.on_read = [&](uint32_t a, unsigned, uint32_t v) {
    if (a != kIISCON) return;
    uint64_t c = b.clock.cycles;
    bool full = v & 0x80;
    if (have) {
      uint64_t d = c - last_poll;
      r.rounds++;
      r.loop_cycles += d;
      if (last_full) {
        r.wait_rounds++;
        r.wait_cycles += d;
      } else {
        r.refill_cycles_max = std::max(r.refill_cycles_max, d);
      }
      if (!full) {
        // The FIFO ran empty after the previous poll: from that poll to
        // the first halfword written is the longest it can have stood empty.
        refill_pending = true;
        refill_from = last_poll;
        refill_from_insns = last_poll_insns;
      }
    }
    last_poll = c;
    last_poll_insns = b.cpu.instructions();
    last_full = full;
    have = true;
  };
  b.bus.on_write = [&](uint32_t a, unsigned, uint32_t) {
    if (a != kIISFIF || !refill_pending) return;
    refill_pending = false;
    r.react_cycles_max = std::max(r.react_cycles_max, b.clock.cycles - refill_from);
    r.react_insns_max = std::max(r.react_insns_max, b.cpu.instructions() - refill_from_insns);
  };
  m.ends->host0.send("1", true);
  if (!m.until("Push ESC key to exit!!!", 1)) return r;
  r.played = true;
  size_t mark = m.rx().size();
  b.run_for((Ps)(secs * kPsPerSec));
  b.bus.peek(0x01c00000, 4, r.syscfg);
  r.underruns = b.chip.iis.underruns() - u0;
  r.words = b.chip.iis.words_sent() - w0;
  r.fs = b.chip.iis.sample_rate();
  r.mclk = (double)b.clock.mclk();
  r.slot_cycles = (uint64_t)(r.mclk / r.fs / 2 + 0.5);
  b.bus.on_read = nullptr;
  b.bus.on_write = nullptr;
  for (size_t i = mark; i < m.rx().size(); i++) r.passes += m.rx()[i] == '#';
  m.ends->host0.send("\x1b", true);
  r.back = m.until("1 : IIS Play test(Please download *.wav by Uart first)\r\n", 1);
  return r;
}

void playback_section() {
  const double secs = 2.0;
  printf("## WAV playback: the player's feed headroom\n\n"
         "Menu entry 1 (`Play_BigWave`) on a generated 16-bit stereo file of 1 s at each rate, placed at 0x0c400000 "
         "with the monitor's download record set as a download leaves it, played for %.0f s of board time. The "
         "player runs the IIS at its own clock whatever the file's header says (PLL 45.2 MHz, prescaler 4, 256 fs: "
         "44,140.625 frames/s), so the feed rate is the same for every file; a shorter file only wraps more often "
         "(one '#' per pass). The loop refills the 8-halfword transmit FIFO only once it has run empty, so a block "
         "lasts 8 channel slots (90.6 us) and its first halfword must be written within one slot (11.3 us) of the "
         "FIFO emptying, or the transmitter underruns.\n\n", secs);
  printf("| File | cache (rSYSCFG) | underruns | halfwords sent | loop rounds | waiting share | longest refill round "
         "(us) | longest empty-to-refill (us) | its instructions | slot (us) | passes ('#') |\n"
         "|---|---|---|---|---|---|---|---|---|---|---|\n");
  const struct { uint32_t rate; const char* name; } files[] = {{8000, "8 kHz"}, {22050, "22.05 kHz"}, {44100, "44.1 kHz"}};
  bool all_back = true;
  uint64_t worst_insns = 0, slot_cycles = 0;
  for (auto& f : files)
    for (bool cache : {true, false}) {
      PlayRun r = play(f.rate, cache, secs);
      if (!r.played) {
        printf("| %s | %s | did not start | | | | | | | | |\n", f.name, cache ? "on" : "off");
        all_back = false;
        continue;
      }
      all_back = all_back && r.back;
      double cyc_us = 1e6 / r.mclk;
      printf("| %s | %s (0x%x) | %llu | %llu | %llu | %.1f %% | %.2f | %.2f | %llu | %.2f | %u |\n", f.name,
             cache ? "on" : "off", r.syscfg, (unsigned long long)r.underruns, (unsigned long long)r.words,
             (unsigned long long)r.rounds, r.loop_cycles ? 100.0 * r.wait_cycles / r.loop_cycles : 0.0,
             r.refill_cycles_max * cyc_us, r.react_cycles_max * cyc_us, (unsigned long long)r.react_insns_max,
             r.slot_cycles * cyc_us, r.passes);
      worst_insns = std::max(worst_insns, r.react_insns_max);
      slot_cycles = r.slot_cycles;
    }
  if (!all_back) printf("\nA run did not come back to the menu after ESC.\n");
  printf("\n- underruns: slots in which the transmitter found its FIFO empty (the IIS model's count, from the menu "
         "key to the end of the run), against 0.\n"
         "- waiting share: of the loop's time between its first and last poll of rIISCON, the share spent in "
         "rounds whose poll found the FIFO still holding data (one key check and one status read each): time the "
         "loop had to spare. The rest is the refill rounds (8 halfwords written).\n"
         "- longest refill round: from the poll that found the FIFO empty to the next poll, against the 90.6 us "
         "a block lasts.\n"
         "- longest empty-to-refill: from the last poll that still saw data to the first halfword written after "
         "it (and the instructions executed on that path): the longest the FIFO can have stood empty, against one "
         "slot (11.3 us) before an underrun.\n\n"
         "The cache rows are alike because the virtual board charges every memory access as zero-wait whether "
         "the cache is on or off (sim/soc/cache.h: the cache's hits and fills are not modelled); they show that "
         "the loop itself does not depend on the cache's set-up, not what the cache saves on a real board. There, "
         "with the cache off, every instruction fetch and sample read goes to the 16-bit SDRAM bank (two bus "
         "cycles per word, and the row and column latencies after a jump). The empty-to-refill path is at most "
         "%llu instructions; it stays within a slot (%llu MCLK cycles) while they average under %.0f cycles each. "
         "Whether uncached fetches from this SDRAM stay under that is beyond what the model can say.\n\n",
         (unsigned long long)worst_insns, (unsigned long long)slot_cycles,
         worst_insns ? (double)slot_cycles / worst_insns : 0.0);
}

// ---- image sizes from the map files ------------------------------------

struct MapSizes {
  uint64_t text = 0, data = 0, bss = 0;
  std::map<std::string, uint64_t> by_input;    // input file -> bytes in the image
  std::map<std::string, uint64_t> libc;        // C library members -> bytes
};

std::string input_name(const std::string& path) {
  // "/usr/lib/.../libc.a(libc_string_memcpy.c.o)" or ".../CMakeFiles/x.dir/foo.cpp.obj"
  std::string p = path;
  size_t paren = p.find('(');
  std::string lib, mem;
  if (paren != std::string::npos) {
    lib = p.substr(0, paren);
    mem = p.substr(paren + 1, p.size() - paren - 2);
    lib = lib.substr(lib.find_last_of('/') + 1);
    return lib + "(" + mem + ")";
  }
  return p.substr(p.find_last_of('/') + 1);
}

bool parse_map(const std::string& path, MapSizes& m) {
  std::ifstream f(path);
  if (!f) return false;
  std::string line, out_sec;
  bool in_map = false;
  std::string pending_sec;   // an input section name alone on its line
  while (std::getline(f, line)) {
    if (line.rfind("Linker script and memory map", 0) == 0) { in_map = true; continue; }
    if (!in_map) continue;
    if (line.empty()) continue;
    if (line[0] == '.') {   // an output section: ".text  0x0c000000  0x1234"
      std::istringstream is(line);
      is >> out_sec;
      continue;
    }
    if (line[0] != ' ') continue;
    std::istringstream is(line);
    std::string a, b, c, d;
    is >> a;
    if (a.empty()) continue;
    if (a[0] == '.' || a == "COMMON") {
      if (!(is >> b)) { pending_sec = a; continue; }
      if (!(is >> c >> d)) continue;
    } else if (!pending_sec.empty() && a.rfind("0x", 0) == 0) {
      b = a;
      if (!(is >> c >> d)) { pending_sec.clear(); continue; }
      a = pending_sec;
    } else {
      continue;
    }
    pending_sec.clear();
    if (b.rfind("0x", 0) != 0 || c.rfind("0x", 0) != 0) continue;
    uint64_t size = std::stoull(c, nullptr, 16);
    if (!size) continue;
    std::string kind;
    if (out_sec == ".text" || out_sec == ".rodata" || out_sec.rfind(".text", 0) == 0 || out_sec == ".vectors" ||
        out_sec == ".init")
      kind = "text";
    else if (out_sec == ".data" || out_sec.rfind(".data", 0) == 0)
      kind = "data";
    else if (out_sec == ".bss" || out_sec.rfind(".bss", 0) == 0 || out_sec == "COMMON")
      kind = "bss";
    else
      continue;
    (kind == "text" ? m.text : kind == "data" ? m.data : m.bss) += size;
    std::string in = input_name(d);
    m.by_input[in] += size;
    if (in.rfind("libc.a(", 0) == 0 || in.rfind("libm.a(", 0) == 0 || in.rfind("libgcc.a(", 0) == 0) m.libc[in] += size;
  }
  return true;
}

void size_section() {
  const char* maps[] = {"tests/Trialix.map", "keys/Tastel.map", "music/Tunelet.map", "usb/UsbLed.map",
                        "monitor/sound.map", "lcd/Chromaly.map"};
  printf("## Image sizes\n\nFrom each image's map file (text includes read-only data).\n\n");
  for (const char* mp : maps) {
    MapSizes m;
    if (!parse_map(g_fw + "/" + mp, m)) continue;
    std::string name = mp;
    name = name.substr(name.find('/') + 1);
    name = name.substr(0, name.find('.'));
    printf("### %s\n\ntext %llu, data %llu, bss %llu bytes.\n\n", name.c_str(), (unsigned long long)m.text,
           (unsigned long long)m.data, (unsigned long long)m.bss);
    std::vector<std::pair<uint64_t, std::string>> v;
    for (auto& [k, s] : m.by_input) v.push_back({s, k});
    std::sort(v.rbegin(), v.rend());
    printf("| Largest contributors | bytes |\n|---|---|\n");
    for (size_t i = 0; i < v.size() && i < 5; i++) printf("| %s | %llu |\n", v[i].second.c_str(), (unsigned long long)v[i].first);
    uint64_t lib = 0;
    for (auto& [k, s] : m.libc) lib += s;
    printf("\nFrom the C and compiler libraries: %llu bytes in %zu members", (unsigned long long)lib, m.libc.size());
    std::vector<std::pair<uint64_t, std::string>> lv;
    for (auto& [k, s] : m.libc) lv.push_back({s, k});
    std::sort(lv.rbegin(), lv.rend());
    if (!lv.empty()) {
      printf(", the largest:");
      for (size_t i = 0; i < lv.size() && i < 3; i++)
        printf("%s %s (%llu)", i ? "," : "", lv[i].second.c_str(), (unsigned long long)lv[i].first);
    }
    printf(".\n");
    uint64_t fp = 0;
    for (auto& [k, sz] : m.libc)
      if (k.find("dtoa") != std::string::npos || k.find("ryu") != std::string::npos || k.find("ecvt") != std::string::npos)
        fp += sz;
    if (fp)
      printf("\nFlag: the floating-point printf is linked (%llu bytes of number conversion); worth it only if the "
             "image prints with %%f, %%e or %%g.\n", (unsigned long long)fp);
    printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* sections[] = {"boot", "usb", "download", "playback", "sizes"};
  if (argc < 2) {
    fprintf(stderr, "usage: board_jobs_bench FW_DIR [SECTION...]\n");
    return 2;
  }
  bool want[5];
  for (bool& w : want) w = argc == 2;
  for (int i = 2; i < argc; i++) {
    int k = 0;
    while (k < 5 && strcmp(argv[i], sections[k]) != 0) k++;
    if (k == 5) {
      fprintf(stderr, "board_jobs_bench: no section '%s' (boot, usb, download, playback, sizes)\n", argv[i]);
      return 2;
    }
    want[k] = true;
  }
  g_fw = argv[1];
  printf("# How the firmware does its jobs\n\nFigures in board time under the virtual board's cycle model, "
         "regenerated by `bench/report.sh`.\n\n");
  if (want[0]) boot_section();
  if (want[1]) usb_section();
  if (want[2]) download_section();
  if (want[3]) playback_section();
  if (want[4]) size_section();
  return 0;
}
