// Test harness for the virtual board: boots a real image and drives it the
// way a person at the bench would (serial console, keys, LEDs), plus the
// probes a bench cannot offer (memory, register-write log, calling a
// firmware function by its symbol).  Used from GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/bench.h"
#include "sim/board/board.h"
#include "sim/host/ends.h"
#include "sim/host/logic_analyzer.h"
#include "sim/host/snapshot.h"

namespace vb {

class Harness {
 public:
  explicit Harness(BoardOptions opts = {});
  // A second board on the same bench as `peer` (one timeline): running
  // either harness runs both boards.
  Harness(Harness& peer, BoardOptions opts);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Load an image: an ELF at its load addresses, or (with load_addr) a raw
  // .bin.  boot() enters it the way the board's loader does.
  void load(const std::string& path);
  void load_bin(const std::string& path, uint32_t load_addr);
  void boot();
  // load + boot
  void start(const std::string& path) { load(path); boot(); }

  Board& board() { return *board_; }
  Bench& bench() { return *bench_; }
  // The far ends of this board's cables.
  UartHost& uart_host(int uart = 0);
  UsbHost& usb_host() { return ends_->usb; }
  // Cable this board's UART `mine` to `other`'s UART `theirs` (null modem,
  // both on this bench); their host ends are cut off.
  void cable_uart(int mine, Harness& other, int theirs);
  // Face this board's IrDA transceiver (on UART1) to the other's; both
  // UART1 host ends are cut off.
  void link_irda(Harness& other);
  // Cable a UART back to its own host end (after cable_uart or link_irda:
  // the person moves the cable to the terminal).
  void plug_host(int uart);

  // --- time ---------------------------------------------------------------
  void run_ms(double ms);                       // run this much board time
  double now_ms() const;
  uint64_t cycles() const;

  // --- console ------------------------------------------------------------
  // Everything the host end of a UART has received so far (garbage included).
  const std::string& console(int uart = 0) const;
  // Text received since the last mark, and set a new mark.
  std::string take_console(int uart = 0);
  void clear_console(int uart = 0);
  // Run until `text` appears in the console after the current mark (or in
  // the whole transcript when from_mark is false).  Fails (with the
  // transcript) when max_ms of board time pass first.
  ::testing::AssertionResult run_until(const std::string& text, double max_ms = 5000,
                                       int uart = 0);
  // Type bytes on a UART's host end.  Paced: each byte waits until the
  // board's receiver has taken the previous one (a careful typist).  Unpaced:
  // back to back at the line rate.
  void type(const std::string& bytes, int uart = 0, bool paced = true);
  bool input_pending(int uart = 0) const;

  // --- keys and LEDs ------------------------------------------------------
  void press_key(int k);
  void release_key(int k);
  unsigned leds() const;                        // bit n-1 = LED n lit
  struct LedEvent { double ms; unsigned leds; };
  std::vector<LedEvent> led_log() const;
  // Tones the buzzer played (PE5/TOUT2, and PE6/TOUT3 as channel 1), in
  // start order; one still sounding ends now.
  std::vector<Tone> tones() const;

  // --- memory and registers -------------------------------------------------
  uint32_t read32(uint32_t addr);
  uint16_t read16(uint32_t addr);
  uint8_t read8(uint32_t addr);
  void write32(uint32_t addr, uint32_t v);
  void write8(uint32_t addr, uint8_t v);
  std::vector<uint8_t> read_block(uint32_t addr, uint32_t len);
  // A register's current value as the firmware would read it, without the
  // read's side effects where the model can avoid them.
  uint32_t peek_reg(uint32_t addr);
  // A 32-bit register write made by the CPU, as firmware makes it (one str
  // run from the harness's scratch code, so the models see a CPU write);
  // write32 reaches RAM only.  Register names: sim/harness/regs.h.
  void write_reg(uint32_t addr, uint32_t value);
  // Log of every write the CPU made to on-chip registers and board devices,
  // in order.  clear_writes() empties it.
  const std::vector<BusWrite>& writes() const;
  std::vector<BusWrite> writes_to(uint32_t addr) const;
  void clear_writes();
  // Accesses no model handled.
  const std::vector<Unhandled>& unhandled() const;
  // Unaligned word and halfword accesses of the CPU, one per instruction
  // and kind with its count (BoardOptions::check_alignment or
  // unaligned = Arm7; empty otherwise).  With VBOARD_CHECK_ALIGNMENT=1 in
  // the environment every harness whose options choose neither the
  // accounting nor the alignment watch has the watch on, and one whose
  // image made an unaligned access fails its test.
  std::vector<Cpu::AlignReport> alignment_reports() const;

