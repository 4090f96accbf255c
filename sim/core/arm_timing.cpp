/*
 * Decodes ARM and Thumb instruction words into cycle counts and, for ARM, into the registers,
 * flags and address parts that an instruction may touch. arm_decode runs a field decoder that
 * picks one class by bit masks tried in a fixed order, then derives the mend flag from the result.
 * Thumb has a smaller decoder that yields mostly costs and branch data. The two checks for
 * unpredictable forms return a fixed text or null, and the ARM one builds on arm_decode.
 * Condition, shift and flag helpers compute values from their arguments alone, and nothing here
 * keeps state between calls.
 */
#include "sim/core/arm_timing.h"

namespace vb {

// The shift leaves N, Z, C and V in bits 3 to 0 of f. With psr 0x60000000, f is 6, so Z and C are
// set: condition 8 (C and not Z) fails and condition 9 passes.
bool arm_cond_passes(uint32_t cond, uint32_t psr) {
  uint32_t f = psr >> 28;
  bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
  switch (cond) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xa: return n == v;
    case 0xb: return n != v;
    case 0xc: return !z && n == v;
    case 0xd: return z || n != v;
    case 0xe: return true;
    default: return false;  // NV: never on ARMv4
  }
}

// The tests run from the narrowest value up, because a value that fits in 8 bits passes the wider
// tests too. For 0x00001234 the first test sees 0x12 and fails, the second sees 0 and gives 2;
// 0xffffff80 gives 1 at once.
unsigned arm_mul_m(uint32_t rs) {
  if ((rs >> 8) == 0 || (rs >> 8) == 0xffffff) return 1;
  if ((rs >> 16) == 0 || (rs >> 16) == 0xffff) return 2;
  if ((rs >> 24) == 0 || (rs >> 24) == 0xff) return 3;
  return 4;
}

namespace {

uint16_t bit(unsigned r) { return (uint16_t)(1u << r); }

// The fields of MSR: the flags field (bit 19) of the CPSR changes NZCV, the
// control field (bit 16) may change the mode and so the banked registers.
void msr_effects(uint32_t w, ArmInsn& d) {
  // Bit 22 selects the SPSR. Writing that leaves the live flags and the current register bank
  // alone, so no effect is recorded.
  bool spsr = (w >> 22) & 1;
  if (spsr) return;
  if (w & (1u << 19)) d.sets_flags = true;
  if (w & (1u << 16)) d.writes |= 0x7f00;  // r8-r14 may be banked in
}

// Needs d.rn filled in already. Post-indexed forms (bit 24 clear) update the base whatever bit 21
// says, so they count as write-back. The base is ORed into writes to keep a load's destination
// that the caller has put there.
void address_mode(uint32_t w, ArmInsn& d) {
  d.pre = (w >> 24) & 1;
  d.up = (w >> 23) & 1;
  d.writeback = ((w >> 21) & 1) || !d.pre;
  if (d.writeback) d.writes |= bit(d.rn);
}

}  // namespace

// The classes are told apart in the same order as the ARM7TDMI's decoder:
// multiplies, swaps, BX, halfword transfers and the PSR transfers live in
// the data-processing space with an unused shift form.
static ArmInsn arm_decode_fields(uint32_t w);

// The mend flag is derived here, after the field decoder, because that function returns from many
// places and each would otherwise have to set it.
ArmInsn arm_decode(uint32_t w) {
  ArmInsn d = arm_decode_fields(w);
  d.mend = d.stores_pc || d.alu_return || d.exc_return;
  return d;
}

