// How well the firmware does its jobs, in board time under the cycle
// model: the figures a board developer would quote.  Prints a Markdown
// report on standard output (bench/report.sh writes it to bench/REPORT.md).
//
//   board_jobs_bench FW_DIR
//
// - Boot: board time from reset to the first console byte and to the
//   console text that says the image is ready.
// - USB: from the start of a bulk OUT transaction (an LED packet) to the
//   firmware's rPDATC write, and from a SETUP to the first IN data of its
//   answer, over 1,000 of each: median and worst.
// - Image sizes: text, data and bss of every image from its map file, the
//   five largest contributors, and what the C library brought in.
#include <algorithm>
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
    if (r.kind == UsbRecord::Out && r.ep == 2 && r.hs == UsbHandshake::Ack) out_end = r.time;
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
  printf("| start of an LED packet's acknowledged OUT transaction to the rPDATC write, firmware idle | %.1f | %.1f | %zu |\n",
         out.median(), out.worst(), out.v.size());
  printf("| the same, packets back to back (the firmware still printing the last one's line) | %.1f | %.1f | %zu |\n",
         burst.median(), burst.worst(), burst.v.size());
  printf("| SETUP of GET_DESCRIPTOR(device) to its first IN data | %.1f | %.1f | %zu |\n", setup.median(), setup.worst(),
         setup.v.size());
  if (lost) printf("\n%d LED packets gave no LED change after their OUT transaction within 1 s.\n", lost);
  printf("\nFrom the transaction's start: the controller model takes an OUT packet's data and raises its interrupt "
         "when the transaction starts rather than about 10 us later when its handshake ends, so a figure from the end "
         "would come out negative for a quick answer. The host polls IN once per transaction slot as a PC does; the "
         "SETUP figure includes its NAKed polls.\n\n");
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

struct DownloadRun {
  bool done = false;
  Ps board = 0;          // first frame byte sent to the monitor's answer
  size_t wrong = 0;      // payload bytes in SDRAM not as sent
  long first_wrong = -1;
  uint64_t overruns = 0; // overrun errors the UART saw
};

// Choose menu entry 0, then send the frame back to back at the line rate,
// either at once (as a sender started with the key) or once the monitor's
// "Now download ..." line is out.
DownloadRun download(size_t n, bool after_prompt) {
  DownloadRun r;
  BoardOptions o;
  o.echo_warnings = false;
  o.wiring = "sound";
  Board b(o);
  BoardEnds ends(b, o.host_baud);
  b.bus.set_write_logging(false);
  b.load_elf(g_fw + "/monitor/sound.elf");
  const std::string& rx = ends.host0.received();
  const char* menu_end = "1 : IIS Play test(Please download *.wav by Uart first)\r\n";
  b.run_until(5 * kPsPerSec, [&] { return rx.find(menu_end) != std::string::npos; });
  std::vector<uint8_t> file(n);
  uint32_t x = 12345;
  for (auto& c : file) {
    x = x * 1103515245u + 12345u;
    c = (uint8_t)(x >> 16);
  }
  ends.host0.send("0", false);
  if (after_prompt) b.run_until(b.now() + kPsPerSec, [&] { return rx.find("...\r\n") != std::string::npos; });
  size_t mark = rx.size();
  Ps t0 = b.now();
  ends.host0.send(dnw_frame(file), false);
  Ps limit = t0 + (Ps)((double)(n + 6) * 11 * kPsPerSec / 115200) + 2 * kPsPerSec;
  b.run_until(limit, [&] {
    return rx.find("[y/n]", mark) != std::string::npos || rx.find("error", mark) != std::string::npos;
  });
  r.done = rx.find("success", mark) != std::string::npos;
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
  return r;
}

void download_section() {
  printf("## Download into the monitor\n\nA pseudo-random file sent as a DNW frame back to back at 115200 8N1 "
         "(the line's limit: 11,520 B/s), SDRAM compared with the file afterwards. Board time from the first frame "
         "byte to the monitor's answer.\n\n");
  printf("| File | sender starts | answer | board s | payload B/s | bytes wrong | first wrong at | overrun flag |\n|---|---|---|---|---|---|---|---|\n");
  const struct { size_t n; const char* name; } sizes[] = {{1024, "1 KB"}, {65536, "64 KB"}, {4190206, "largest (4,190,206 B)"}};
  for (auto& sz : sizes)
    for (bool after : {true, false}) {
      if (sz.n > 65536 && !after) continue;
      DownloadRun r = download(sz.n, after);
      double s = (double)r.board / kPsPerSec;
      printf("| %s | %s | %s | %.3f | %.0f | %zu | %s | %s |\n", sz.name, after ? "after its prompt" : "with the key",
             r.done ? "received" : "no success", s, s > 0 ? sz.n / s : 0.0, r.wrong,
             r.first_wrong < 0 ? "-" : std::to_string(r.first_wrong).c_str(), r.overruns ? "set" : "clear");
    }
  printf("\nFound, not mended yet: sent after its prompt, a frame longer than about 9.6 KB loses one byte at "
         "payload position 9599 (the rest arrives shifted by one, so the checksum fails), and sent with the key the "
         "frame's first bytes are lost while the monitor still prints its prompt.\n\n");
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
  if (argc != 2) {
    fprintf(stderr, "usage: board_jobs_bench FW_DIR\n");
    return 2;
  }
  g_fw = argv[1];
  printf("# How the firmware does its jobs\n\nFigures in board time under the virtual board's cycle model, "
         "regenerated by `bench/report.sh`.\n\n");
  boot_section();
  usb_section();
  download_section();
  size_section();
  return 0;
}
