// What the core's files share of Unicorn's interface: error checks, the
// register ids, batched register transfers and the MMIO callbacks' context.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vb {

class Cpu;
class MmioTarget;

namespace cpu_engine {

constexpr uint32_t kUntil = 0xfffffff0;  // never reached; see the Unicorn notes

struct MmioCtx {
  Cpu* cpu;
  MmioTarget* t;
  uint32_t base;
};

inline void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

inline int reg_id(int n) {
  if (n >= 0 && n <= 12) return UC_ARM_REG_R0 + n;
  if (n == 13) return UC_ARM_REG_SP;
  if (n == 14) return UC_ARM_REG_LR;
  return UC_ARM_REG_PC;
}

// Registers in `mask` (bit n = Rn, n < 15) read or written in one call.
inline void regs_io(uc_engine* uc, uint16_t mask, uint32_t* r, bool write) {
  int ids[15];
  void* ptrs[15];
  int n = 0;
  for (int i = 0; i < 15; i++) {
    if (!(mask & (1u << i))) continue;
    ids[n] = reg_id(i);
    ptrs[n] = &r[i];
    n++;
  }
  if (!n) return;
  if (write) uc_reg_write_batch(uc, ids, ptrs, n);
  else uc_reg_read_batch(uc, ids, ptrs, n);
}

}  // namespace cpu_engine
}  // namespace vb