// Register fields are cut out by position before the class is known, so a class that lacks one
// still holds whatever bits stand there. Each class then returns early, and a word in the
// data-processing space that matches no special form ends as Alu.
static ArmInsn arm_decode_fields(uint32_t w) {
  ArmInsn d;
  d.word = w;
  d.cond = (uint8_t)(w >> 28);
  d.rn = (w >> 16) & 15;
  d.rd = (w >> 12) & 15;
  d.rm = w & 15;
  d.rs = (w >> 8) & 15;
  switch ((w >> 25) & 7) {
    case 0:
    case 1: {
      bool imm = (w >> 25) & 1;
      if (!imm) {
        // Both masks need 1001 in bits 7:4. The first takes MUL and MLA, the second the long
        // forms, which have bit 23 set.
        if ((w & 0x0fc000f0) == 0x00000090 || (w & 0x0f8000f0) == 0x00800090) {
          bool acc = (w >> 21) & 1, lng = (w >> 23) & 1;
          d.kind = ArmInsn::Mul;
          // The m cycles depend on a register value, so arm_exec_cycles adds them later. A long
          // multiply with accumulate gets 1+1+1 = 3 here, and with Rs = 0x1234 (m = 2) costs 5.
          d.cycles = (uint8_t)(1 + acc + lng);
          d.sets_flags = (w >> 20) & 1;
          d.writes = lng ? (uint16_t)(bit(d.rn) | bit(d.rd)) : bit(d.rn);  // RdHi:RdLo, or Rd (19:16)
          return d;
        }
        if ((w & 0x0fb00ff0) == 0x01000090) {
          d.kind = ArmInsn::Swp;
          d.cycles = 4;
          d.impure = true;
          d.size = (w >> 22) & 1 ? 1 : 4;
          d.writes = bit(d.rd);
          return d;
        }
        if ((w & 0x0ffffff0) == 0x012fff10) {
          d.kind = ArmInsn::Bx;
          d.cycles = 3;
          d.writes = bit(15);
          return d;
        }
        // Bits 7 and 4 are set here as in multiplies and swaps; a nonzero value in bits 6:5 is
        // what marks a halfword or signed transfer.
        if ((w & 0x90) == 0x90 && (w & 0x60)) {
          bool load = (w >> 20) & 1;
          unsigned sh = (w >> 5) & 3;
          d.kind = load ? ArmInsn::LoadH : ArmInsn::StoreH;
          // A load into the PC pays two more cycles to refill the pipeline.
          d.cycles = load ? (d.rd == 15 ? 5 : 3) : 2;
          d.size = sh == 2 ? 1 : 2;
          if (load) d.writes |= bit(d.rd);
          address_mode(w, d);
          // The 8-bit immediate is split around bits 7:4. Low bits 0x1b4 give 0x10 from bits 11:8
          // and 4 from bits 3:0, an offset of 0x14.
          if ((w >> 22) & 1) d.offset = ((w >> 4) & 0xf0) | (w & 0xf);
          else d.reg_offset = true;
          return d;
        }
        if ((w & 0x0fbf0fff) == 0x010f0000) {
          d.kind = ArmInsn::Mrs;
          d.writes = bit(d.rd);
          return d;
        }
        if ((w & 0x0db0f000) == 0x0120f000) {
          d.kind = ArmInsn::Msr;
          d.impure = true;
          msr_effects(w, d);
          return d;
        }
      } else if ((w & 0x0fb0f000) == 0x0320f000) {
        d.kind = ArmInsn::MsrImm;
        msr_effects(w, d);
        return d;
      }
      d.kind = ArmInsn::Alu;
      d.opcode = (w >> 21) & 15;
      // TST, TEQ, CMP and CMN only set flags. Their Rd field names no destination, so it must not
      // count as a register write or a PC refill.
      bool test = d.opcode >= 8 && d.opcode <= 11;
      // MOV pc, lr comes to 1+2 = 3, and ADD r0, r1, r2, LSL r3 to 1+1 = 2.
      unsigned c = 1;
      if (!imm && (w & 0x10)) c += 1;            // shift by a register
      if (d.rd == 15 && !test) c += 2;           // PC written: refill
      d.cycles = (uint8_t)c;
      d.sets_flags = (w >> 20) & 1;
      if (!test) d.writes = bit(d.rd);
      if (d.rd == 15 && d.sets_flags && !test) {
        d.writes = 0xffff;  // CPSR from SPSR: banks change
        d.alu_return = d.opcode != 13 && d.opcode != 2;   // MOVS and SUBS the core makes right
        d.exc_return = !d.alu_return;
      }
      d.imm_operand = imm;
      if (imm) {
        // Rotation zero is taken apart because a 32-bit shift by 32 is undefined in C++. Low bits
        // 0x4ff mean 0xff rotated right by 8, which is 0xff000000.
        uint32_t v = w & 0xff, rot = ((w >> 8) & 15) * 2;
        d.imm = rot ? (v >> rot) | (v << (32 - rot)) : v;
      } else {
        d.plain_reg = (w & 0xff0) == 0;
      }
      return d;
    }
    case 2:
    case 3: {
      if (((w >> 25) & 1) && (w & 0x10)) {
        d.kind = ArmInsn::Undef;
        d.cycles = kUndefCycles;
        d.impure = true;
        d.sets_flags = true;   // the mode changes
        d.writes = 0xffff;
        return d;
      }
      bool load = (w >> 20) & 1;
      d.kind = load ? ArmInsn::Load : ArmInsn::Store;
      d.cycles = load ? (d.rd == 15 ? 5 : 3) : 2;
      d.size = (w >> 22) & 1 ? 1 : 4;
      if (load) d.writes |= bit(d.rd);
      else d.stores_pc = d.rd == 15;
      address_mode(w, d);
      if ((w >> 25) & 1) {
        d.reg_offset = true;
        d.shift_type = (w >> 5) & 3;
        // The raw field is kept. A zero here has a special meaning for shift types other than LSL,
        // which arm_shifted_offset resolves.
        d.shift_amount = (w >> 7) & 31;
      } else {
        d.offset = w & 0xfff;
      }
      return d;
    }
    case 4: {
      bool load = (w >> 20) & 1;
      unsigned n = __builtin_popcount(w & 0xffff);
      bool pc = w & 0x8000;
      d.kind = load ? ArmInsn::Ldm : ArmInsn::Stm;
      d.nregs = (uint8_t)n;
      // With r0-r3 and the PC listed, n is 5: LDM costs 5+2+2 = 9 and STM 5+1 = 6.
      d.cycles = (uint8_t)(load ? n + 2 + (pc ? 2 : 0) : n + 1);
      d.pre = (w >> 24) & 1;
      d.up = (w >> 23) & 1;
      // Unlike single transfers, a post-indexed block transfer does not imply write-back; bit 21
      // alone decides, which is why address_mode is not used.
      d.writeback = (w >> 21) & 1;
      if (d.writeback) d.writes |= bit(d.rn);
      if (!load) d.stores_pc = pc;
      if (load) {
        d.writes |= (uint16_t)(w & 0xffff);
        if (pc && ((w >> 22) & 1)) {   // CPSR from SPSR
          d.sets_flags = true;
          d.writes = 0xffff;
          d.exc_return = true;
        }
      }
      return d;
    }
    case 5:
      d.kind = ArmInsn::Branch;
      d.cycles = 3;
      d.link = (w >> 24) & 1;
      // Shifting left by 8 brings the offset's sign bit to bit 31, and the arithmetic shift right
      // by 6 leaves the word offset times 4. For 0xeafffffe this gives -8, so the target, address
      // + 8 - 8, is the branch itself.
      d.branch_offset = (int32_t)(w << 8) >> 6;
      d.writes = (uint16_t)(bit(15) | (d.link ? bit(14) : 0));
      return d;
    case 6:
      d.kind = ArmInsn::Coproc;
      return d;
    default:
      if ((w >> 24) & 1) {
        d.kind = ArmInsn::Swi;
        d.cycles = 3;
        d.impure = true;
        d.sets_flags = true;   // the mode changes
        d.writes = 0xffff;
      } else {
        d.kind = ArmInsn::Coproc;
      }
      return d;
  }
}

