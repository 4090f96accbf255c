// A translated block of the CPU core (a straight run of instructions that
// Unicorn enters at its first and leaves after its last) as the cycle
// accounting sees it: decoded once, its cost is the sum of the ARM7TDMI
// table's entries, with the few instructions whose cost is only known at run
// time kept as items that the CPU settles from the flags or a register.
//
// Costs that depend on the run:
// - A conditional instruction costs 1 cycle when its condition fails.  The
//   flags it sees are those of its flag interval (the instructions between
//   two flag-setting ones): the first interval's flags are the CPSR at block
//   entry, the last interval's the CPSR when the next block starts; inside a
//   bus access, the CPSR holds the flags of the accessing instruction's
//   interval.
// - A conditional B/BL costs 1 cycle, and 2 more when the next block starts
//   at its target.
// - A multiply takes m cycles from its Rs: read at block entry when nothing
//   before it in the block writes Rs, else when the next block starts when
//   nothing after it does.
// - A conditional branch to the next instruction costs 2 more when its
//   condition passes (an item of its flag interval: where execution goes
//   tells nothing).
// A block where some cost could be settled neither way (a conditional
// instruction in a middle interval, a multiply whose Rs is written both
// before and after it), a coprocessor instruction (it must trap before it
// runs), an instruction the core mends (a stored PC, an exception return
// through an ALU instruction: cpu_mends.cpp) or Thumb code is counted
// instruction by instruction instead (a code hook on its range): the CPU's
// reference path, exact by construction.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/arm_timing.h"

namespace vb {

constexpr uint32_t kNoTarget = 1;        // no block starts at an odd address
constexpr uint32_t kLoopSpan = 256;      // a backward branch this short closes a loop

struct CodeBlock {
  // Key: Unicorn's block address and size.
  uint32_t addr = 0xffffffff, size = 0;
  uint64_t key = ~0ull;           // size << 32 | addr
  uint16_t n = 0;                 // instructions
  uint32_t cost = 0;              // cycles with every run-time item at its least
  uint32_t target = kNoTarget;    // address a direct branch at the end goes to
  uint8_t extra = 0;              // cycles when the next block starts at target
  bool back = false;              // target is a loop head (a short backward branch)
  uint8_t nstores = 0;            // store instructions
  bool impure = false;            // SWP, MSR from a register, SWI, or Thumb code
  uint32_t purity = 0;            // nstores, plus 1 << 20 when impure: what a pass owes
  bool entry_work = true;         // the CPU's slow path at entry (items, idle, per instruction)
  bool end_work = false;          // work when the next block starts
  bool per_insn = false;          // counted instruction by instruction
  bool hooked = false;            // its range (per_insn) or its hooked items' instructions have the code hook
  bool hook_items = false;        // some costs settled by code hooks on their instructions
  bool thumb = false;
  bool idle_branch = false;       // first instruction branches to itself
  uint8_t idle_cond = kCondAlways;
  bool idle_link = false;         // that branch is a BL: it writes LR (the address after it)
  bool ff = false;                // a counting loop (see FfLoop)
  // A timed poll: LDR of a register, CMP of it, a conditional branch back
  // to the LDR (a wait for a timer's count to pass a value): run forward
  // to its last passes where the register's value is known from the cycle
  // count (MmioTarget::value_at).
  bool timed_poll = false;
  uint32_t slot = 0;              // its entry in the CPU's direct-mapped table
  const char* why_per_insn = "";

  std::vector<ArmInsn> insns;
  std::vector<uint32_t> prefix;   // cost of instructions 0..i (items at their least)
  std::vector<uint8_t> interval;  // flag interval of instruction i
  uint8_t last_interval = 0;
  std::vector<int8_t> store_ord;  // ordinal of a store instruction, -1 otherwise

  // A cost known only at run time.
  struct Item {
    uint16_t idx;
    uint8_t cond;        // kCondAlways for an unconditional multiply
    uint8_t extra;       // cycles above 1 when it executes (multiply: without m)
    bool mul;
    uint8_t rs;
    bool flags_at_start; // its condition is settled at entry (first interval)
    bool rs_at_start;    // multiply: Rs read at entry
    bool hooked = false; // settled by a code hook on its instruction, just before it runs
  };
  std::vector<Item> items;
  bool start_items = false, end_items = false;

  // Loads and stores, in order (to tell which one a bus access came from).
  struct Mem {
    uint16_t idx;
    uint64_t safe_before;   // bit j: when j's access is a later one's, this one cannot be mistaken for it
    // Its address as the block forms it: from constants (MOV, literals and
    // arithmetic on them) or from a register's value at entry plus a
    // constant; `base` is that value (a constant, or added to Rn at entry).
    enum Form : uint8_t { Unknown, Constant, FromEntry } form = Unknown;
    uint8_t entry_reg = 0;
    uint32_t base = 0;
    uint32_t low = 0, span = 0;  // Constant: the bytes it accesses
  };
  uint16_t entry_regs = 0;   // registers read at entry to tell its accesses apart
  std::vector<Mem> mems;
  int only_mem = -1;      // index of the one load or store when nothing needs settling before it

  // A counting loop: the block branches back to itself and its body is
  // unconditional ADD/SUB of a constant (an immediate or a register the body
  // does not write) to a register, and CMP/CMN; the branch condition comes
  // from the last flag-setting one.
  struct FfOp {
    uint8_t op;          // 0 add, 1 sub, 2 cmp, 3 cmn
    uint8_t rd, rn, rm;
    bool imm;
    uint32_t k;
    bool s;
  };
  std::vector<FfOp> ffops;
  int ff_flag = -1;       // index of the flag-setting op, -1: none
  uint8_t ff_cond = kCondAlways;
  uint16_t ff_regs = 0;   // registers the body reads or writes
};

// Decode `words` (size bytes of ARM code at addr) into b.  `literal` reads
// a word of memory (a PC-relative load's constant).
void decode_block(CodeBlock& b, const uint32_t* words, const std::function<uint32_t(uint32_t)>& literal);
// The block holds Thumb code: counted per instruction.
void decode_thumb_block(CodeBlock& b, const uint16_t* halfwords);

// Passes of a counting loop that can be skipped from the loop head, given
// the registers there (regs[n] = Rn) and the CPSR: every skipped pass takes
// the branch back.  Also the per-pass step of each register (step[n]).
uint64_t counting_loop_passes(const CodeBlock& b, const uint32_t* regs, uint32_t psr, uint32_t* step);

}  // namespace vb
