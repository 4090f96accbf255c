// The ARM7TDMI's cycle table for ARM- and Thumb-state instructions
// (zero-wait memory: S = N = I = 1 cycle; check/sim/cpu_insn_test.cpp holds
// a case of each class from the data sheet), and the decoding of an instruction word into what
// the table and the CPU's block analysis need: its class, its cost when it
// executes, the registers and flags it may write, and for loads and stores
// how the address is formed.
#pragma once

#include <cstdint>

namespace vb {

constexpr uint32_t kCondAlways = 0xe, kCondNever = 0xf;
// The undefined-instruction trap (an undefined instruction, or a
// coprocessor instruction no coprocessor answers): 2S+1I+1N.
constexpr unsigned kUndefCycles = 4;

// Does condition field `cond` pass with the flags of `psr` (NZCV in bits
// 31:28)?  NV never passes (ARMv4).
bool arm_cond_passes(uint32_t cond, uint32_t psr);

// The multiplier's early termination: m = 1..4 from the significant bytes
// of Rs (all ones or all zeros above them).
unsigned arm_mul_m(uint32_t rs);

struct ArmInsn {
  enum Kind : uint8_t {
    Alu,      // data processing (also MSR with an immediate)
    Mul,      // MUL, MLA and the long multiplies
    Swp,      // SWP, SWPB
    Bx,
    LoadH,    // LDRH, LDRSB, LDRSH
    StoreH,   // STRH
    Mrs,
    Msr,      // MSR from a register
    MsrImm,   // MSR with an immediate
    Load,     // LDR, LDRB
    Store,    // STR, STRB
    Ldm,
    Stm,
    Branch,   // B, BL
    Coproc,   // CDP, MCR, MRC, LDC, STC: undefined here (no coprocessor)
    Swi,
    Undef,    // the undefined instruction space (bits 27:25 = 011, bit 4 set)
  };
  Kind kind = Alu;
  uint8_t cond = kCondAlways;
  // Cycles when it executes (Mul: without the multiplier's m cycles).
  uint8_t cycles = 1;
  bool link = false;        // BL
  bool sets_flags = false;  // may change NZCV (or all of the CPSR)
  bool impure = false;      // SWP, MSR from a register, SWI: a polling loop with it is not idle
  // What Unicorn's core makes differently from the ARM7TDMI (the CPU mends
  // it, instruction by instruction): a store of the PC (STR, STM), and a
  // data-processing instruction with S and Rd = PC other than MOVS/SUBS
  // (the core sets the flags instead of restoring the CPSR from the SPSR).
  bool stores_pc = false, alu_return = false;
  // An exception return the core makes itself (MOVS or SUBS to the PC, LDM
  // with the PC and ^): checked first for an SPSR that names a mode.
  bool exc_return = false;
  bool mend = false;        // either
  uint32_t word = 0;
  uint16_t writes = 0;      // registers it may write (bit n for Rn; PC is bit 15)
  uint8_t rd = 0, rn = 0, rm = 0, rs = 0;
  int32_t branch_offset = 0;  // Branch: target = address + 8 + offset

  // Data processing: opcode and second operand form.
  uint8_t opcode = 0;
  bool imm_operand = false;   // Alu: immediate operand2 (rotated 8 bits, value in `imm`)
  bool plain_reg = false;     // Alu: operand2 is Rm with no shift
  uint32_t imm = 0;

  // Loads and stores.
  uint8_t size = 4;           // bytes per access
  uint8_t nregs = 0;          // Ldm/Stm: registers in the list
  bool pre = true, up = true, writeback = false;
  bool reg_offset = false;    // offset from Rm (shifted for Load/Store)
  uint8_t shift_type = 0, shift_amount = 0;
  uint32_t offset = 0;        // immediate offset

  bool is_memory() const {
    return kind == Swp || kind == LoadH || kind == StoreH || kind == Load || kind == Store || kind == Ldm ||
           kind == Stm;
  }
  bool is_store() const { return kind == Store || kind == StoreH || kind == Stm || kind == Swp; }
  bool conditional_branch() const { return kind == Branch && cond != kCondAlways && cond != kCondNever; }
  // Registers the address is formed from (bit n for Rn).
  uint16_t address_regs() const {
    if (!is_memory()) return 0;
    uint16_t m = (uint16_t)(1u << rn);
    if (reg_offset) m |= (uint16_t)(1u << rm);
    return m;
  }
  // Bus accesses it makes when it executes.
  unsigned accesses() const { return kind == Ldm || kind == Stm ? nregs : kind == Swp ? 2 : 1; }
};

ArmInsn arm_decode(uint32_t w);

// Cycles of an instruction when it executes; rs is the multiplier's value
// (used by Mul only).
inline unsigned arm_exec_cycles(const ArmInsn& d, uint32_t rs) {
  return d.kind == ArmInsn::Mul ? d.cycles + arm_mul_m(rs) : d.cycles;
}

// A Thumb instruction as the cycle table sees it: each costs what its ARM
// equivalent does (ARM7TDMI data sheet, Thumb instruction timings).
struct ThumbInsn {
  uint8_t cycles = 1;         // when it executes (multiply: without the multiplier's m cycles)
  bool mul = false;           // MUL: m from register rs
  uint8_t rs = 0;
  bool cond_branch = false;   // B<cond>: target = address + 4 + offset
  uint8_t cond = kCondAlways;
  int32_t offset = 0;
};
ThumbInsn thumb_decode(uint16_t h);

// The forms the ARM7TDMI's architecture (ARMv4T) calls unpredictable —
// should-be-zero or should-be-one fields wrong, the PC where it may not
// be (a base with write-back, an operand shifted by a register), a
// register used twice where it may not be, an empty list, MSR to reserved
// bits or an invalid mode, the NV condition — told by their encoding: what
// makes the word so, or null.  (Forms that are so only for some register
// values, such as an exception return in User mode, are not told.)
const char* arm_unpredictable(uint32_t w);
const char* thumb_unpredictable(uint16_t h);

// Value of the shifted register offset of a load or store: Rm shifted by
// an immediate (RRX takes the carry from `psr`).
uint32_t arm_shifted_offset(const ArmInsn& d, uint32_t rm_value, uint32_t psr);

// NZCV (bits 31:28) of a - b and of a + b, as CMP and CMN set them.
uint32_t arm_flags_sub(uint32_t a, uint32_t b);
uint32_t arm_flags_add(uint32_t a, uint32_t b);

}  // namespace vb
