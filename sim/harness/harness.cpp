/*
 * Drives one simulated board for a GoogleTest test: it loads an image, runs board time, and reads
 * or changes consoles, keys, memory and registers. run_ms, run_until and call_addr advance the
 * bench and so every board on it; call and write_reg go through call_addr. Most misuse is recorded
 * with ADD_FAILURE, which fails the test but does not stop it, so a method then returns 0 or
 * something empty. The snapshot methods throw StateError instead. marks_ holds one console
 * position per UART, which take_console, run_until, clear_console and restore move.
 */
#include "sim/harness/harness.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sim/core/state.h"

namespace vb {

namespace {
// Makes console text readable in a failure message. A newline is shown as an escape and also
// breaks the line, so "ok\r\n" prints as ok\r\n followed by a real line break.
std::string printable(const std::string& s) {
  std::string o;
  // The bytes are taken as unsigned: a plain char from 0x80 up could be negative, and %02x would
  // then print eight hex digits instead of two.
  for (unsigned char c : s) {
    if (c == '\n') o += "\\n\n";
    else if (c == '\r') o += "\\r";
    else if (c >= 32 && c < 127) o += (char)c;
    else {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      o += b;
    }
  }
  return o;
}
}  // namespace

// Anchors at the first write to want[0].addr and does not look for a later start. With a log of A,
// B, A, C and a want of A, C, it compares B with C and fails, although the pair stands further on.
// Clear the log first when earlier writes could hit the same address.
void expect_write_sequence(const std::vector<BusWrite>& log, const std::vector<RegWrite>& want) {
  if (want.empty()) return;
  size_t i = 0;
  while (i < log.size() && log[i].addr != want[0].addr) i++;
  // ASSERT returns from this function alone, so the caller goes on. These two checks keep every
  // log[i + k] below in range.
  ASSERT_LT(i, log.size()) << "no write to 0x" << std::hex << want[0].addr;
  ASSERT_LE(i + want.size(), log.size()) << "the log ends before the sequence";
  for (size_t k = 0; k < want.size(); k++) {
    EXPECT_EQ(log[i + k].addr, want[k].addr) << "write " << k;
    EXPECT_EQ(log[i + k].value, want[k].value) << "write " << k << " to 0x" << std::hex << want[k].addr;
  }
}

std::string fw_image(const std::string& rel) { return std::string(FW_DIR) + "/" + rel; }

// bench_ is declared first in the class, so it is destroyed last, after the ends and the capture
// that were built on its board.
Harness::Harness(BoardOptions opts) : bench_(std::make_shared<Bench>()), marks_(2, 0) {
  opts.echo_warnings = false;
  // Unset, empty and exactly "0" mean off; any other text, even "no", means on.
  auto env_on = [](const char* name) {
    const char* v = getenv(name);
    return v && *v && strcmp(v, "0") != 0;
  };
  // The whole suite can run on the per-instruction reference accounting,
  // and with the alignment watch on (where the test chooses neither).
  bool default_accounting = opts.accounting == BoardOptions::Accounting::Default;
  if (default_accounting && env_on("VBOARD_EXACT_REFERENCE")) opts.accounting = BoardOptions::Accounting::Reference;
  // check_from_env_ records that the environment switched the watch on, not the test. The
  // destructor reports unaligned accesses in that case alone; a test that set the option itself
  // reads alignment_reports().
  if (default_accounting && !opts.check_alignment && opts.unaligned == Cpu::Unaligned::Host &&
      env_on("VBOARD_CHECK_ALIGNMENT"))
    opts.check_alignment = check_from_env_ = true;
  board_ = &bench_->add(opts);
  ends_ = std::make_unique<BoardEnds>(*board_, opts.host_baud);
}

// The bench is shared by pointer, so the two harnesses may be destroyed in either order and the
// bench lives until the last one goes.
Harness::Harness(Harness& peer, BoardOptions opts) : bench_(peer.bench_), marks_(2, 0) {
  opts.echo_warnings = false;
  board_ = &bench_->add(opts);
  ends_ = std::make_unique<BoardEnds>(*board_, opts.host_baud);
}

void Harness::cable_uart(int mine, Harness& other, int theirs) {
  if (other.bench_ != bench_) {
    ADD_FAILURE() << "cable_uart: the other board is on another bench";
    return;
  }
  if (!uart_ok(mine) || !other.uart_ok(theirs)) return;
  bench_->cable(*board_, mine, *other.board_, theirs);
}

void Harness::link_irda(Harness& other) {
  if (other.bench_ != bench_) {
    ADD_FAILURE() << "link_irda: the other board is on another bench";
    return;
  }
  bench_->link_irda(*board_, *other.board_);
}

void Harness::plug_host(int uart) {
  if (uart_ok(uart)) SerialPort::connect(board_->chip.uart(uart).port(), ends_->host(uart).port());
}

// Guards each index into marks_ and the host ends. It has already recorded the failure when it
// returns false, so callers just leave.
bool Harness::uart_ok(int uart) const {
  if (uart == 0 || uart == 1) return true;
  ADD_FAILURE() << "no UART" << uart << " on the board (there are UART0 and UART1)";
  return false;
}

// A reference has to name some host, so any number but 1 gives UART0's host, with no failure
// recorded.
UartHost& Harness::uart_host(int uart) { return ends_->host(uart == 1 ? 1 : 0); }

// This is the last moment of the test's use of the board, so the reports cover its whole run.
Harness::~Harness() {
  if (!check_from_env_) return;
  std::string lines;
  for (const auto& r : board_->cpu.alignment_reports()) lines += "  " + board_->describe_unaligned(r) + "\n";
  if (!lines.empty()) ADD_FAILURE() << "unaligned accesses (VBOARD_CHECK_ALIGNMENT):\n" << lines;
}

void Harness::load(const std::string& path) { board_->load_elf(path); }
void Harness::load_bin(const std::string& path, uint32_t addr) { board_->load_bin(path, addr); }
void Harness::boot() { board_->boot(); }

// A limit of board time must be a finite, non-negative number of
// milliseconds: NaN or infinity would become an undefined picosecond count
// (in practice a run of many seconds before anything is reported).
// A board time in milliseconds for a message: to the microsecond, without
// trailing zeros ("12.346 ms", "5000 ms").
static std::string ms_text(double ms) {
  char b[48];
  snprintf(b, sizeof b, "%.3f", ms);
  std::string t = b;
  // snprintf cuts a number too long for b, which may then hold no point. Its zeros are digits that
  // count and must stay.
  if (t.find('.') != std::string::npos) {
    // The search from the end stops at the point at the latest, so "5000.000" becomes "5000." and
    // then "5000", never "5".
    t.erase(t.find_last_not_of('0') + 1);
    if (t.back() == '.') t.pop_back();
  }
  return t + " ms";
}

static bool limit_ok(double ms, const char* what) {
  if (std::isfinite(ms) && ms >= 0) return true;
  ADD_FAILURE() << what << ": the limit must be a finite, non-negative number of milliseconds (got " << ms << ")";
  return false;
}

LogicAnalyzer& Harness::start_capture(const std::string& probes, const std::string& vcd_path) {
  // The old capture is destroyed before the new one is built, so two never run side by side, even
  // on the same file. If parse_list then throws, capture_ stays null and the old edges are gone.
  // The returned reference is good until the next start_capture.
  capture_.reset();
  capture_ = std::make_unique<LogicAnalyzer>(*board_, LogicAnalyzer::parse_list(probes), vcd_path);
  return *capture_;
}

void Harness::stop_capture() {
  if (capture_) capture_->stop();
}

LogicAnalyzer* Harness::capture() {
  if (capture_) capture_->flush();
  return capture_.get();
}

// The bench takes an absolute end time, so the span is added to the board's present time: 0.5 ms
// is 500,000,000 ps from now.
void Harness::run_ms(double ms) {
  if (!limit_ok(ms, "run_ms")) return;
  RunResult r = bench_->run_until(board_->now() + (Ps)(ms * kPsPerMs));
  // The fault can be on any board of the bench, so the message comes from the board that stopped,
  // which need not be board_.
  if (r == RunResult::Fault) ADD_FAILURE() << "CPU fault: " << bench_->stopped_board()->fault();
}

double Harness::now_ms() const { return (double)board_->now() / kPsPerMs; }
uint64_t Harness::cycles() const { return board_->clock.cycles; }

// Gives a reference to the growing transcript, not a copy: text that arrives later shows up in it,
// which run_until relies on. For a bad number it refers to a static empty string, so it never
// dangles.
const std::string& Harness::console(int uart) const {
  static const std::string none;
  if (!uart_ok(uart)) return none;
  return ends_->host(uart).received();
}

std::string Harness::take_console(int uart) {
  if (!uart_ok(uart)) return "";
  const std::string& s = console(uart);
  // The transcript can be shorter than the mark if it was cleared through uart_host(), and substr
  // throws for a start past the end. With a mark of 10 and 4 bytes left this gives "" and the mark
  // becomes 4.
  std::string r = s.substr(std::min(marks_[uart], s.size()));
  marks_[uart] = s.size();
  return r;
}

void Harness::clear_console(int uart) {
  if (!uart_ok(uart)) return;
  ends_->host(uart).clear_received();
  // The mark must go back with the text, or the next bytes would lie before it and be skipped.
  marks_[uart] = 0;
}

::testing::AssertionResult Harness::run_until(const std::string& text, double max_ms, int uart) {
  // Bad arguments come back as a failed result rather than through uart_ok, so the caller's
  // EXPECT_TRUE reports them once.
  if (uart != 0 && uart != 1) return ::testing::AssertionFailure() << "no UART" << uart << " on the board";
  if (!std::isfinite(max_ms) || max_ms < 0)
    return ::testing::AssertionFailure() << "run_until: the limit must be a finite, non-negative number of "
                                            "milliseconds (got " << max_ms << ")";
  const std::string& s = console(uart);
  size_t mark = std::min(marks_[uart], s.size());
  size_t seen = mark;
  // Asked repeatedly during the run, so it searches only when text has arrived, and starts
  // text.size() bytes before the old end to catch a match split over two arrivals. For "boot" with
  // the mark at 0 and 10 bytes seen, ending in "bo", the next search starts at 6 and finds the
  // match at 8.
  auto found = [&]() {
    if (s.size() == seen && seen != mark) return false;
    size_t from = seen > mark + text.size() ? seen - text.size() : mark;
    seen = s.size();
    return s.find(text, from) != std::string::npos;
  };
  // Text that has already arrived after the mark counts at once, without running the board.
  if (s.find(text, mark) != std::string::npos) {
    marks_[uart] = s.find(text, mark) + text.size();
    return ::testing::AssertionSuccess();
  }
  Ps limit = board_->now() + (Ps)(max_ms * kPsPerMs);
  RunResult r = bench_->run_until(limit, found);
  // The console decides, not the run's result: text that came just before a fault or the limit is
  // still a success. The mark goes right behind the match, so after waiting for "ready" in "ready>
  // ok" a wait for "ok" succeeds too. On failure the mark stays.
  size_t at = s.find(text, mark);
  if (at != std::string::npos) {
    marks_[uart] = at + text.size();
    return ::testing::AssertionSuccess();
  }
  auto f = ::testing::AssertionFailure();
  if (r == RunResult::Fault) f << "CPU fault: " << bench_->stopped_board()->fault() << "\n";
  f << "\"" << printable(text) << "\" did not appear on UART" << uart << " within " << ms_text(max_ms)
    << " of board time (now " << ms_text(now_ms()) << "). Console since the mark:\n"
    << printable(s.substr(mark));
  return f;
}

void Harness::type(const std::string& bytes, int uart, bool paced) {
  if (uart_ok(uart)) ends_->host(uart).send(bytes, paced);
}

bool Harness::input_pending(int uart) const { return uart_ok(uart) && ends_->host(uart).sending(); }

void Harness::press_key(int k) { board_->keys.press(k); }
void Harness::release_key(int k) { board_->keys.release(k); }
unsigned Harness::leds() const { return board_->leds.state(); }

std::vector<Tone> Harness::tones() const { return board_->buzzer.tones(); }

std::vector<Harness::LedEvent> Harness::led_log() const {
  std::vector<LedEvent> v;
  for (auto& c : board_->leds.log()) v.push_back({(double)c.t / kPsPerMs, c.state});
  return v;
}

uint32_t Harness::peek_reg(uint32_t addr) {
  uint32_t v = 0;
  if (!board_->bus.peek(addr, 4, v)) ADD_FAILURE() << "no register at " << board_->bus.describe(addr);
  return v;
}

void Harness::write_reg(uint32_t addr, uint32_t value) {
  // "str r1, [r0]; mov pc, lr" behind the return trap of call_addr.
  const uint32_t code[2] = {0xe5801000, 0xe1a0f00e};
  // call_addr puts its return trap in the first word of the scratch area, so the code must start
  // behind it. The arguments land in r0 (address) and r1 (value), just as the str expects.
  const uint32_t at = Board::kScratchBase + 0x10;
  board_->map_scratch(true);   // call_addr takes it away again
  board_->write_mem(at, code, sizeof code);
  call_addr(at, {addr, value});
}

// Addresses backed by RAM or flash are copied directly; others are peeked on the bus, so read8,
// read16 and read32 also work on registers.
template <typename T>
static T rd(Board& b, uint32_t addr) {
  T v = 0;
  if (b.host_ptr(addr, sizeof(T))) {
    b.read_mem(addr, &v, sizeof(T));
    return v;
  }
  uint32_t w = 0;
  if (!b.bus.peek(addr, sizeof(T), w)) ADD_FAILURE() << "nothing to read at " << b.bus.describe(addr);
  return (T)w;
}

uint32_t Harness::read32(uint32_t a) { return rd<uint32_t>(*board_, a); }
uint16_t Harness::read16(uint32_t a) { return rd<uint16_t>(*board_, a); }
uint8_t Harness::read8(uint32_t a) { return rd<uint8_t>(*board_, a); }
// Memory outside RAM and flash: a read or a write records a failure and
// does nothing (a read gives 0 or nothing).
static bool write_ok(Board& b, uint32_t a, const void* p, uint32_t n) {
  if (!b.host_ptr(a, n)) {
    ADD_FAILURE() << "write outside the board's RAM and flash at " << b.bus.describe(a);
    return false;
  }
  b.write_mem(a, p, n);
  return true;
}

void Harness::write32(uint32_t a, uint32_t v) { write_ok(*board_, a, &v, 4); }
void Harness::write8(uint32_t a, uint8_t v) { write_ok(*board_, a, &v, 1); }

std::vector<uint8_t> Harness::read_block(uint32_t addr, uint32_t len) {
  // An empty read returns before the address is looked at, so it succeeds anywhere.
  if (len == 0) return {};
  if (!board_->host_ptr(addr, len)) {
    ADD_FAILURE() << "read of " << len << " bytes outside the board's RAM and flash at " << board_->bus.describe(addr);
    return {};
  }
  std::vector<uint8_t> v(len);
  board_->read_mem(addr, v.data(), len);
  return v;
}

const std::vector<BusWrite>& Harness::writes() const { return board_->bus.writes(); }

// Returns copies, which outlive clear_writes(). The address must match exactly: a byte write to
// addr + 1 is not listed.
std::vector<BusWrite> Harness::writes_to(uint32_t addr) const {
  std::vector<BusWrite> v;
  for (auto& w : board_->bus.writes())
    if (w.addr == addr) v.push_back(w);
  return v;
}

void Harness::clear_writes() { board_->bus.clear_writes(); }
const std::vector<Unhandled>& Harness::unhandled() const { return board_->bus.unhandled(); }
std::vector<Cpu::AlignReport> Harness::alignment_reports() const { return board_->cpu.alignment_reports(); }

uint32_t Harness::reg(int r) { return board_->cpu.reg(r); }
uint32_t Harness::cpsr() { return board_->cpu.cpsr(); }

bool Harness::has_symbol(const std::string& n) const {
  // elf() is null when no ELF is loaded, as symbol() and symbol_size() count on when they
  // dereference it after this check.
  return board_->elf() && board_->elf()->symbols.count(n);
}

uint32_t Harness::symbol(const std::string& n) const {
  if (!has_symbol(n)) {
    ADD_FAILURE() << "no symbol " << n << " in the image";
    return 0;
  }
  return board_->elf()->symbols.at(n).value;
}

uint32_t Harness::symbol_size(const std::string& n) const {
  if (!has_symbol(n)) {
    ADD_FAILURE() << "no symbol " << n << " in the image";
    return 0;
  }
  return board_->elf()->symbols.at(n).size;
}

uint32_t Harness::call(const std::string& name, std::initializer_list<uint32_t> args, double max_ms) {
  // Checked here as well, because symbol() would give 0 and the call would then run at address 0.
  if (!has_symbol(name)) {
    ADD_FAILURE() << "no symbol " << name << " in the image";
    return 0;
  }
  return call_addr(symbol(name), args, max_ms);
}

// Borrows the CPU for one function: saves its registers, points them at the function, runs the
// bench until the trap, and puts them back. Memory and devices keep what the function did, also
// after a timeout, when it is abandoned halfway.
uint32_t Harness::call_addr(uint32_t addr, std::initializer_list<uint32_t> args, double max_ms) {
  if (args.size() > 8) {
    ADD_FAILURE() << "call: at most eight arguments";
    return 0;
  }
  if (!limit_ok(max_ms, "call")) return 0;
  Cpu& cpu = board_->cpu;
  uint32_t saved[16];
  for (int i = 0; i < 16; i++) saved[i] = cpu.reg(i);
  uint32_t saved_cpsr = cpu.cpsr();
  // Return trap at the start of the scratch area (a branch to itself in
  // case anything runs past it); the stack grows down from its end.
  const uint32_t trap = Board::kScratchBase;
  uint32_t self = 0xeafffffe;
  board_->map_scratch(true);
  board_->write_mem(trap, &self, 4);
  // Arguments 1-4 in r0-r3, the others on the stack (AAPCS), which stays
  // 8-byte aligned.
  uint32_t sp = Board::kScratchBase + Board::kScratchSize - 8;
  // Stack arguments take 4 bytes each, rounded up to 8: five or six arguments lower sp by 8, seven
  // or eight by 16. The fifth stands at sp itself, where the callee looks for it.
  if (args.size() > 4) sp -= ((uint32_t)(args.size() - 4) * 4 + 7) & ~7u;
  int i = 0;
  for (uint32_t a : args) {
    if (i < 4) cpu.set_reg(i, a);
    else board_->write_mem(sp + 4 * (i - 4), &a, 4);
    i++;
  }
  cpu.set_reg(13, sp);
  cpu.set_reg(14, trap);
  // The call starts in ARM state even if the CPU was stopped in Thumb code. The mode bits stay, so
  // the sp and lr just set belong to the right bank.
  cpu.set_cpsr(saved_cpsr & ~Cpu::kT);
  cpu.set_reg(15, addr & ~1u);
  board_->set_trap(trap);
  RunResult r = bench_->run_until(board_->now() + (Ps)(max_ms * kPsPerMs));
  // Trap and scratch area go away however the run ended, so a later run cannot stop at the trap.
  board_->set_trap(0xffffffff);
  board_->map_scratch(false);
  // r0 must be read before the restore. After a fault or timeout it is just whatever the register
  // held.
  uint32_t result = cpu.reg(0);
  if (r != RunResult::Trap) {
    if (r == RunResult::Fault)
      ADD_FAILURE() << "CPU fault in call to 0x" << std::hex << addr << ": " << bench_->stopped_board()->fault();
    else ADD_FAILURE() << "call to 0x" << std::hex << addr << " did not return within " << ms_text(max_ms);
  }
  // Kept for the I (0x80) and F (0x40) bits: entered with 0xd3 and left with 0x53, the CPU ends up
  // with 0x53, so IRQs stay enabled.
  uint32_t final_cpsr = cpu.cpsr();
  // The CPSR goes first: r13 and r14 are banked by mode, and the saved values must reach the bank
  // they came from.
  cpu.set_cpsr(saved_cpsr);
  for (int k = 0; k < 16; k++) cpu.set_reg(k, saved[k]);
  // A function that switched interrupts on or off (and stayed in the same
  // mode) keeps that effect.
  if ((final_cpsr & 0x1f) == (saved_cpsr & 0x1f))
    cpu.set_cpsr((saved_cpsr & ~0xc0u) | (final_cpsr & 0xc0u));
  return result;
}

const std::vector<std::string>& Harness::log() const { return board_->log.lines(); }

void Harness::single_board(const char* what) const {
  if (bench_->size() != 1)
    throw StateError(std::string(what) + " covers one board; this bench has " + std::to_string(bench_->size()) +
                     " (a snapshot of several cabled boards is not supported)");
}

Snapshot Harness::snapshot() {
  single_board("a snapshot");
  return take_snapshot(*board_, *ends_, {marks_[0], marks_[1]});
}

Snapshot Harness::snapshot_mapped(std::vector<StateField>& map) {
  single_board("a snapshot");
  return take_snapshot(*board_, *ends_, {marks_[0], marks_[1]}, &map);
}

void Harness::restore(const Snapshot& s) {
  single_board("restoring a snapshot");
  ConsoleMarks m{};
  // Built at the first restore and kept for later ones.
  if (!trial_) trial_ = std::make_unique<TrialBoard>();
  restore_snapshot(s, *board_, *ends_, m, trial_.get());
  // Reached only when restore_snapshot did not throw, so a refused snapshot leaves the marks
  // alone.
  marks_ = {(size_t)m[0], (size_t)m[1]};
}

// The snapshot is taken before the file function is entered, so an error in taking it leaves an
// existing file untouched.
void Harness::save_snapshot(const std::string& path) { write_snapshot_file(snapshot(), path); }

void Harness::load_snapshot(const std::string& path) {
  Snapshot s = read_snapshot_file(path);
  // Only errors from restore() get the path put in front; those of read_snapshot_file pass through
  // unchanged.
  try {
    restore(s);
  } catch (const StateError& e) {
    throw StateError(path + ": " + e.what());
  }
}

}  // namespace vb
