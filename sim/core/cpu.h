// The ARM7TDMI: Unicorn's ARMv4T core (TI925T model) behind a small class
// that counts instructions and MCLK cycles exactly, performs the exception
// entries Unicorn leaves to us, takes IRQ/FIQ from the interrupt lines, and
// stops at a cycle deadline, on request, at a return trap, or when the code
// idles on a branch to itself.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/clock.h"

namespace vb {

// Anything that answers bus accesses the CPU makes to a mapped MMIO range.
class MmioTarget {
 public:
  virtual ~MmioTarget() = default;
  virtual uint32_t mmio_read(uint32_t addr, unsigned size) = 0;
  virtual void mmio_write(uint32_t addr, unsigned size, uint32_t value) = 0;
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
  // Stop before the next instruction (safe from MMIO callbacks).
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

  void set_trap(uint32_t addr) { trap_ = addr; }
  uint64_t instructions() const { return insns_; }
  const std::string& fault() const { return fault_; }
  // The address a faulting fetch went to (0xffffffff when not a fetch).
  uint32_t fault_addr() const { return fault_addr_; }
  // Called (with the PC) on an access outside every mapped region.
  std::function<void(uint32_t addr, bool write, int size)> on_unmapped;

  // Idle detection can be turned off (benchmarks compare raw execution).
  void set_idle_detection(bool on) { idle_detect_ = on; }
  // The bus reports an access a polling loop cannot repeat harmlessly (a
  // write, a read with side effects, a value that changes with time).
  void note_impure_access() { impure_ = true; }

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
  // accounting (instructions, a branch being charged, the interrupt lines,
  // power-down, the waiting-loop detector).  The CP15 of Unicorn's core is
  // never reached (coprocessor instructions are undefined on this chip).
  void state(Archive& a);
  // Forget every translated block and what was worked out from the code
  // (after memory changed under the core: a restore).
  void drop_code_caches();

 private:
  static void hook_code(uc_engine* uc, uint64_t addr, uint32_t size, void* ud);
  static void hook_intr(uc_engine* uc, uint32_t intno, void* ud);
  static bool hook_unmapped(uc_engine* uc, uc_mem_type type, uint64_t addr, int size,
                            int64_t value, void* ud);
  static uint64_t mmio_read_cb(uc_engine* uc, uint64_t off, unsigned size, void* ud);
  static void mmio_write_cb(uc_engine* uc, uint64_t off, unsigned size, uint64_t v, void* ud);

  uint32_t fetch(uint32_t addr, unsigned size);
  std::string describe_fault(uc_err e);
  unsigned arm_cost(uint32_t w, bool& idle, bool& coproc);
  bool cond_passes(uint32_t cond);

  Clock& clock_;
  uc_engine* uc_ = nullptr;
  uint64_t deadline_ = 0;
  uint64_t insns_ = 0;
  uint32_t cur_pc_ = 0;
  uint32_t trap_ = 0xffffffff;
  bool undef_pending_ = false;  // a coprocessor instruction: no coprocessor answers
  bool irq_ = false, fiq_ = false;
  bool halted_ = false;
  bool idle_detect_ = true;
  StopReason reason_ = StopReason::Deadline;
  std::string fault_;
  uint32_t fault_addr_ = 0xffffffff;
  // A conditional branch is charged 1 cycle when it executes and 2 more
  // once the next instruction shows it was taken (saves reading the flags).
  uint32_t branch_target_ = 0;
  bool branch_pending_ = false;
  void resolve_branch(uint32_t next_pc) {
    if (branch_pending_ && next_pc == branch_target_) {
      clock_.cycles += 2;
      note_backedge(cur_pc_, branch_target_);
    }
    branch_pending_ = false;
  }

  // Waiting loops.  A short loop (a backward branch of up to 8 words) whose
  // pass stores nothing, makes no impure bus access and comes back to its
  // head with every register as before does the same thing on every pass
  // until an event changes what it reads: the CPU is idle until then.
  void note_backedge(uint32_t from, uint32_t to) {
    if (to <= from && from - to <= 32) { backedge_ = true; backedge_to_ = to; }
  }
  bool at_loop_head(uint32_t head);   // true: the loop waits for an event
  bool backedge_ = false;
  uint32_t backedge_to_ = 0;
  bool impure_ = true;
  uint32_t loop_head_ = 0xffffffff;
  uint32_t loop_passes_ = 0, next_check_ = 0, check_gap_ = 0, snap_pass_ = 0;
  bool have_snap_ = false;
  uint32_t snap_[16] = {};
  void snapshot(uint32_t* r);

  // Debugger state (cpu_debug.cpp).
  StopReason debug_run(uint64_t deadline);
  void set_exits();
  void retranslate_all();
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

  struct HostRegion { uint32_t base, size; uint8_t* host; };
  HostRegion regions_[8];
  int nregions_ = 0;
  uint32_t fast_base_ = 0, fast_size_ = 0;  // the region code was last fetched from
  const uint8_t* fast_host_ = nullptr;
  struct MmioRegion { uint32_t base; void* ctx; };
  MmioRegion mmio_[8];
  int nmmio_ = 0;
};

}  // namespace vb