// Cycles start at 1 from the struct's default, so cases that just break are one-cycle
// instructions.
ThumbInsn thumb_decode(uint16_t h) {
  ThumbInsn t;
  auto block = [&](unsigned n, bool load, bool pc) {   // as LDM / STM of n registers
    t.cycles = (uint8_t)(load ? n + 2 + (pc ? 2 : 0) : n + 1);
  };
  switch (h >> 12) {
    case 0x0: case 0x1: case 0x2: case 0x3:   // shifts, ADD/SUB, MOV/CMP/ADD/SUB immediate
      break;
    case 0x4:
      if ((h & 0xfc00) == 0x4000) {           // ALU operations
        unsigned op = (h >> 6) & 15;
        if (op == 2 || op == 3 || op == 4 || op == 7) t.cycles = 2;   // shift by a register: 1S+1I
        if (op == 13) {                        // MUL Rd, Rs: ARM MULS Rd, Rs, Rd (m from Rd)
          t.mul = true;
          t.rs = h & 7;
        }
      } else if ((h & 0xff00) == 0x4700) {    // BX: 2S+1N
        t.cycles = 3;
      } else if ((h & 0xfc00) == 0x4400) {    // ADD/CMP/MOV with a high register
        // BX also matches the 0x4400 prefix, so it has to be tested first. Bit 7 supplies the top
        // bit of Rd: 0x468f (MOV pc, r1) gives 7 | 8 = 15 and costs 3. Op 1 is CMP, which writes
        // no register.
        unsigned rd = (h & 7) | ((h >> 4) & 8), op = (h >> 8) & 3;
        if (rd == 15 && op != 1) t.cycles = 3;
      } else {                                // LDR Rd, [PC, #imm]: 1S+1N+1I
        t.cycles = 3;
      }
      break;
    case 0x5: {                                // [Rn, Rm]: STR STRH STRB stores, the rest loads
      unsigned op = (h >> 9) & 7;
      t.cycles = op <= 2 ? 2 : 3;
      break;
    }
    case 0x6: case 0x7: case 0x8: case 0x9:   // [Rn, #imm] word, byte, halfword; [SP, #imm]
      // Bit 11 is the load bit in all of these formats.
      t.cycles = (h & 0x0800) ? 3 : 2;
      break;
    case 0xa:                                  // ADD Rd, PC/SP, #imm
      break;
    case 0xb:
      if ((h & 0xff00) == 0xb000) break;       // ADD SP, #imm
      if ((h & 0xf600) == 0xb400) {            // PUSH / POP (R: LR / PC)
        bool load = h & 0x0800, r = h & 0x100;
        // LR or PC counts as one more register. POP {r4, pc} has n = 2 and costs 2+2+2 = 6; PUSH
        // {r4, lr} costs 3.
        block(__builtin_popcount(h & 0xff) + (r ? 1 : 0), load, load && r);
      } else {
        t.cycles = kUndefCycles;
      }
      break;
    case 0xc:                                  // LDMIA / STMIA
      block(__builtin_popcount(h & 0xff), h & 0x0800, false);
      break;
    case 0xd: {
      unsigned cond = (h >> 8) & 15;
      if (cond == 0xe) {
        t.cycles = kUndefCycles;
      } else if (cond == 0xf) {
        t.cycles = 3;                          // SWI: 2S+1N
      } else {                                 // B<cond>: 1S, 2S+1N taken
        t.cycles = 3;
        t.cond_branch = true;
        t.cond = (uint8_t)cond;
        // The cast to int8_t supplies the sign. For 0xd0fe the byte is -2 and the offset -4, so
        // the target, address + 4 - 4, is the branch itself.
        t.offset = (int32_t)(int8_t)(h & 0xff) * 2;
      }
      break;
    }
    case 0xe:
      t.cycles = (h & 0x0800) ? kUndefCycles : 3;   // B: 2S+1N (the other half is undefined on ARMv4T)
      break;
    default:
      t.cycles = (h & 0x0800) ? 3 : 1;         // BL: its first half 1S, its second 2S+1N
      break;
  }
  return t;
}

