// The ARM7TDMI: Unicorn's ARMv4T core (TI925T model) behind a small class
// that counts instructions and MCLK cycles exactly, performs the exception
// entries Unicorn leaves to us, mends the few defined behaviours Unicorn's
// core makes otherwise (cpu_mends.cpp), takes IRQ/FIQ from the interrupt
// lines, and stops at a cycle deadline, on request, at a return trap, or
// when the code waits for an event.
//
// Cycles are counted per translated block (see code_block.h): a block hook
// adds the block's cost from the ARM7TDMI table, settling the few costs
// known only at run time from the CPSR and registers; a bus access inside a
// block sees "now" and the PC of the accessing instruction.  The reference
// accounting (exact_reference) counts instruction by instruction with a code
// hook instead; both give the same cycles, instruction counts and bus-access
// times.  In both, the core stops at the same points:
// - at the first block entry where the deadline (the next event) is
//   reached;
// - before a device access whose instruction begins at or after the
//   deadline: the instruction is not made, the events due run, and it is
//   made afresh, so every register access sees every event due before it;
// - right after a single load or store whose access asks for a stop (an
//   interrupt line raised by a register write, a power-down); LDM, STM, SWP
//   and loads into the PC that do so stop at the block's end.
// An interrupt raised by an event while a block runs is thus taken before
// the block's next device access, or at its end: at most the cost of the
// rest of the block late, never after the program could have seen the
// event's effect on a register.
// Unicorn ends a block at every branch, write of the PC or the PSR (an MSR
// that unmasks interrupts is followed at once by the check), exception and
// page boundary; Stats::longest_block gives the costliest block of a run.
//
// Waiting loops are skipped: a branch to itself, or a short loop whose pass
// stores nothing to RAM but the values already there, makes only pure (or
// device-declared repeatable) bus accesses and comes back to its head with
// the same registers, sleeps until the next event.  Counting loops (a block that branches back to itself,
// adding constants and comparing) are run forward arithmetically to their
// last passes or to the deadline, with registers and time exactly as if
// they had run (not in the reference accounting, which runs them).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/code_block.h"

namespace vb {

// Anything that answers bus accesses the CPU makes to a mapped MMIO range.
class MmioTarget {
 public:
  virtual ~MmioTarget() = default;
  virtual uint32_t mmio_read(uint32_t addr, unsigned size) = 0;
  virtual void mmio_write(uint32_t addr, unsigned size, uint32_t value) = 0;
  // Polling: a signature of the state of the devices that had repeatable
  // accesses (see Cpu::note_repeatable_access); 0 when there are none.
  virtual uint64_t poll_signature() { return 0; }
  // The value a read at `cycle` (now or later, no event and no write
  // between) would return, for reads without side effects whose value
  // follows from the cycle count; `until`: the first cycle at which it may
  // differ.  False: not known so.
  virtual bool value_at(uint32_t addr, unsigned size, uint64_t cycle, uint32_t& v, uint64_t& until) { return false; }
};

enum class Mode : uint32_t { User = 0x10, Fiq = 0x11, Irq = 0x12, Svc = 0x13, Abort = 0x17, Undef = 0x1b, System = 0x1f };

enum class StopReason { Deadline, Requested, Idle, Trap, Interrupt, Fault, Halted,
                        Break };   // a debugger's breakpoint, watchpoint or single step (cpu_debug.cpp)

class Cpu {
 public:
  static constexpr uint32_t kI = 0x80, kF = 0x40, kT = 0x20;

  explicit Cpu(Clock& clock);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  uc_engine* uc() { return uc_; }

  // Cycle accounting: per block (the default) or per instruction, the
  // reference.  Set before running.
  void set_exact_reference(bool on);
  bool exact_reference() const { return reference_; }

  // Memory.  Host-backed regions are also used to fetch instruction words
  // for cycle counting.
  void map_ram(uint32_t base, uint32_t size, uint8_t* host, bool writable = true);
  void unmap_ram(uint32_t base, uint32_t size);
  void map_mmio(uint32_t base, uint32_t size, MmioTarget* t);
  void invalidate_code(uint32_t begin, uint32_t end);  // after host writes to code

  // Registers of the current mode.
  uint32_t reg(int n);
  void set_reg(int n, uint32_t v);
  uint32_t cpsr();
  void set_cpsr(uint32_t v);
  uint32_t spsr();
  void set_spsr(uint32_t v);
  // PC of the instruction being executed (exact inside MMIO callbacks).
  uint32_t current_pc() const { return cur_pc_; }

