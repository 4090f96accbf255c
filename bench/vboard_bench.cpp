// Speed of the virtual board, as ratios measured in one run:
// - three loops (ALU, RAM load/store, register polling): instructions per
//   second with the per-block accounting and with the per-instruction
//   reference, beside raw Unicorn running the same code;
// - three whole runs (Trialix booting to its prompt, Tunelet playing for
//   20 s of board time, the USB image enumerated with two LED packets in
//   5 s): host time against board time, and the instruction rate beside raw
//   Unicorn on the image's hottest loop; on the reference also with the
//   alignment watch.
// Usage: vboard_bench [PASSES] [FW_DIR]
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/board/board.h"
#include "sim/host/ends.h"
#include "sim/host/usb_led.h"

using namespace vb;
using Accounting = BoardOptions::Accounting;

namespace {

struct Loop {
  const char* name;
  std::vector<uint32_t> code;  // loop body ends with bne; then "b ." at `end`
  unsigned insns_per_pass;
  unsigned share;              // runs passes / share passes (memory loops are slow)
};

const uint32_t kBase = 0x0c000000, kData = 0x0c100000, kReg = 0x01d00010;  // rUTRSTAT0

const Loop kLoops[] = {
    {"alu", {0xe0811002, 0xe0233001, 0xe2500001, 0x1afffffb, 0xeafffffe}, 4, 1},         // add, eor, subs, bne
    {"ram load/store", {0xe5941000, 0xe5841004, 0xe2500001, 0x1afffffb, 0xeafffffe}, 4, 4},  // ldr, str, subs, bne
    {"register poll", {0xe5951000, 0xe2500001, 0x1afffffc, 0xeafffffe}, 3, 4},            // ldr [rUTRSTAT0], subs, bne
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- raw Unicorn ---------------------------------------------------------

struct RawMmio {
  std::function<uint32_t()> read = [] { return 6u; };
};
uint64_t raw_mmio_read(uc_engine*, uint64_t, unsigned, void* ud) { return static_cast<RawMmio*>(ud)->read(); }
void raw_mmio_write(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}

// Raw Unicorn (no hooks) from `start` until `until`, with SDRAM holding
// `image` (bytes at kBase) and every register area answering through mmio.
// Returns seconds.
double raw_run(const std::vector<uint8_t>& image, uint32_t start, uint32_t until, const uint32_t* r4, RawMmio& mmio) {
  uc_engine* uc;
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
  std::vector<uint8_t> ram(0x800000);
  memcpy(ram.data(), image.data(), std::min(image.size(), ram.size()));
  uc_mem_map_ptr(uc, kBase, ram.size(), UC_PROT_ALL, ram.data());
  uc_mmio_map(uc, 0x01c00000, 0x400000, raw_mmio_read, &mmio, raw_mmio_write, &mmio);
  uc_mmio_map(uc, 0x02000000, 0x400000, raw_mmio_read, &mmio, raw_mmio_write, &mmio);
  for (int i = 0; i < 6; i++) uc_reg_write(uc, UC_ARM_REG_R0 + i, &r4[i]);
  uint32_t sp = kBase + 0x7ff000;
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  auto t0 = std::chrono::steady_clock::now();
  uc_emu_start(uc, start, until, 0, 0);
  double s = seconds_since(t0);
  uc_close(uc);
  return s;
}

double raw_loop_mips(const Loop& l, uint32_t passes) {
  std::vector<uint8_t> img(l.code.size() * 4);
  memcpy(img.data(), l.code.data(), img.size());
  uint32_t r[6] = {passes, 0, 3, 0, kData, kReg};
  RawMmio m;
  double s = raw_run(img, kBase, kBase + 4 * ((uint32_t)l.code.size() - 1), r, m);
  return (double)passes * l.insns_per_pass / s / 1e6;
}

// ---- QEMU's system emulation, an outside anchor -----------------------------

// The same loop on qemu-system-arm (Debian's package; the versatilepb
// board, an ARM926 core: the loop's instructions are ARMv4 and cost the
// same there): a prologue sets the registers the loop uses (the data at
// 1 MB in its RAM, the polled register its UART's flag register), the loop
// runs, semihosting's SYS_EXIT ends QEMU. MIPS from the difference between
// `passes` passes and one (QEMU's own start-up). 0 when QEMU is not there.
double qemu_loop_mips(const Loop& l, uint32_t passes) {
  static const bool have = system("command -v qemu-system-arm >/dev/null 2>&1") == 0;
  if (!have) return 0;
  const uint32_t base = 0x10000;   // where QEMU loads a raw -kernel image
  std::vector<uint32_t> body(l.code.begin(), l.code.end() - 1);   // without the final "b ."
  auto ldr = [](int rd, uint32_t at, uint32_t target) { return 0xe59f0000u | (uint32_t)rd << 12 | (target - (at + 8)); };
  const uint32_t n = 6 + (uint32_t)body.size() + 4, lit = base + 4 * n;
  auto image = [&](uint32_t count) {
    std::vector<uint32_t> c;
    c.push_back(ldr(0, base, lit));                 // r0: passes
    c.insert(c.end(), {0xe3a01000, 0xe3a02003, 0xe3a03000});   // r1 = 0, r2 = 3, r3 = 0
    c.push_back(ldr(4, base + 16, lit + 4));        // r4: data
    c.push_back(ldr(5, base + 20, lit + 8));        // r5: a device register
    c.insert(c.end(), body.begin(), body.end());
    uint32_t at = base + 4 * (uint32_t)c.size();
    c.insert(c.end(), {0xe3a00018, ldr(1, at + 4, lit + 12), 0xef123456, 0xeafffffe});   // SYS_EXIT
    c.insert(c.end(), {count, 0x00100000, 0x101f1018, 0x20026});
    std::string path = "/tmp/vboard_bench_qemu_" + std::to_string(getpid()) + ".bin";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return std::string();
    fwrite(c.data(), 4, c.size(), f);
    fclose(f);
    return path;
  };
  auto timed = [&](uint32_t count) {
    std::string path = image(count);
    std::string cmd = "QEMU_AUDIO_DRV=none qemu-system-arm -M versatilepb -cpu arm926 -m 128 -display none "
                      "-serial null -monitor none -semihosting -kernel " + path + " >/dev/null 2>&1";
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
      auto t0 = std::chrono::steady_clock::now();
      if (system(cmd.c_str()) != 0) best = -1e9;
      best = std::min(best, seconds_since(t0));
    }
    unlink(path.c_str());
    return best;
  };
  double s = timed(passes) - timed(1);
  return s > 0 ? (double)passes * l.insns_per_pass / s / 1e6 : 0;
}

// ---- the virtual board ------------------------------------------------------

struct Figures {
  double host_s = 0;
  Ps board = 0;
  uint64_t insns = 0;
  Cpu::Stats stats;
  double mips() const { return insns / host_s / 1e6; }
  double ratio() const { return (double)board / kPsPerSec / host_s; }
};

// The CPU alone on the loop, every register area answering 6 at once (no
// bus, no device model): what the cycle accounting costs by itself.
struct Bare : MmioTarget {
  uint32_t mmio_read(uint32_t, unsigned) override { return 6; }
  void mmio_write(uint32_t, unsigned, uint32_t) override {}
};

Figures cpu_loop(const Loop& l, uint32_t passes) {
  Clock clock(64000000);
  Cpu cpu(clock);
  std::vector<uint8_t> ram(0x800000);
  memcpy(ram.data(), l.code.data(), l.code.size() * 4);
  Bare bare;
  cpu.map_ram(kBase, (uint32_t)ram.size(), ram.data());
  cpu.map_mmio(0x01c00000, 0x400000, &bare);
  cpu.set_reg(0, passes);
  cpu.set_reg(2, 3);
  cpu.set_reg(4, kData);
  cpu.set_reg(5, kReg);
  cpu.set_reg(15, kBase);
  cpu.set_trap(kBase + 4 * ((uint32_t)l.code.size() - 1));
  auto h0 = std::chrono::steady_clock::now();
  while (cpu.run(~0ull) != StopReason::Trap) {
  }
  Figures f;
  f.host_s = seconds_since(h0);
  f.board = clock.now();
  f.insns = cpu.instructions();
  f.stats = cpu.stats();
  return f;
}

// Best of several, to see through a busy machine.
constexpr int kTries = 5;
template <typename F>
Figures best_of(F run) {
  Figures best = run();
  for (int i = 1; i < kTries; i++) {
    Figures f = run();
    if (f.host_s < best.host_s) best = f;
  }
  return best;
}

Figures board_loop(const Loop& l, uint32_t passes, Accounting a) {
  BoardOptions o;
  o.echo_warnings = false;
  o.accounting = a;
  Board b(o);
  b.write_mem(kBase, l.code.data(), (uint32_t)l.code.size() * 4);
  b.boot();
  b.cpu.set_reg(0, passes);
  b.cpu.set_reg(2, 3);
  b.cpu.set_reg(4, kData);
  b.cpu.set_reg(5, kReg);
  b.set_trap(kBase + 4 * ((uint32_t)l.code.size() - 1));
  uint64_t i0 = b.cpu.instructions();
  Ps t0 = b.now();
  auto h0 = std::chrono::steady_clock::now();
  b.run_until(kNever);
  Figures f;
  f.host_s = seconds_since(h0);
  f.board = b.now() - t0;
  f.insns = b.cpu.instructions() - i0;
  f.stats = b.cpu.stats();
  return f;
}

struct WholeRun {
  const char* name;
  const char* image;
  std::function<void(Board&, BoardEnds&)> run;
};

Figures whole_run(const std::string& fw, const WholeRun& w, Accounting a, bool watch_alignment = false) {
  BoardOptions o;
  o.echo_warnings = false;
  o.accounting = a;
  o.check_alignment = watch_alignment;
  Board b(o);
  BoardEnds ends(b, o.host_baud);
  b.bus.set_write_logging(false);
  b.load_elf(fw + "/" + w.image);
  b.boot();
  auto h0 = std::chrono::steady_clock::now();
  w.run(b, ends);
  Figures f;
  f.host_s = seconds_since(h0);
  f.board = b.now();
  f.insns = b.cpu.instructions();
  f.stats = b.cpu.stats();
  return f;
}

// Raw Unicorn on an image's hottest loop: from `from` to `until`.
double raw_image_mips(const std::string& path, uint32_t from, uint32_t until, const uint32_t* regs, uint64_t insns,
                      RawMmio& m) {
  ElfImage img = ElfImage::read(path);
  std::vector<uint8_t> ram(0x800000);
  for (const auto& s : img.segments)
    if (s.paddr >= kBase && s.paddr - kBase + s.data.size() <= ram.size())
      memcpy(ram.data() + (s.paddr - kBase), s.data.data(), s.data.size());
  double s = raw_run(ram, from, until, regs, m);
  return insns / s / 1e6;
}

uint32_t sym(const std::string& path, const char* name) {
  ElfImage img = ElfImage::read(path);
  auto it = img.symbols.find(name);
  if (it == img.symbols.end()) throw std::runtime_error(path + ": no symbol " + name);
  return it->second.value;
}

// Address of the first BL from function `in` to function `to` (the head of
// a loop that starts with the call).
uint32_t call_site(const std::string& path, const char* in, const char* to) {
  ElfImage img = ElfImage::read(path);
  uint32_t from = sym(path, in), target = sym(path, to);
  for (const auto& s : img.segments) {
    for (uint32_t a = from; a + 4 <= s.paddr + s.data.size() && a < from + 0x1000; a += 4) {
      if (a < s.paddr) break;
      uint32_t w;
      memcpy(&w, s.data.data() + (a - s.paddr), 4);
      if ((w & 0x0f000000) == 0x0b000000 && a + 8 + ((int32_t)(w << 8) >> 6) == target) return a;
    }
  }
  throw std::runtime_error(path + ": no call from " + in + " to " + to);
}

void print_stats(const Cpu::Stats& s) {
  printf("    blocks analysed %llu (per instruction %llu, code hooks %llu), counting loops run forward %llu "
         "(%llu passes), ambiguous accesses %llu, costliest block %u cycles\n",
         (unsigned long long)s.blocks_decoded, (unsigned long long)s.per_insn_blocks,
         (unsigned long long)s.code_hooks, (unsigned long long)s.loops_run_forward,
         (unsigned long long)s.passes_run_forward, (unsigned long long)s.ambiguous_accesses, s.longest_block);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t passes = argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 0) : 20000000;
  std::string fw = argc > 2 ? argv[2] : FW_DIR;