// Gives the first rule broken, as a string literal the caller must not free. The register names
// follow bit positions, not the role a given class assigns to them.
const char* arm_unpredictable(uint32_t w) {
  unsigned cond = w >> 28, rn = (w >> 16) & 15, rd = (w >> 12) & 15, rs = (w >> 8) & 15, rm = w & 15;
  if (cond == kCondNever) return "the NV condition";
  ArmInsn d = arm_decode(w);
  bool wb = d.writeback;
  switch (d.kind) {
    case ArmInsn::Alu: {
      bool test = d.opcode >= 8 && d.opcode <= 11;
      // Valid PSR transfers and BX have been given their own kinds by the decoder, so a compare
      // opcode without S that is still Alu failed one of those masks.
      if (test && !d.sets_flags) return "a PSR transfer with a should-be-one or should-be-zero field wrong";
      if ((d.opcode == 13 || d.opcode == 15) && rn) return "MOV or MVN with the should-be-zero Rn field set";
      if (test && rd) return "a comparison with the should-be-zero Rd field set";
      if (!d.imm_operand && (w & 0x10) && (rd == 15 || rn == 15 || rm == 15 || rs == 15))
        return "the PC in an instruction shifted by a register";
      return nullptr;
    }
    case ArmInsn::Mul:
      if ((w >> 23) & 1) {   // long: RdHi 19:16, RdLo 15:12
        if (rn == 15 || rd == 15 || rm == 15 || rs == 15) return "a long multiply with the PC as an operand";
        if (rn == rd || rn == rm || rd == rm) return "a long multiply with RdHi, RdLo and Rm not all different";
        return nullptr;
      }
      // In MUL and MLA bits 19:16 hold Rd and bits 15:12 hold Rn, so rn below is the destination
      // and rd the accumulator, which counts only when bit 21 is set.
      if (rn == 15 || rm == 15 || rs == 15 || (((w >> 21) & 1) && rd == 15)) return "a multiply with the PC as an operand";
      if (rn == rm) return "a multiply with Rd the same as Rm";
      if (!((w >> 21) & 1) && rd) return "MUL with the should-be-zero Rn field set";
      return nullptr;
    case ArmInsn::Swp:
      if (rn == 15 || rd == 15 || rm == 15) return "SWP with the PC as an operand";
      if (rn == rm || rn == rd) return "SWP with its base the same as Rd or Rm";
      return nullptr;
    case ArmInsn::LoadH:
    case ArmInsn::StoreH:
      if (!((w >> 22) & 1) && (w & 0xf00)) return "a halfword transfer with the should-be-zero field set";
      // The raw bit is read because d.writeback is true for every post-indexed form.
      if (!d.pre && ((w >> 21) & 1)) return "a post-indexed halfword transfer with write-back set";
      if (d.kind == ArmInsn::StoreH && ((w >> 5) & 2)) return nullptr;   // (LDRD/STRD space: undefined on ARMv4)
      [[fallthrough]];
    case ArmInsn::Load:
    case ArmInsn::Store:
      if (wb && rn == 15) return "a load or store with the PC as the base and write-back";
      if (wb && d.kind != ArmInsn::Store && d.kind != ArmInsn::StoreH && rn == rd)
        return "a load with write-back into its own base";
      if (d.reg_offset && rm == 15) return "a load or store with the PC as the offset register";
      if (d.kind == ArmInsn::Load && d.size == 1 && rd == 15) return "LDRB into the PC";
      return nullptr;
    case ArmInsn::Ldm:
    case ArmInsn::Stm: {
      uint16_t list = (uint16_t)w;
      bool s_bit = (w >> 22) & 1;
      if (rn == 15) return "LDM or STM with the PC as the base";
      if (!list) return "LDM or STM with an empty register list";
      // With the PC in an LDM list the S bit means an exception return, where write-back is
      // allowed; otherwise it selects the User mode registers.
      if (s_bit && wb && (d.kind == ArmInsn::Stm || !(list & 0x8000)))
        return "LDM or STM of the User mode registers with write-back";
      // The mask keeps registers below the base. STM r2! with r1 and r2 has list 6, and 6 & 3 = 2
      // shows that r1 is stored before the base; with r2 and r3 the result is 0 and the form is
      // accepted.
      if (wb && (list >> rn & 1) && (d.kind == ArmInsn::Ldm || (list & ((1u << rn) - 1))))
        return "LDM or STM with write-back and its base in the list (not first for STM)";
      return nullptr;
    }
    case ArmInsn::MsrImm: {
      uint32_t mask = 0;
      // Each of the four field bits opens one byte of the PSR, so only bits that would really be
      // written are judged.
      for (int f = 0; f < 4; f++)
        if (w >> (16 + f) & 1) mask |= 0xffu << (8 * f);
      uint32_t rot = ((w >> 8) & 15) * 2, v = rot ? ((w & 0xff) >> rot) | ((w & 0xff) << (32 - rot)) : w & 0xff;
      if (v & mask & 0x0fffff00u) return "MSR to reserved PSR bits";
      // The mode matters only when the control field of the CPSR is written; an SPSR write skips
      // this test.
      if (((w >> 16) & 1) && !((w >> 22) & 1)) {
        unsigned m = v & 0x1f;
        if (m != 0x10 && m != 0x11 && m != 0x12 && m != 0x13 && m != 0x17 && m != 0x1b && m != 0x1f)
          return "MSR of an invalid mode";
      }
      return nullptr;
    }
    case ArmInsn::Msr:
      if (w & 0xff0) return "MSR with the should-be-zero field set";
      return nullptr;
    default:
      return nullptr;
  }
}

