#include "sim/harness/harness.h"

#include <cstdlib>
#include <cstring>

namespace vb {

namespace {
std::string printable(const std::string& s) {
  std::string o;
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

void expect_write_sequence(const std::vector<BusWrite>& log, const std::vector<RegWrite>& want) {
  if (want.empty()) return;
  size_t i = 0;
  while (i < log.size() && log[i].addr != want[0].addr) i++;
  ASSERT_LT(i, log.size()) << "no write to 0x" << std::hex << want[0].addr;
  ASSERT_LE(i + want.size(), log.size()) << "the log ends before the sequence";
  for (size_t k = 0; k < want.size(); k++) {
    EXPECT_EQ(log[i + k].addr, want[k].addr) << "write " << k;
    EXPECT_EQ(log[i + k].value, want[k].value) << "write " << k << " to 0x" << std::hex << want[k].addr;
  }
}

std::string fw_image(const std::string& rel) { return std::string(FW_DIR) + "/" + rel; }

Harness::Harness(BoardOptions opts) : marks_(2, 0) {
  opts.echo_warnings = false;
  // The whole suite can run on the per-instruction reference accounting.
  const char* ref = getenv("VBOARD_EXACT_REFERENCE");
  if (opts.accounting == BoardOptions::Accounting::Default && ref && *ref && strcmp(ref, "0") != 0)
    opts.accounting = BoardOptions::Accounting::Reference;
  board_ = std::make_unique<Board>(opts);
}

Harness::~Harness() = default;

void Harness::load(const std::string& path) { board_->load_elf(path); }
void Harness::load_bin(const std::string& path, uint32_t addr) { board_->load_bin(path, addr); }
void Harness::boot() { board_->boot(); }

void Harness::run_ms(double ms) {
  RunResult r = board_->run_for((Ps)(ms * kPsPerMs));
  if (r == RunResult::Fault) ADD_FAILURE() << "CPU fault: " << board_->fault();
}

double Harness::now_ms() const { return (double)board_->now() / kPsPerMs; }
uint64_t Harness::cycles() const { return board_->clock.cycles; }

static UartHost& host(Board& b, int uart) { return uart ? b.host1 : b.host0; }

const std::string& Harness::console(int uart) const { return host(*board_, uart).received(); }

std::string Harness::take_console(int uart) {
  const std::string& s = console(uart);
  std::string r = s.substr(std::min(marks_[uart], s.size()));
  marks_[uart] = s.size();
  return r;
}

void Harness::clear_console(int uart) {
  host(*board_, uart).clear_received();
  marks_[uart] = 0;
}

::testing::AssertionResult Harness::run_until(const std::string& text, double max_ms, int uart) {
  const std::string& s = console(uart);
  size_t mark = std::min(marks_[uart], s.size());
  size_t seen = mark;
  auto found = [&]() {
    if (s.size() == seen && seen != mark) return false;
    size_t from = seen > mark + text.size() ? seen - text.size() : mark;
    seen = s.size();
    return s.find(text, from) != std::string::npos;
  };
  if (s.find(text, mark) != std::string::npos) {
    marks_[uart] = s.find(text, mark) + text.size();
    return ::testing::AssertionSuccess();
  }
  Ps limit = board_->now() + (Ps)(max_ms * kPsPerMs);
  RunResult r = board_->run_until(limit, found);
  size_t at = s.find(text, mark);
  if (at != std::string::npos) {
    marks_[uart] = at + text.size();
    return ::testing::AssertionSuccess();
  }
  auto f = ::testing::AssertionFailure();
  if (r == RunResult::Fault) f << "CPU fault: " << board_->fault() << "\n";
  f << "\"" << printable(text) << "\" did not appear on UART" << uart << " within " << max_ms
    << " ms of board time (now " << now_ms() << " ms). Console since the mark:\n"
    << printable(s.substr(mark));
  return f;
}

void Harness::type(const std::string& bytes, int uart, bool paced) {
  host(*board_, uart).send(bytes, paced);
}

bool Harness::input_pending(int uart) const { return host(*board_, uart).sending(); }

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
void Harness::write32(uint32_t a, uint32_t v) { board_->write_mem(a, &v, 4); }
void Harness::write8(uint32_t a, uint8_t v) { board_->write_mem(a, &v, 1); }

std::vector<uint8_t> Harness::read_block(uint32_t addr, uint32_t len) {
  std::vector<uint8_t> v(len);
  board_->read_mem(addr, v.data(), len);
  return v;
}

const std::vector<BusWrite>& Harness::writes() const { return board_->bus.writes(); }

std::vector<BusWrite> Harness::writes_to(uint32_t addr) const {
  std::vector<BusWrite> v;
  for (auto& w : board_->bus.writes())
    if (w.addr == addr) v.push_back(w);
  return v;
}

void Harness::clear_writes() { board_->bus.clear_writes(); }
const std::vector<Unhandled>& Harness::unhandled() const { return board_->bus.unhandled(); }

uint32_t Harness::reg(int r) { return board_->cpu.reg(r); }
uint32_t Harness::cpsr() { return board_->cpu.cpsr(); }

bool Harness::has_symbol(const std::string& n) const {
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
  if (!has_symbol(name)) {
    ADD_FAILURE() << "no symbol " << name << " in the image";
    return 0;
  }
  return call_addr(symbol(name), args, max_ms);
}

uint32_t Harness::call_addr(uint32_t addr, std::initializer_list<uint32_t> args, double max_ms) {
  if (args.size() > 4) {
    ADD_FAILURE() << "call: at most four arguments";
    return 0;
  }
  Cpu& cpu = board_->cpu;
  uint32_t saved[16];
  for (int i = 0; i < 16; i++) saved[i] = cpu.reg(i);
  uint32_t saved_cpsr = cpu.cpsr();
  // Return trap at the start of the scratch area (a branch to itself in
  // case anything runs past it); the stack grows down from its end.
  const uint32_t trap = Board::kScratchBase;
  uint32_t self = 0xeafffffe;
  board_->write_mem(trap, &self, 4);
  int i = 0;
  for (uint32_t a : args) cpu.set_reg(i++, a);
  cpu.set_reg(13, Board::kScratchBase + Board::kScratchSize - 8);
  cpu.set_reg(14, trap);
  cpu.set_cpsr(saved_cpsr & ~Cpu::kT);
  cpu.set_reg(15, addr & ~1u);
  board_->set_trap(trap);
  RunResult r = board_->run_until(board_->now() + (Ps)(max_ms * kPsPerMs));
  board_->set_trap(0xffffffff);
  uint32_t result = cpu.reg(0);
  if (r != RunResult::Trap) {
    if (r == RunResult::Fault) ADD_FAILURE() << "CPU fault in call to 0x" << std::hex << addr << ": " << board_->fault();
    else ADD_FAILURE() << "call to 0x" << std::hex << addr << " did not return within " << std::dec << max_ms << " ms";
  }
  uint32_t final_cpsr = cpu.cpsr();
  cpu.set_cpsr(saved_cpsr);
  for (int k = 0; k < 16; k++) cpu.set_reg(k, saved[k]);
  // A function that switched interrupts on or off (and stayed in the same
  // mode) keeps that effect.
  if ((final_cpsr & 0x1f) == (saved_cpsr & 0x1f))
    cpu.set_cpsr((saved_cpsr & ~0xc0u) | (final_cpsr & 0xc0u));
  return result;
}

const std::vector<std::string>& Harness::log() const { return board_->log.lines(); }

}  // namespace vb