  printf("Loops (%u passes, memory loops a quarter; best of %d): MIPS, and the ratio to raw Unicorn\n"
         "on the same code; the board's accounting per block and per instruction (reference), and the\n"
         "CPU alone with a device that answers at once (no bus or device model)\n",
         passes, kTries);
  printf("(qemu: qemu-system-arm's system emulation on the same loop, when installed; 0: not there)\n");
  printf("%-16s %8s %8s %6s %9s %6s %8s %6s %8s %8s %10s %8s %8s %8s\n", "loop", "raw", "blocks", "ratio", "reference",
         "ratio", "cpu only", "ratio", "host s", "board s", "board/host", "qemu", "raw/qemu", "blk/qemu");
  for (const Loop& l : kLoops) {
    uint32_t n = passes / l.share;
    double raw = 0;
    for (int i = 0; i < kTries; i++) raw = std::max(raw, raw_loop_mips(l, n));
    Figures f = best_of([&] { return board_loop(l, n, Accounting::Blocks); });
    Figures r = board_loop(l, n / 4, Accounting::Reference);
    Figures c = best_of([&] { return cpu_loop(l, n); });
    double q = qemu_loop_mips(l, l.share == 1 ? 8 * n : n);
    printf("%-16s %8.1f %8.1f %6.2f %9.1f %6.2f %8.1f %6.2f %8.3f %8.3f %10.2f %8.1f %8.3f %8.3f\n", l.name, raw,
           f.mips(), f.mips() / raw, r.mips(), r.mips() / raw, c.mips(), c.mips() / raw, f.host_s,
           (double)f.board / kPsPerSec, f.ratio(), q, q > 0 ? raw / q : 0, q > 0 ? f.mips() / q : 0);
  }