const char* thumb_unpredictable(uint16_t h) {
  // Ops 0 to 2 need at least one of the two high-register bits, 7 and 6; op 3 is BX and is checked
  // next.
  if ((h & 0xfc00) == 0x4400 && (h & 0x0300) != 0x0300 && !(h & 0xc0))
    return "a high register operation with two low registers";
  if ((h & 0xff00) == 0x4700 && (h & 0x87)) return "BX with a should-be-zero field set";
  if ((h & 0xf000) == 0xc000 || (h & 0xf600) == 0xb400) {
    bool pushpop = (h & 0xf000) == 0xb000;
    if (!(h & 0xff) && !(pushpop && (h & 0x100))) return "LDMIA, STMIA, PUSH or POP with an empty register list";
    // Bits 10:8 are the base for LDMIA and STMIA only. PUSH and POP use SP, so the test below
    // leaves them out.
    unsigned rb = (h >> 8) & 7;
    if (!pushpop && (h >> rb & 1) && ((h & 0x0800) || (h & ((1u << rb) - 1))))
      return "LDMIA or STMIA with its base in the list (not first for STMIA)";
  }
  return nullptr;
}

// Amount 0 encodes LSR or ASR by 32 and, for ROR, RRX. These are computed apart, also because C++
// leaves a shift by 32 undefined. RRX of 3 with carry set gives 0x80000001.
uint32_t arm_shifted_offset(const ArmInsn& d, uint32_t v, uint32_t psr) {
  unsigned a = d.shift_amount;
  switch (d.shift_type) {
    case 0: return v << a;
    case 1: return a ? v >> a : 0;
    case 2: return a ? (uint32_t)((int32_t)v >> a) : ((int32_t)v < 0 ? 0xffffffffu : 0);
    default: return a ? (v >> a) | (v << (32 - a)) : (((psr >> 29) & 1) << 31) | (v >> 1);
  }
}

// Carry means no borrow. Overflow needs operands of different sign and a result whose sign differs
// from a: 0x80000000 - 1 sets C and V, giving 0x30000000.
uint32_t arm_flags_sub(uint32_t a, uint32_t b) {
  uint32_t r = a - b;
  uint32_t n = r >> 31, z = r == 0, c = a >= b, v = ((a ^ b) & (a ^ r)) >> 31;
  return (n << 31) | (z << 30) | (c << 29) | (v << 28);
}

// The 64-bit sum keeps the carry in bit 32. 0xffffffff + 1 wraps to 0 and gives Z and C,
// 0x60000000.
uint32_t arm_flags_add(uint32_t a, uint32_t b) {
  uint64_t wide = (uint64_t)a + b;
  uint32_t r = (uint32_t)wide;
  uint32_t n = r >> 31, z = r == 0, c = (uint32_t)(wide >> 32), v = (~(a ^ b) & (a ^ r)) >> 31;
  return (n << 31) | (z << 30) | (c << 29) | (v << 28);
}

}  // namespace vb
