// The 8 KB unified cache's own memory (0x10000000-0x100047ff), reachable
// as memory while the cache does not use it: the four 2 KB data sets (512
// words each), the four tag memories and the LRU memory (128 entries each,
// one per line, 16 bytes apart).  rSYSCFG's cache mode decides what the CPU
// reaches: with the cache off (CM 00) all of it; in the 4 KB mode (CM 01)
// only sets 2 and 3, the internal SRAM; with the 8 KB cache (CM 11) none.
// Anything else is reported as an access nothing answers.
//
// The cache itself (hits, fills, replacement) is not modelled: memory is
// zero-wait either way, and the CPU always sees memory as it is.  Code
// cannot run from this memory in the model (the core fetches only from
// memory it maps directly): a fetch here is reported as a CPU fault.
//
// Entry widths: a data word has 32 cells, a tag entry 17 (the tag, address
// bits A[27:11] of a 4-way cache with 2 KB sets: A[10:4] select the line),
// an LRU entry 4.  What the other bits of a tag or LRU word read back is
// not stated by the manual: the reading is switchable (UnusedBits).  The
// words between two tag or LRU entries are not entries; the model answers
// nothing there.
//
// For the cell tests, cells can be made faulty: a bit stuck at 0 or 1, or
// a coupling (a rising or falling transition of one cell forces or flips
// another).  Faults act on the CPU's reads and writes; the cells as stored
// (cells(), the harness's view of the memory) show their effect on writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace vb {

class SysConfig;

class CacheMemory : public Device {
 public:
  static constexpr uint32_t kBase = 0x10000000, kSize = 0x4800;
  static constexpr uint32_t kSetBytes = 0x800, kTagBase = 0x2000, kLruBase = 0x4000, kEntries = 128;

  CacheMemory(SysConfig& syscfg, Scheduler& s, RunLog& log);

  // --- the memory on the bus (offsets from kBase) ------------------------
  std::string name() const override { return "cache"; }
  bool read(uint32_t off, unsigned size, uint32_t& val) override;
  bool write(uint32_t off, unsigned size, uint32_t val) override;
  bool peek(uint32_t off, unsigned size, uint32_t& val) override;
  bool read_is_pure(uint32_t off) const override;
  std::string reg_name(uint32_t off) const override;

  // The cells as stored, one byte per byte address (tag and LRU entries in
  // their words' low bits, the bits that do not exist as 0).
  std::vector<uint8_t>& cells() { return cells_; }

  // Bits that exist in the word at this offset (0: no entry there).
  static uint32_t cell_mask(uint32_t off);
  // Whether the CPU reaches this offset in the current cache mode.
  bool reachable(uint32_t off) const;

  // What the bits of a tag or LRU word that hold no cell read back as:
  // 0s, 1s, or a value that changes from read to read (a pattern from a
  // fixed-seed generator, so runs stay alike).
  enum class UnusedBits { Zeros, Ones, Noise };
  void set_unused_bits(UnusedBits u) { unused_ = u; }
  UnusedBits unused_bits() const { return unused_; }

  // --- faults --------------------------------------------------------------
  // Bit `bit` of the word at absolute address `addr` reads `value`
  // whatever is written.
  void stick(uint32_t addr, int bit, bool value);
  // A transition of the aggressor cell (rising: 0 to 1, else 1 to 0) sets,
  // clears or flips the victim cell.
  enum class Effect { Clear, Set, Flip };
  struct Coupling {
    uint32_t aggressor;
    int abit;
    bool rising;
    uint32_t victim;
    int vbit;
    Effect effect;
  };
  void couple(const Coupling& c);
  void clear_faults();
  // The cells, the fault set-up and the warnings given (sim/core/state.h).
  void state(Archive& a);

 private:
  struct Stuck { uint32_t off; uint32_t mask; uint32_t value; };
  uint32_t word(uint32_t off) const;                 // stored word, faults applied
  void store(uint32_t off, uint32_t v);              // a CPU write of a whole word, faults applied
  uint32_t apply_stuck(uint32_t off, uint32_t v) const;
  uint32_t unused_value(uint32_t mask);
  bool check(uint32_t off, unsigned size, bool write);

  SysConfig& syscfg_;
  Scheduler& sched_;
  RunLog& log_;
  std::vector<uint8_t> cells_;
  UnusedBits unused_ = UnusedBits::Zeros;
  uint32_t noise_ = 0x2545f491;
  std::vector<Stuck> stuck_;
  std::vector<Coupling> couplings_;
  std::vector<std::string> warned_;
};

}  // namespace vb
