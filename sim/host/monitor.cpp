/*
 * Turns one command line into one text reply: execute() splits the line into words, checks how
 * many there are, and hands the work to a private method or to a callback in ctl_. Commands that
 * advance board time go through bench_.run_until() and reply after that run has ended; the queries
 * format what board_ holds at that moment. step() and run_for() ask for the stopped state before
 * they run, so the board is left frozen afterwards. Bad input comes back as an err() line, and a
 * std::exception raised while a command is carried out takes the same form.
 */
#include "sim/host/monitor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <vector>

#include "sim/board/bench.h"
#include "sim/board/board.h"

namespace vb {

namespace {

// The cast matters: tolower is undefined for negative values, which bytes above 0x7f become where
// char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// Runs of blanks count as one separator and there is no quoting, so a file name with a blank in it
// becomes two words and fails snapshot's word count.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

std::string err(const std::string& what) { return "error: " + what + "\n"; }

// Takes the whole string or nothing, and leaves v alone on failure. Base 0 accepts decimal, 0x hex
// and leading-zero octal: "16" and "0x10" both give 16, "010" gives 8. The minus sign is refused
// by hand because strtoull negates in unsigned arithmetic, which can land a negative number back
// in range.
bool parse_u32(const std::string& s, uint32_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long x = std::strtoull(s.c_str(), &end, 0);
  if (*end || errno || x > 0xffffffffull || s[0] == '-') return false;
  v = (uint32_t)x;
  return true;
}

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

const char* mode_name(uint32_t m) {
  // The low five bits hold the mode. A value that is no ARM mode gives "?", which psr_text() looks
  // for to add the raw number.
  switch (m & 0x1f) {
    case 0x10: return "usr";
    case 0x11: return "fiq";
    case 0x12: return "irq";
    case 0x13: return "svc";
    case 0x17: return "abt";
    case 0x1b: return "und";
    case 0x1f: return "sys";
    default: return "?";
  }
}

// "nZCv IF a svc": the flags (upper case set), I, F, T, the mode.
std::string psr_text(uint32_t v) {
  // For example 0x600000d3 gives "0x600000d3  nZCv IFt svc": Z and C set, both interrupts masked,
  // ARM state, mode 0x13.
  std::string s = hex8(v) + "  ";
  const char* f = "NZCV";
  // The flags lie in bits 31 down to 28, so i = 0 tests N and i = 3 tests V.
  for (int i = 0; i < 4; i++) s += (v >> (31 - i)) & 1 ? f[i] : (char)std::tolower(f[i]);
  s += ' ';
  s += (v & 0x80) ? 'I' : 'i';
  s += (v & 0x40) ? 'F' : 'f';
  s += (v & 0x20) ? 'T' : 't';
  s += ' ';
  s += mode_name(v);
  if (std::string(mode_name(v)) == "?") s += "(mode bits " + std::to_string(v & 0x1f) + ")";
  return s;
}

}  // namespace

// The bench and the board are held by reference and must outlive the monitor; the callbacks are
// moved in and belong to it.
Monitor::Monitor(Bench& bench, Board& board, Control control) : bench_(bench), board_(board), ctl_(std::move(control)) {}

std::string Monitor::help() {
  return "monitor commands:\n"
         "  help                      this list\n"
         "  stop / cont               freeze board time / resume it\n"
         "  step [N]                  run N instructions (default 1), then stay stopped\n"
         "  run-for TIME              run TIME of board time (2ms, 1.5s, 300us), then stop\n"
         "  time                      board time, MCLK cycles, instructions\n"
         "  info registers            every mode's registers, CPSR and SPSRs decoded\n"
         "  x/FMT ADDR                memory and registers; FMT: [COUNT][x|d|u|c][b|h|w] (x/4x 0x01d20010)\n"
         "  info blocks               the on-chip blocks and their bases\n"
         "  info block NAME           one block's registers with their fields (info block uart0)\n"
         "  leds                      the LEDs\n"
         "  key N down|up|press       board key N (press: down for 100 ms of board time, then up)\n"
         "  reset                     board reset (SDRAM kept)\n"
         "  snapshot save|load FILE   the whole board into / from a snapshot file\n"
         "  trace CAT on|off          a run-log trace category (as vboard --trace: writes, irq, leds, ...)\n"
         "  quit                      end the run\n";
}

// Drops blanks and case first, then splits the text into a number and a unit, so "1.5 MS" reads as
// 1.5 and "ms", or 1500000000 ps. A bare number is in seconds. out is written only on success.
bool Monitor::parse_time(const std::string& text, Ps& out) {
  std::string s;
  for (char c : text)
    if (!std::isspace((unsigned char)c)) s += (char)std::tolower((unsigned char)c);
  if (s.empty()) return false;
  size_t i = 0;
  while (i < s.size() && (std::isdigit((unsigned char)s[i]) || s[i] == '.')) i++;
  std::string num = s.substr(0, i), unit = s.substr(i);
  // Refuses a missing number, a second point ("1.2.3") and a lone ".", so strtod gets digits with
  // at most one point and its end pointer need not be checked.
  if (num.empty() || std::count(num.begin(), num.end(), '.') > 1 || num == ".") return false;
  double v = std::strtod(num.c_str(), nullptr);
  double scale;
  if (unit.empty() || unit == "s") scale = (double)kPsPerSec;
  else if (unit == "ms") scale = (double)kPsPerMs;
  else if (unit == "us") scale = (double)kPsPerUs;
  else if (unit == "ns") scale = 1000.0;
  else return false;
  // Still a double here, so the range test comes before the conversion to Ps and an enormous
  // number cannot overflow it. Zero and fractions below one picosecond fail the lower bound.
  double ps = v * scale;
  // At most a day of board time in one command.
  if (!(ps >= 1.0) || ps > 86400.0 * (double)kPsPerSec) return false;
  out = (Ps)std::llround(ps);
  return true;
}

std::string Monitor::execute(const std::string& line) {
  std::vector<std::string> w = words(line);
  // An empty reply, not an error: pressing Enter at a prompt just brings the next prompt.
  if (w.empty()) return "";
  std::string cmd = lower(w[0]);
  // Gives an empty string when the word count, command included, is n, and the usage error
  // otherwise.
  auto need = [&](size_t n, const char* usage) { return w.size() == n ? std::string() : err("usage: " + std::string(usage)); };
  try {
    if (cmd == "help" || cmd == "?") return help();
    if (cmd == "stop" || cmd == "cont" || cmd == "c" || cmd == "continue") {
      if (w.size() != 1) return err("usage: " + cmd);
      if (!ctl_.set_stopped) return err(cmd + " is not available here");
      bool stop = cmd == "stop";
      // Read before set_stopped() changes it, since the reply depends on whether the board was
      // already stopped.
      bool was = ctl_.stopped && ctl_.stopped();
      ctl_.set_stopped(stop);
      if (stop) return was ? "already stopped at " + fmt_time(board_.now()) + "\n" : "stopped at " + fmt_time(board_.now()) + "\n";
      return was ? "running from " + fmt_time(board_.now()) + "\n" : "already running\n";
    }
    if (cmd == "step" || cmd == "s" || cmd == "stepi") {
      uint32_t n = 1;
      // parse_u32() fills n as part of this test; with no argument n keeps its default of 1. The
      // cap bounds how long one command can hold the caller, as step() returns only when it is
      // through.
      if (w.size() > 2 || (w.size() == 2 && (!parse_u32(w[1], n) || n == 0 || n > 100000000)))
        return err("usage: step [N] (N from 1 to 100000000 instructions)");
      return step(n);
    }
    if (cmd == "run-for") {
      Ps d = 0;
      if (w.size() < 2) return err("usage: run-for TIME (e.g. 2ms, 1.5s, 300us)");
      // The words are joined again so that "run-for 1.5 s" works like "run-for 1.5s".
      std::string t;
      for (size_t i = 1; i < w.size(); i++) t += w[i];
      if (!parse_time(t, d)) return err("run-for: '" + t + "' is not a board time (e.g. 2ms, 1.5s, 300us; at most a day)");
      return run_for(d);
    }
    if (cmd == "time") {
      if (!need(1, "time").empty()) return need(1, "time");
      return time();
    }
    if (cmd == "info") {
      if (w.size() >= 2 && (lower(w[1]) == "registers" || lower(w[1]) == "reg" || lower(w[1]) == "r") && w.size() == 2)
        return registers();
      if (w.size() == 2 && lower(w[1]) == "blocks") return blocks();
      if (w.size() == 3 && lower(w[1]) == "block") return block(w[2]);
      return err("usage: info registers | info blocks | info block NAME");
    }
    // Matches "x" alone or "x/" with a format, while a longer word that merely starts with x falls
    // through to the unknown-command reply.
    if (cmd.size() >= 1 && cmd[0] == 'x' && (cmd.size() == 1 || cmd[1] == '/')) {
      if (w.size() != 2) return err("usage: x/FMT ADDR, e.g. x/4x 0x01d20010");
      // "x/4x" passes on "4x"; "x" and "x/" pass an empty format, which examine() reads as one
      // word in hex.
      return examine(cmd.size() > 2 ? cmd.substr(2) : "", w[1]);
    }
    if (cmd == "leds") {
      if (w.size() != 1) return err("usage: leds");
      return leds();
    }
    if (cmd == "key") {
      if (w.size() != 3) return err("usage: key N down|up|press");
      return key(w[1], lower(w[2]));
    }
    if (cmd == "reset") {
      if (w.size() != 1) return err("usage: reset");
      board_.reset();
      return "board reset at " + fmt_time(board_.now()) + " (SDRAM kept)\n";
    }
    if (cmd == "snapshot") {
      if (w.size() != 3 || (lower(w[1]) != "save" && lower(w[1]) != "load"))
        return err("usage: snapshot save|load FILE");
      bool save = lower(w[1]) == "save";
      // A reference to the callback, so the one test below covers both directions. The file name
      // w[2] keeps its case, unlike the command words.
      auto& fn = save ? ctl_.save_snapshot : ctl_.load_snapshot;
      if (!fn) return err("snapshots are not available here");
      fn(w[2]);
      return (save ? "saved " : "restored ") + w[2] + " at board time " + fmt_time(board_.now()) + "\n";
    }
    if (cmd == "trace") {
      if (w.size() != 3 || (lower(w[2]) != "on" && lower(w[2]) != "off")) return err("usage: trace CAT on|off");
      if (!ctl_.trace) return err("traces are not available here");
      ctl_.trace(lower(w[1]), lower(w[2]) == "on");
      return "trace " + lower(w[1]) + " " + lower(w[2]) + "\n";
    }
    if (cmd == "quit" || cmd == "q") {
      if (!ctl_.quit) return err("quit is not available here");
      ctl_.quit();
      return "quitting at board time " + fmt_time(board_.now()) + "\n";
    }
  } catch (const std::exception& e) {
    // The snapshot and trace callbacks report failure by throwing; here the reason becomes the
    // reply and the caller's loop goes on.
    return err(e.what());
  }
  return err("unknown command '" + w[0] + "' (help lists them)");
}

std::string Monitor::time() {
  char b[160];
  std::snprintf(b, sizeof b, "board time %s, %llu MCLK cycles at %llu Hz, %llu instructions%s\n",
                fmt_time(board_.now()).c_str(), (unsigned long long)board_.clock.cycles,
                (unsigned long long)board_.clock.mclk(), (unsigned long long)board_.cpu.instructions(),
                ctl_.stopped && ctl_.stopped() ? " (stopped)" : "");
  return b;
}

// Runs the instructions one by one, each as its own single-step run, and stops early at a fault, a
// breakpoint or a CPU that does not wake. The reply gives the count finished, then the pc and cpsr
// reached, and last the reason for an early end.
std::string Monitor::step(uint64_t n) {
  if (ctl_.set_stopped) ctl_.set_stopped(true);
  Cpu& cpu = board_.cpu;
  uint32_t from = cpu.reg(15);
  // Grows only when a step completes, because the early exits leave by break: if the third of five
  // steps faults, the reply counts 2.
  uint64_t done = 0;
  std::string why;
  for (; done < n; done++) {
    cpu.set_single_step(true);
    // One instruction; a CPU in IDLE or STOP mode executes none until its
    // wake-up, which board time reaches within the limit.
    RunResult r = bench_.run_until(board_.now() + 10 * kPsPerSec);
    // Cleared after each run so that a later run, such as run_for()'s, does not halt after one
    // instruction.
    cpu.set_single_step(false);
    // Break is also the result for breakpoints and watchpoints; the stop's kind tells a finished
    // step from those.
    if (r == RunResult::Break && cpu.debug_stop().kind == Cpu::DebugStop::Step) continue;
    if (r == RunResult::Fault) why = "stopped: " + board_.fault();
    else if (r == RunResult::Break) why = "stopped at a breakpoint or watchpoint";
    else if (r == RunResult::TimeUp) why = "no instruction ran in 10 s of board time (the CPU is powered down)";
    else why = "stopped";
    break;
  }
  char b[200];
  std::snprintf(b, sizeof b, "%llu instruction%s from %s: pc %s, cpsr %s, board time %s\n",
                (unsigned long long)done, done == 1 ? "" : "s", hex8(from).c_str(), hex8(cpu.reg(15)).c_str(),
                psr_text(cpu.cpsr()).c_str(), fmt_time(board_.now()).c_str());
  // why is empty when all n steps completed.
  return why.empty() ? b : std::string(b) + why + "\n";
}

// Marks the board stopped, then advances it by d itself through the bench; the stopped state does
// not hold back this run, it governs what follows. A fault or breakpoint can end the run before
// the target, so the reply prints the time actually reached.
std::string Monitor::run_for(Ps d) {
  if (ctl_.set_stopped) ctl_.set_stopped(true);
  Ps until = board_.now() + d;
  RunResult r = bench_.run_until(until);
  std::string s = "ran to board time " + fmt_time(board_.now()) + ", stopped\n";
  if (r == RunResult::Fault) s += "stopped: " + board_.fault() + "\n";
  else if (r == RunResult::Break) s += "stopped at a breakpoint or watchpoint\n";
  return s;
}

// Shows the current mode's view of r0 to r15 first, then the banked copies by mode, so the active
// mode's stack pointer and link register appear twice.
std::string Monitor::registers() {
  Cpu& cpu = board_.cpu;
  std::string s;
  char b[200];
  uint32_t cpsr = cpu.cpsr();
  s += "current mode " + std::string(mode_name(cpsr)) + ", " + ((cpsr & 0x20) ? "Thumb" : "ARM") + " state\n";
  // Four registers a row: i = 4 prints r4 to r7.
  for (int i = 0; i < 16; i += 4) {
    std::snprintf(b, sizeof b, "  r%-2d %s  r%-2d %s  r%-2d %s  r%-2d %s\n", i, hex8(cpu.reg(i)).c_str(), i + 1,
                  hex8(cpu.reg(i + 1)).c_str(), i + 2, hex8(cpu.reg(i + 2)).c_str(), i + 3, hex8(cpu.reg(i + 3)).c_str());
    s += b;
  }
  s += "  cpsr " + psr_text(cpsr) + "\n";
  s += "banked:\n";
  // User and System mode share these registers and have no SPSR, hence one row without one.
  std::snprintf(b, sizeof b, "  usr/sys  r13 %s  r14 %s\n", hex8(cpu.banked_reg(Mode::User, 13)).c_str(),
                hex8(cpu.banked_reg(Mode::User, 14)).c_str());
  s += b;
  std::string fiq = "  fiq     ";
  // FIQ banks r8 to r14, where the other exception modes bank just r13 and r14, so it gets a row
  // of its own.
  for (int r = 8; r <= 14; r++) {
    std::snprintf(b, sizeof b, " r%d %s", r, hex8(cpu.banked_reg(Mode::Fiq, r)).c_str());
    fiq += b;
  }
  s += fiq + "\n";
  std::snprintf(b, sizeof b, "           spsr_fiq %s\n", psr_text(cpu.banked_spsr(Mode::Fiq)).c_str());
  s += b;
  const std::pair<Mode, const char*> modes[] = {{Mode::Irq, "irq"}, {Mode::Svc, "svc"}, {Mode::Abort, "abt"}, {Mode::Undef, "und"}};
  for (const auto& m : modes) {
    std::snprintf(b, sizeof b, "  %s      r13 %s  r14 %s  spsr_%s %s\n", m.second, hex8(cpu.banked_reg(m.first, 13)).c_str(),
                  hex8(cpu.banked_reg(m.first, 14)).c_str(), m.second, psr_text(cpu.banked_spsr(m.first)).c_str());
    s += b;
  }
  return s;
}

// Parses the format, then walks count items of size bytes from the address. An item with a
// register name gets its own line; the others are gathered into rows headed by their address.
std::string Monitor::examine(const std::string& fmt, const std::string& addr_text) {
  // [COUNT][FORMAT][SIZE], as gdb's x: x/4x, x/16xb, x/2dh, x/s is not kept.
  uint32_t count = 1;
  char format = 'x';
  unsigned size = 4;
  size_t i = 0;
  while (i < fmt.size() && std::isdigit((unsigned char)fmt[i])) i++;
  // With no digits the count stays 1. The limit of 4096 bounds the size of the reply.
  if (i > 0 && (!parse_u32(fmt.substr(0, i), count) || count == 0 || count > 4096))
    return err("x: a count from 1 to 4096");
  // Letters may come in either order, and a later one replaces an earlier one of its kind: "4xb"
  // and "4bx" mean the same.
  for (; i < fmt.size(); i++) {
    char c = fmt[i];
    if (c == 'x' || c == 'd' || c == 'u' || c == 'c') format = c;
    else if (c == 'b') size = 1;
    else if (c == 'h') size = 2;
    else if (c == 'w') size = 4;
    else return err(std::string("x: unknown format letter '") + c + "' (x d u c, sizes b h w)");
  }
  // Characters default to bytes, so x/8c shows eight bytes, while x/8ch keeps halfwords.
  if (format == 'c' && fmt.find_first_of("hw") == std::string::npos) size = 1;
  uint32_t addr;
  if (!parse_u32(addr_text, addr)) return err("x: '" + addr_text + "' is not an address");
  // size is 1, 2 or 4 here, so bytes pass at every address.
  if (addr % size) return err("x: " + hex8(addr) + " is not aligned to " + std::to_string(size) + " bytes");
  std::string s;
  char b[200];
  // Sixteen bytes a row at each size: 16 x 1, 8 x 2 or 4 x 4.
  int per_line = size == 1 ? 16 : size == 2 ? 8 : 4;
  // Registers one a line with their names; memory several a line.
  bool line_open = false;
  for (uint32_t k = 0; k < count; k++) {
    uint32_t a = addr + k * size;
    // The 32-bit sum wraps: from 0xfffffffc the second word would be at 0, below addr, and the
    // listing ends there.
    if (k && a < addr) break;   // past the top of the address space
    uint32_t v = 0;
    uint32_t off = 0;
    Device* dev = board_.bus.device_at(a, &off);
    std::string reg = dev ? dev->reg_name(off) : "";
    bool ok;
    if (const uint8_t* p = board_.host_ptr(a, size)) {
      v = 0;
      // Fills the low size bytes of v, which was just zeroed, so a byte or halfword comes out
      // zero-extended like a peeked value.
      std::memcpy(&v, p, size);   // the ARM7TDMI runs little-endian here, as the host
      ok = true;
    } else {
      ok = board_.bus.peek(a, size, v);
    }
    // Values gathered before the gap stay in the reply, with an open row closed first so that the
    // error starts on its own line.
    if (!ok) {
      if (line_open) s += "\n";
      return s + err("x: nothing answers at " + hex8(a));
    }
    // v is zero-extended, so the signed format narrows it to the item's size first: byte 0xff
    // prints as -1 with d and 255 with u.
    std::string val;
    if (format == 'x') std::snprintf(b, sizeof b, size == 1 ? "0x%02x" : size == 2 ? "0x%04x" : "0x%08x", v);
    else if (format == 'u') std::snprintf(b, sizeof b, "%u", v);
    else if (format == 'd')
      std::snprintf(b, sizeof b, "%d", size == 1 ? (int)(int8_t)v : size == 2 ? (int)(int16_t)v : (int)v);
    else std::snprintf(b, sizeof b, (v >= 32 && v < 127) ? "'%c'" : "'\\x%02x'", v & 0xff);
    val = b;
    // A name containing "+" is not given a register line; its value joins the plain rows. An open
    // row must be closed before a register line.
    if (dev && !reg.empty() && reg.find('+') == std::string::npos) {
      if (line_open) s += "\n", line_open = false;
      std::snprintf(b, sizeof b, "%s  %-12s %s\n", hex8(a).c_str(), reg.c_str(), val.c_str());
      s += b;
      continue;
    }
    // Rows break on the item's index, not its address: six words from 0x0c000000 put the fifth (k
    // = 4) on a new row at 0x0c000010. A row cut short by a register line starts afresh with its
    // own address.
    if (!line_open || (k % per_line) == 0) {
      if (line_open) s += "\n";
      s += hex8(a) + ":";
      line_open = true;
    }
    s += " " + val;
  }
  if (line_open) s += "\n";
  return s;
}

std::string Monitor::blocks() {
  std::string s = "on-chip blocks:\n";
  char b[160];
  for (const auto& blk : board_.chip.blocks()) {
    // The end shown is the last address inside the block, so base 0x1000 with size 0x40 prints as
    // ending at 0x0000103f.
    std::snprintf(b, sizeof b, "  %-10s %s..%s  %zu registers\n", lower(blk.block->name()).c_str(), hex8(blk.base).c_str(),
                  hex8(blk.base + blk.block->size() - 1).c_str(), blk.block->regs().size());
    s += b;
  }
  return s;
}

// Compares names without case, and collects the names on the same pass so that a miss can list the
// valid ones.
std::string Monitor::block(const std::string& name) {
  const S3c44b0x::Block* found = nullptr;
  std::string names;
  for (const auto& blk : board_.chip.blocks()) {
    names += (names.empty() ? "" : " ") + lower(blk.block->name());
    if (lower(blk.block->name()) == lower(name)) found = &blk;
  }
  if (!found) return err("no block '" + name + "'; blocks: " + names);
  RegisterBlock& rb = *found->block;
  std::string s = lower(rb.name()) + " at " + hex8(found->base) + ":\n";
  char b[200];
  for (const Reg& g : rb.regs()) {
    uint32_t v = 0;
    std::string val = "(write-only)";
    // A write-only register is never peeked; it keeps the placeholder text and gets no field
    // decoding below.
    if (g.access != Access::WO && rb.peek(g.off, g.width / 8, v)) {
      std::snprintf(b, sizeof b, g.width == 8 ? "0x%02x" : g.width == 16 ? "0x%04x" : "0x%08x", v);
      val = b;
    }
    std::snprintf(b, sizeof b, "  %s  %-12s %-10s", hex8(found->base + g.off).c_str(), g.name.c_str(), val.c_str());
    s += b;
    if (g.access != Access::WO)
      for (const auto& f : g.named) {
        uint32_t x = f.second(v);
        // Fields of up to three bits print in decimal, where 0 to 7 looks the same in hex; wider
        // ones print in hex.
        std::snprintf(b, sizeof b, f.second.bits > 3 ? " %s=0x%x" : " %s=%u", f.first.c_str(), x);
        s += b;
      }
    s += "\n";
  }
  return s;
}

// Bit i of the state is shown as LED i+1: a state of 5 (binary 101) has LED1 and LED3 on and LED2
// off.
std::string Monitor::leds() {
  std::string s = "LEDs:";
  for (int i = 0; i < board_.leds.count(); i++)
    s += " LED" + std::to_string(i + 1) + ((board_.leds.state() >> i) & 1 ? " on" : " off");
  return s + "\n";
}

// Keys are numbered from 0, unlike the LEDs. "down" and "up" take effect without advancing board
// time.
std::string Monitor::key(const std::string& n, const std::string& how) {
  uint32_t k;
  int count = board_.keys.count();
  if (!parse_u32(n, k) || (int)k >= count)
    return err("key: '" + n + "' is no key (0 to " + std::to_string(count - 1) + ")");
  if (how == "down") board_.keys.press((int)k);
  else if (how == "up") board_.keys.release((int)k);
  else if (how == "press") {
    board_.keys.press((int)k);
    // The firmware sees the key held because board time really runs here, even on a stopped board.
    // The release follows whatever ended the run, so the key is not left down.
    bench_.run_until(board_.now() + 100 * kPsPerMs);
    board_.keys.release((int)k);
  } else {
    return err("usage: key N down|up|press");
  }
  // The state is read back from the keys, so a finished press reports "up" along with the time
  // after its 100 ms.
  return "key " + std::to_string(k) + (board_.keys.pressed((int)k) ? " down" : " up") + " at " + fmt_time(board_.now()) +
         "\n";
}

}  // namespace vb