  // Run until the cycle counter reaches `deadline` or another stop.
  StopReason run(uint64_t deadline);
  // Stop at the next block boundary (safe from MMIO callbacks).
  void request_stop() { deadline_ = 0; }

  // Interrupt request lines from the interrupt controller (active high here).
  void set_irq_line(bool on);
  void set_fiq_line(bool on);
  bool irq_line() const { return irq_; }
  bool fiq_line() const { return fiq_; }
  // Take IRQ/FIQ now if a line is asserted and the CPSR lets it in.
  // Returns true when an exception was entered.
  bool take_interrupts();

  enum class Exception { Reset, Undef, Swi, PrefetchAbort, DataAbort, Irq, Fiq };
  void enter_exception(Exception e, uint32_t return_addr);
  // Told of each exception entry before it is made (the run log's trace).
  std::function<void(Exception, uint32_t return_addr)> on_exception;

  // The interrupt controller's view of an IRQ being taken: it returns the
  // address the IRQ fetch should go to (0x18, or a vectored slot).
  std::function<uint32_t()> on_irq_ack;
  std::function<void()> on_fiq_ack;

  // Power-down (IDLE/STOP): the CPU executes nothing until woken.
  void set_halted(bool h) { halted_ = h; if (h) request_stop(); }
  bool halted() const { return halted_; }

  // Stop (run() returns Trap) when the PC gets to addr, before the
  // instruction there is made, wherever it lies (a translated block ends
  // there, as at a breakpoint: cpu_debug.cpp); 0xffffffff: none.
  void set_trap(uint32_t addr);
  uint64_t instructions() const { return insns_; }
  const std::string& fault() const { return fault_; }
  // The address a faulting fetch went to (0xffffffff when not a fetch).
  uint32_t fault_addr() const { return fault_addr_; }
  // Called (with the PC) on an access outside every mapped region.
  std::function<void(uint32_t addr, bool write, int size)> on_unmapped;
  // Asked on such an access: true when the memory system answers it with
  // an abort (a data abort for a load or store, a prefetch abort for a
  // fetch, taken as the ARM7TDMI takes them) instead of the run stopping.
  std::function<bool()> abort_unmapped;

  // Told, once per address and instruction word, when the core first meets
  // a form the ARM7TDMI's architecture calls unpredictable (see
  // arm_unpredictable in arm_timing.h): the run goes on with what Unicorn's
  // core makes of it (often the undefined-instruction trap).
  std::function<void(uint32_t pc, uint32_t word, bool thumb, const char* why)> on_unpredictable;

  // Idle detection (and the running forward of counting loops) can be
  // turned off (benchmarks compare raw execution).
  void set_idle_detection(bool on) {
    idle_detect_ = on;
    run_forward_ = on && !reference_;
  }
  // The bus reports an access a polling loop cannot repeat harmlessly (a
  // write, a read with side effects, a value that changes with time).
  void note_impure_access() { impure_ = true; }
  // The bus reports an access with effects that a device declares
  // repeatable: a polling loop may sleep when, besides its registers,
  // `from`'s poll_signature() comes back the same at its head.
  void note_repeatable_access(MmioTarget* from) { poll_from_ = from; }

  // What the accounting did (for benchmarks and tests).
  struct Stats {
    uint64_t blocks_decoded = 0;     // blocks analysed (again after a code change)
    uint64_t per_insn_blocks = 0;    // of them counted instruction by instruction
    uint64_t code_hooks = 0;         // per-instruction hooks installed for them (and for hooked costs)
    uint64_t code_hook_bytes = 0;    // the code those hooks cover
    uint64_t loops_run_forward = 0;  // counting loops run forward
    uint64_t passes_run_forward = 0;
    uint64_t ambiguous_accesses = 0; // bus accesses not told apart for certain (a fault if not 0)
    uint32_t longest_block = 0;      // cycles of the costliest block entered
  };
  const Stats& stats() const { return stats_; }

  // --- debugger access (sim/core/cpu_debug.cpp) -------------------------------
  // What a JTAG probe's debug logic offers: every banked register, the
  // SPSRs, breakpoints, watchpoints and single step.  Breakpoints are
  // Unicorn exits (the translated code stops before the instruction, so the
  // cycle accounting never sees it); watchpoints are memory hooks on the
  // watched range (they see the core's own loads and stores, not DMA or the
  // host's accesses).  A stop for any of them makes run() return Break.
  //
  // Register n (0-15) as mode m sees it, without changing the mode the
  // program runs in.  User and System share their registers.
  uint32_t banked_reg(Mode m, int n);
  void set_banked_reg(Mode m, int n, uint32_t v);
  // SPSR of an exception mode (User and System have none: 0, ignored).
  uint32_t banked_spsr(Mode m);
  void set_banked_spsr(Mode m, uint32_t v);