  const std::string trialix = fw + "/tests/Trialix.elf", tunelet = fw + "/music/Tunelet.elf",
                    usbled = fw + "/usb/UsbLed.elf";
  const WholeRun runs[] = {
      {"Trialix boot to its prompt", "tests/Trialix.elf",
       [](Board& b, BoardEnds& e) {
         b.run_until(10 * kPsPerSec,
                     [&] { return e.host0.received().find("Select the function to test?") != std::string::npos; });
       }},
      {"Tunelet, 20 s", "music/Tunelet.elf", [](Board& b, BoardEnds&) { b.run_for(20 * kPsPerSec); }},
      {"UsbLed, 2 LED packets, 5 s", "usb/UsbLed.elf",
       [](Board& b, BoardEnds& e) {
         UsbLedSender s(e.usb);
         s.send(0x2);
         s.send(0x4);
         b.run_for(5 * kPsPerSec);
       }},
  };

  // Raw Unicorn on each image's hottest loop: Trialix's Delay loop (ADD,
  // CMP, BGT), Tunelet's delay (SUBS, BCS), the USB image's service loop
  // (the controller answering "nothing" until it reports a suspend change).
  const uint32_t kRawPasses = 20000000;
  double raw_hot[3] = {0, 0, 0};
  try {
    uint32_t d = sym(trialix, "Delay");
    uint32_t r[6] = {0, kRawPasses, 0, 0, 0, 0};
    RawMmio m;
    raw_hot[0] = raw_image_mips(trialix, d + 0x4c, d + 0x58, r, 3ull * kRawPasses, m);
    uint32_t t = sym(tunelet, "delay");
    uint32_t r2[6] = {kRawPasses, 0, 0, 0, 0, 0};
    raw_hot[1] = raw_image_mips(tunelet, t, t + 8, r2, 2ull * kRawPasses, m);
    uint32_t rd = sym(usbled, "D12RdInt"), susp = sym(usbled, "D12SuspChgProc"), main_loop = call_site(usbled, "main", "D12RdInt");
    (void)rd;
    RawMmio um;
    uint64_t reads = 0, limit = 2ull * kRawPasses / 10;
    um.read = [&] { return ++reads >= limit ? 0x80u : 0u; };
    uint32_t r3[6] = {0, 0, 0, 0, 0, 0};
    // A pass: BL, 6 in D12RdInt, 17 of tests and branches: 24 instructions, two reads.
    raw_hot[2] = raw_image_mips(usbled, main_loop, susp, r3, 12ull * limit, um);
  } catch (const std::exception& e) {
    fprintf(stderr, "vboard_bench: %s\n", e.what());
    return 1;
  }

