/*
 * Defines the registers of three blocks, each constructor passing define() a table of offsets,
 * reset values and write handlers. Queries such as cacheable() and bus_width() decode the stored
 * registers on each call, so there is no second copy to keep in step. The memory controller also
 * calls its width listeners after a write to rBWSCON and after a reset.
 */
#include "sim/soc/sysconf.h"

namespace vb {

namespace bwscon {
constexpr Field endian{0, 1}, dw0{1, 2};
// Bank 6, for example, has its width in bits 25-24. Bank 0 does not fit this pattern: its field
// starts at bit 1.
constexpr Field dw(int bank) { return Field{(uint8_t)(4 * bank), 2}; }
}

// Bank 0 gives 16 whatever was written. For the others, 0x2000 in rBWSCON puts code 2 in bank 3's
// field, hence 32 bits; code 3 also yields 32.
unsigned MemoryController::bus_width(int bank) const {
  uint32_t v = get(0x00);
  uint32_t dw = bank == 0 ? kDw0 : bwscon::dw(bank)(v);
  return dw == 0 ? 8 : dw == 1 ? 16 : 32;
}

// The registers go back first, so a listener that calls bus_width() sees the reset widths.
void MemoryController::reset() {
  RegisterBlock::reset();
  for (auto& f : width_listeners_) f();
}

SysConfig::SysConfig(Scheduler& s, RunLog& log) : RegisterBlock("syscfg", s, log) {
  define({
      Reg("rSYSCFG", 0x00, 32, Access::RW, 0x01).writes([this](uint32_t v) {
         if (v & 0x11) warn_once("stall", "rSYSCFG: stall bits (0, 4) should be written 0");
         // The stall bits are stored despite the warning: 0x47 becomes 0x07, which cache_mode()
         // reads as 3.
         val(0x00) = v & 0x3f;
       }),
      Reg("rNCACHBE0", 0x04, 32, Access::RW, 0x0),
      Reg("rNCACHBE1", 0x08, 32, Access::RW, 0x0),
  });
}

bool SysConfig::cacheable(uint32_t addr) const {
  if (cache_mode() == 0 || addr >= 0x10000000) return false;
  if (addr >= 0x01c00000 && addr < 0x02000000) return false;   // special function registers
  for (uint32_t off : {0x04u, 0x08u}) {
    // Both halves are 4 KB page numbers: 0x20001000 excludes 0x01000000 up to 0x01ffffff. The
    // reset value 0 gives an empty range and excludes nothing.
    uint32_t v = get(off), start = (v & 0xffff) << 12, end = (v >> 16) << 12;
    if (addr >= start && addr < end) return false;
  }
  return true;
}

BusPriority::BusPriority(Scheduler& s, RunLog& log) : RegisterBlock("sbus", s, log) {
  define({
      // Fixed priorities: the current-priority byte follows the programmed one.
      Reg("rSBUSCON", 0x00, 32, Access::RW, 0x80001b1b).writes([this](uint32_t v) { val(0x00) = (v & 0x8000ff00) | ((v >> 8) & 0xff); }),
  });
}

MemoryController::MemoryController(Scheduler& s, RunLog& log) : RegisterBlock("memctl", s, log) {
  std::vector<Reg> t;
  // DW0 follows the OM pins, whatever is written.
  t.push_back(Reg("rBWSCON", 0x00, 32, Access::RW, kDw0 << 1)
                  .pure()
                  .reads([this] { return bwscon::dw0.put(val(0x00), kDw0); })
                  .writes([this](uint32_t v) {
                    val(0x00) = v;
                    for (auto& f : width_listeners_) f();
                  }));
  for (int i = 0; i < 6; i++)
    t.push_back(Reg("rBANKCON" + std::to_string(i), 0x04u + 4 * i, 32, Access::RW, 0x0700));
  // The reset value has bits 16-15 both set, the same code the bank 6 check below expects.
  for (int i = 6; i < 8; i++)
    t.push_back(Reg("rBANKCON" + std::to_string(i), 0x04u + 4 * i, 32, Access::RW, 0x18008).writes([this, i](uint32_t v) {
                   // The board's SDRAM sits in bank 6: it stops answering if
                   // the bank is not programmed as SDRAM.
                   if (i == 6 && ((v >> 15) & 3) != 3)
                     warn_once("mt6", "rBANKCON6 memory type is not SDRAM; the board's SDRAM would stop working");
                   val(0x04 + 4 * i) = v;
                 }));
  // Bit 22 is clear in this reset value, so self_refresh() is false after a reset.
  t.push_back(Reg("rREFRESH", 0x24, 32, Access::RW, 0xac0000));
  t.push_back(Reg("rBANKSIZE", 0x28, 32, Access::RW, 0x0));
  t.push_back(Reg("rMRSRB6", 0x2c, 32, Access::RW, 0x0));
  t.push_back(Reg("rMRSRB7", 0x30, 32, Access::RW, 0x0));
  define(std::move(t));
}

}  // namespace vb