  // --- CPU ------------------------------------------------------------------
  uint32_t reg(int r);                          // r0..r15 of the current mode
  uint32_t cpsr();

  // --- firmware symbols and calls ---------------------------------------
  bool has_symbol(const std::string& name) const;
  uint32_t symbol(const std::string& name) const;   // fails the test if absent
  uint32_t symbol_size(const std::string& name) const;
  // Call a firmware function (AAPCS, up to eight word arguments, the fifth
  // on the stack) in the CPU's current mode with the harness's own stack
  // and return trap; the board's
  // models keep running meanwhile.  The CPU's registers are restored after;
  // the CPSR's I and F bits keep what the function left (if it returned in
  // the same mode), so EnableInterrupt-style calls take effect.
  // Fails the test when max_ms pass before the function returns.
  uint32_t call(const std::string& name, std::initializer_list<uint32_t> args = {},
                double max_ms = 1000);
  uint32_t call_addr(uint32_t addr, std::initializer_list<uint32_t> args = {},
                     double max_ms = 1000);

  // Run log lines (warnings and notes from the models).
  const std::vector<std::string>& log() const;

  // --- logic analyzer (sim/host/logic_analyzer.h) ----------------------------
  // Clip probes on (names and groups as LogicAnalyzer::parse_list takes
  // them, e.g. "UART0.TxD,PC") and start a capture at the board's time;
  // with vcd_path, also into that VCD file.  One capture at a time: a new
  // one ends the last.  Throws std::invalid_argument for an unknown probe.
  LogicAnalyzer& start_capture(const std::string& probes, const std::string& vcd_path = "");
  // Ends the capture (its file completed); its edges stay readable.
  void stop_capture();
  // The capture, brought up to the board's time (null: none started).
  LogicAnalyzer* capture();

  // --- snapshots (sim/host/snapshot.h) --------------------------------------
  // The whole board, its UART host ends and USB host, and the console
  // marks.  Restore onto a harness made with the same options and image
  // loaded (its board variant and image are checked).  The records (write
  // log, LED log, tones, run log) are not part of it: after a restore they
  // hold what happened since.  Errors throw StateError with a message:
  // taking one during a USB transfer, on a bench of several boards, or
  // restoring a bad or foreign snapshot (the board is then left as it was).
  Snapshot snapshot();
  // The same, with the place of each named value of its body (a test
  // patches them by name).
  Snapshot snapshot_mapped(std::vector<StateField>& map);
  void restore(const Snapshot& s);
  void save_snapshot(const std::string& path);
  void load_snapshot(const std::string& path);

 private:
  bool uart_ok(int uart) const;
  std::shared_ptr<Bench> bench_;
  Board* board_ = nullptr;
  std::unique_ptr<BoardEnds> ends_;
  std::unique_ptr<TrialBoard> trial_;   // the scratch board unchecked snapshots are tried on
  std::unique_ptr<LogicAnalyzer> capture_;
  std::vector<size_t> marks_;
  void single_board(const char* what) const;
  bool check_from_env_ = false;
};

// Expect the writes of `want` (address, value) to stand in `log` one after
// another, starting at the first write to want[0].addr.
struct RegWrite { uint32_t addr, value; };
void expect_write_sequence(const std::vector<BusWrite>& log, const std::vector<RegWrite>& want);

// Path of a built firmware image, e.g. fw_image("tests/Trialix.elf").
std::string fw_image(const std::string& rel);

}  // namespace vb