  printf("\nWhole runs (blocks: best of %d): host time against board time; MIPS counts every\n"
         "instruction the board ran, raw is Unicorn alone on the image's hottest loop\n", kTries);
  printf("%-28s %-10s %9s %9s %10s %12s %10s %10s\n", "run", "accounting", "host s", "board s", "board/host",
         "instructions", "MIPS", "raw MIPS");
  int i = 0;
  for (const auto& w : runs) {
    for (Accounting a : {Accounting::Blocks, Accounting::Reference}) {
      Figures f = a == Accounting::Blocks ? best_of([&] { return whole_run(fw, w, a); }) : whole_run(fw, w, a);
      printf("%-28s %-10s %9.3f %9.3f %10.1f %12llu %10.1f %10.1f\n", w.name,
             a == Accounting::Blocks ? "blocks" : "reference", f.host_s, (double)f.board / kPsPerSec, f.ratio(),
             (unsigned long long)f.insns, f.mips(), raw_hot[i]);
      if (a == Accounting::Blocks) print_stats(f.stats);
    }
    // The alignment watch (vboard --check-alignment): the reference with a
    // memory hook on every load and store.
    Figures f = whole_run(fw, w, Accounting::Reference, true);
    printf("%-28s %-10s %9.3f %9.3f %10.1f %12llu %10.1f %10.1f\n", w.name, "+alignment", f.host_s,
           (double)f.board / kPsPerSec, f.ratio(), (unsigned long long)f.insns, f.mips(), raw_hot[i]);
    i++;
  }
  return 0;
}