  // Stop before executing the instruction at addr (ARM or Thumb).  A run
  // that starts at a breakpoint stops at once: step over it first.
  void add_breakpoint(uint32_t addr);
  void remove_breakpoint(uint32_t addr);
  bool has_breakpoint(uint32_t addr) const;
  enum class WatchKind { Write, Read, Access };
  // Stop after the instruction that reads or writes a byte of
  // [addr, addr + len) (as the EmbeddedICE's data watchpoints do).
  void add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind);
  void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind);
  void clear_debug_points();
  // Single step: the next run() executes one instruction and returns
  // Break (an exception it raises is entered; an interrupt taken before it
  // is the step, the CPU stopping at the vector); idle detection is off
  // meanwhile.
  void set_single_step(bool on);
  struct DebugStop {
    enum Kind { None, Breakpoint, Watchpoint, Step } kind = None;
    uint32_t addr = 0;               // the breakpoint, or the data address accessed
    WatchKind watch = WatchKind::Write;
  };
  // Why the last run() returned Break.
  const DebugStop& debug_stop() const { return debug_stop_; }
  // ---------------------------------------------------------------------------

  // --- snapshots (cpu_state.cpp) ---------------------------------------------
  // The registers of every mode, the CPSR and every SPSR, and this class's
  // state between runs (instructions, the interrupt lines, power-down); the
  // waiting-loop watch restarts on both sides (cpu_state.cpp).  The CP15 of Unicorn's core is
  // never reached (coprocessor instructions are undefined on this chip).
  void state(Archive& a);
  // Forget every translated block and what was worked out from the code
  // (after memory changed under the core: a restore).
  void drop_code_caches();
  // Memory changed under the core in these ranges of board addresses
  // (begin, end), in address order: the code translated from them and its
  // analyses go, the rest is kept (a restore of memory that mostly holds
  // what it held).
  struct CodeRange {
    uint32_t begin, end;
  };
  void code_rewritten(const std::vector<CodeRange>& changed);
  // --- unaligned accesses (sim/core/cpu_align.cpp) ----------------------------
  // Unicorn's core does not make unaligned word and halfword accesses the
  // ARM7TDMI's way (an LDR at addr & 3 != 0 combines the bytes there
  // instead of rotating the aligned word, an STR writes across the word
  // boundary, LDM/STM use the low address bits).  The watch sees every data
  // access of the core through a memory hook (slow: it switches the core to
  // the reference accounting, whose exact PC names the instruction) and
  // reports each unaligned word or halfword access, once per instruction
  // and kind; with Unaligned::Arm7 it also makes the access the ARM7TDMI's
  // way (see cpu_align.cpp).
  enum class Unaligned { Host, Arm7 };
  // LDRH/LDRSH/STRH at an odd address: open on the ARMv4 core (the data
  // sheet calls the result unpredictable); see cpu_align.cpp.
  enum class OddHalfword {
    Rotate,    // the core's byte rotator: LDRH gives the aligned halfword rotated right by 8, LDRSH the byte sign-extended
    Aligned,   // the memory system ignores A0: the aligned halfword
  };
  struct AlignReport {
    uint32_t pc = 0, addr = 0;    // the instruction, and the first address it accessed unaligned
    uint8_t size = 4;             // bytes: 4 or 2
    bool write = false;
    bool thumb = false;
    bool device = false;          // to a device's registers (the bus), not to RAM or flash
    std::string kind;             // "LDR", "STR", "LDRH", "LDRSH", "STRH", "LDM", "STM", "SWP"
    uint64_t count = 0;           // executions of the instruction that accessed unaligned
    uint64_t cycle = 0;           // the CPU cycle of the first
  };
  // Set before running; on switches to the reference accounting for good.
  void set_alignment_check(bool on, Unaligned behaviour = Unaligned::Host, OddHalfword odd = OddHalfword::Rotate);
  bool alignment_check() const { return align_ != nullptr; }
  // Told of each (PC, kind) the first time (at most kMaxAlignReports).
  std::function<void(const AlignReport&)> on_unaligned;
  static constexpr size_t kMaxAlignReports = 1000;
  // The reports so far (their counts kept up to date); executions of
  // unaligned instructions in all, and those at places past the limit.
  std::vector<AlignReport> alignment_reports() const;
  uint64_t unaligned_count() const;
  uint64_t unaligned_unlisted() const;
  // ---------------------------------------------------------------------------

 private:
  static void hook_block(uc_engine* uc, uint64_t addr, uint32_t size, void* ud);
  static void hook_code(uc_engine* uc, uint64_t addr, uint32_t size, void* ud);
  static void hook_new_block(uc_engine* uc, uc_tb* cur, uc_tb* prev, void* ud);
  static void hook_intr(uc_engine* uc, uint32_t intno, void* ud);
  static bool hook_unmapped(uc_engine* uc, uc_mem_type type, uint64_t addr, int size,
                            int64_t value, void* ud);
  static uint64_t mmio_read_cb(uc_engine* uc, uint64_t off, unsigned size, void* ud);
  static void mmio_write_cb(uc_engine* uc, uint64_t off, unsigned size, uint64_t v, void* ud);

  uint32_t fetch(uint32_t addr, unsigned size);
  std::string describe_fault(uc_err e);
  unsigned insn_cost(const ArmInsn& d, bool& coproc);  // the reference: one instruction
  unsigned thumb_cost(uint32_t addr, uint32_t size);
  bool cond_passes(uint32_t cond) { return arm_cond_passes(cond, cpsr()); }

  Clock& clock_;
  // What every block entry looks at, together.
  CodeBlock* cur_;              // the block being executed (its end settled when the next starts)
  uint64_t block_start_ = 0;    // cycles at its entry; also tells one execution from the next
  uint64_t deadline_ = 0;
  uint64_t insns_ = 0;
  uint64_t stores_unmatched_ = 0;   // stores of this pass not seen going to a device
  uint32_t trap_ = 0xffffffff;
  uint32_t loop_head_ = 0xffffffff;
  uint32_t countdown_ = 0;      // loop-head arrivals to the next look
  bool attention_ = false;      // a line up, the reference, a watched pass: every block entry on the slow path
  void update_attention() { attention_ = irq_ || fiq_ || reference_ || store_watch_ != 0; }
  bool run_forward_ = true;     // counting loops run forward (blocks, idle detection on)
  uc_engine* uc_ = nullptr;
  uc_hook ref_hook_ = 0;
  bool reference_ = false;
  bool ran_ = false;
  uint32_t cur_pc_ = 0;
  bool undef_pending_ = false;  // a coprocessor instruction: no coprocessor answers
  int abort_pending_ = 0;       // 1 data abort, 2 prefetch abort, of the instruction at abort_pc_
  uint32_t abort_pc_ = 0;
  bool irq_ = false, fiq_ = false;
  bool halted_ = false;
  bool idle_detect_ = true;
  StopReason reason_ = StopReason::Deadline;
  std::string fault_;
  uint32_t fault_addr_ = 0xffffffff;
  Stats stats_;

  // --- blocks (the table: cpu.cpp; the accounting: cpu_accounting.cpp) ---
  static constexpr unsigned kSlots = 8192;
  static unsigned slot(uint32_t addr, uint32_t size) { return ((addr >> 2) ^ (size << 7)) & (kSlots - 1); }
  CodeBlock* lookup(uint32_t addr, uint32_t size);
  void note_unpredictable(const CodeBlock& b, const std::vector<uint32_t>& words);
  void drop_block(CodeBlock* b);
  CodeBlock miss_;              // in every empty slot: never matches
  std::unordered_map<uint64_t, std::unique_ptr<CodeBlock>> blocks_;
  std::vector<std::unique_ptr<CodeBlock>> dropped_;  // freed when no block is running
  struct Hooked { uint32_t lo, hi; uc_hook h; };
  std::vector<Hooked> hooked_;  // disjoint ranges with a per-instruction hook
  CodeBlock* need_hook_ = nullptr;
  uint32_t stop_at_ = kNoTarget;   // the block the core stopped before
  void add_code_hook(CodeBlock* b);   // cpu_code_hooks.cpp
  std::vector<std::pair<uint32_t, uint32_t>> unhooked(uint32_t lo, uint32_t hi);
  bool hooks_cover(uint32_t lo, uint32_t hi);
  std::vector<std::pair<uint32_t, uint32_t>> hook_ranges(const CodeBlock* b);
  bool hooks_cover_block(const CodeBlock* b);
  void settle_hooked(uint32_t addr);   // cpu_accounting.cpp

  // The block being executed and what its successor settles.
  uint64_t item_epoch_ = ~0ull, mem_epoch_ = ~0ull;  // the execution the state below is of
  uint32_t item_done_ = 0;      // items of cur_ settled
  uint8_t item_val_[32] = {};   // their cycles above 1
  bool per_insn() const { return reference_ || cur_->per_insn; }
  __attribute__((noinline)) void block_slow(uint32_t addr, uint32_t size);
  __attribute__((noinline)) void entry_slow(uint32_t addr, uint32_t size, CodeBlock* b, uint64_t cyc, bool arrival);
  bool enter(uint32_t addr, uint32_t size, CodeBlock*& b, bool arrival);
  void begin(CodeBlock* b, uint64_t start);
  void settle_end(uint32_t next);
  void settle_pending(uint32_t next);
  uint32_t settle_item(const CodeBlock::Item& it, uint32_t& psr, bool& have_psr);
  void items_for_this_run();
  uint32_t settle_once(size_t i, uint32_t v);
  uint64_t cycles_through(int k, uint64_t& total);   // "now" at instruction k

  // Which load or store a bus access inside a block came from (cpu_access.cpp).
  int mem_last_ = -1;
  unsigned mem_last_count_ = 0;
  uint64_t store_seen_ = 0;
  uint32_t entry_val_[16] = {};   // registers at entry, for blocks that need them
  int locate(uint32_t addr, unsigned size, bool write);
  bool bus_access(uint32_t addr, unsigned size, bool write, uint64_t& saved);
  // Stops inside a block at a device access (see stop_before_access).
  uint64_t acc_start_ = ~0ull;  // the execution and instruction of the last device access
  int acc_k_ = -1;
  unsigned ref_cost_ = 0;       // reference: what the code hook charged the instruction running
  uint64_t insn_cycles(const CodeBlock* b, int k) const;
  bool first_access_of(int k);
  bool stop_before_access(CodeBlock* b, int k, uint64_t before);
  bool stop_after_access(uint32_t value);
  void leave_block_at(uint32_t pc);

  // A conditional branch is charged 1 cycle when it executes and 2 more
  // once the next instruction shows it was taken (saves reading the flags).
  uint32_t branch_target_ = 0;
  bool branch_pending_ = false;
  void resolve_branch(uint32_t next_pc) {
    if (branch_pending_ && next_pc == branch_target_) clock_.cycles += 2;
    branch_pending_ = false;
  }

  // Waiting loops (cpu_loops.cpp).  At the head of a short loop (a block reached by a
  // taken backward branch of up to kLoopSpan bytes) the registers are
  // compared now and then with the previous pass; a pass that stores
  // nothing, makes no impure bus access and comes back with every register
  // (and the repeatable devices' state) as before does the same thing on
  // every pass until an event changes what it reads: the CPU is idle until
  // then.
  // A pass that stores to RAM is watched (a memory-write hook while the
  // loop is looked at): each word it stores to is noted with the bytes it
  // held before the pass's first store there, and the pass qualifies when
  // at its end every one holds them again (a call's pushes, a slot its
  // callee then fills with the same struct, a variable given its own
  // value), so that memory too comes back as it was.
  bool loop_arrival(uint32_t head, CodeBlock* b);
  bool loop_check();
  bool watch_stores(bool on);   // false: the hook could not be added
  static void hook_store(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* ud);
  void note_store(uint32_t addr, int size);
  bool stores_undone();         // every word noted holds what it held before the pass
  uc_hook store_watch_ = 0;     // the hook, while a loop's stores are watched
  // A watched pass longer than this many blocks is no wait (the loop was
  // left, or the pass calls much): the watch ends there.
  static constexpr uint32_t kWatchBlocks = 128;
  uint32_t watch_blocks_ = 0;
  // The engine drops a deleted hook only when its emulation returns; until
  // then its list still holds it, every store takes the slow path and code
  // translated meanwhile calls the slow path for good.  A watch ended
  // inside the emulation stops it before the next block (run() goes on).
  bool watch_unhook_ = false;
  bool slept_ = false;          // the loop at loop_head_ has slept (since it became the head)
  uint32_t slept_head_ = 0xffffffff;   // the loop that slept last
  uint32_t watch_head_ = 0;     // the loop that set the watch
  uint32_t watch_gap_ = 8;      // passes to the next look after a watched pass that worked          // the loop at loop_head_ has slept (since it became the head)
  bool store_changed_ = false;  // the pass stored more than can be noted, or off the end of RAM
  struct StoredWord {
    uint32_t addr;              // word address
    uint8_t mask;               // the bytes noted
    uint8_t before[4];          // what they held before the pass
    uint8_t* host;
  };
  static constexpr int kStoredWords = 64;
  StoredWord stored_[kStoredWords];
  int nstored_ = 0;
  void run_forward(CodeBlock* b);
  void run_forward_poll(CodeBlock* b);
  uint64_t passes_to_deadline(const CodeBlock* b) const;
  void skip_passes(const CodeBlock* b, uint64_t f);
  MmioTarget* mmio_target(uint32_t addr);
  bool impure_ = true;
  uint32_t gap_ = 8, ff_countdown_ = 0;
  bool have_snap_ = false;
  uint32_t snap_[16] = {};
  uint64_t snap_sig_ = 0;
  MmioTarget* poll_from_ = nullptr;
  void snapshot(uint32_t* r);

  // Debugger state (cpu_debug.cpp).
  StopReason debug_run(uint64_t deadline);
  void set_exits();
  void retranslate_all();
  void update_debug_accounting();
  bool debug_reference_ = false;   // the reference accounting was switched on for a watchpoint or step
  static void hook_watch(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* ud);
  bool debug_ = false;          // a breakpoint or watchpoint is set, or a step is asked for
  bool debug_inner_ = false;
  bool step_ = false;
  uint64_t step_insns_ = 0;     // where the step began
  uint32_t step_pc_ = 0, step_cpsr_ = 0;
  uint64_t step_count_ = 0;     // uc_emu_start's count: 1 while single-stepping, then never reached
  bool exits_on_ = false;
  std::vector<uint32_t> breakpoints_;
  struct Watchpoint { uint32_t addr, len; WatchKind kind; uc_hook hook; };
  std::vector<Watchpoint> watchpoints_;
  DebugStop debug_stop_, watch_hit_;

  // What the core makes differently from the ARM7TDMI, mended
  // (cpu_mends.cpp): a stored PC, an exception return through an ALU
  // instruction.
  bool mend_before(uint32_t addr, const ArmInsn& d);
  void mend_apply();
  bool mend_return();   // false: the SPSR names no mode (fault_ says so)
  uint32_t mend_device_store(uint32_t addr, uint32_t v);
  bool mend_pending_ = false;      // a stored PC to correct when its instruction ends
  bool mend_return_ = false;       // the core stopped before an exception return made here
  uint8_t mend_size_ = 4;
  uint32_t mend_addr_ = 0, mend_value_ = 0, mend_pc_ = 0;
  uint64_t mend_insn_ = 0;

  // Unaligned accesses (cpu_align.cpp).  A fix-up is made after the
  // accessing instruction: at the next instruction's code hook or block
  // entry, at the end of the run, or before an exception is entered.
  struct AlignState;
  struct AlignDelete { void operator()(AlignState* s) const; };
  std::unique_ptr<AlignState, AlignDelete> align_;
  bool align_pending_ = false;     // a fix-up waits for the instruction's end
  bool align_split_ = false;       // a device access Unicorn splits into parts: made once, aligned
  bool align_redirect_ = false;    // the core stopped to go on at a corrected PC
  static void hook_align(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* ud);
  bool align_apply(uint32_t next, bool in_hook);   // true: the PC was corrected (and the core stopped in a hook)
  bool align_after_run(uc_err& e);                  // true: run on from the corrected PC
  bool align_swp_abort();                           // Unicorn's abort on an unaligned SWP, made as the ARM7TDMI's
  bool align_fetch_expected() const;                // a fetch fault that a pending PC correction explains
  bool align_split_take(uint32_t& addr, unsigned& size, bool write, uint32_t& value);
  void align_split_value(uint32_t v);
  uint8_t* host_at(uint32_t addr, uint32_t len);

  struct HostRegion { uint32_t base, size; uint8_t* host; };
  HostRegion regions_[8];
  int nregions_ = 0;
  uint32_t fast_base_ = 0, fast_size_ = 0;  // the region code was last fetched from
  const uint8_t* fast_host_ = nullptr;
  struct MmioRegion { uint32_t base, size; void* ctx; };
  MmioRegion mmio_[8];
  int nmmio_ = 0;
  CodeBlock* slot_[kSlots];     // direct-mapped by address and size
  std::unordered_set<uint64_t> unpredictable_seen_;   // (address << 32 | word) told
};

}  // namespace vb
