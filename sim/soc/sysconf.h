// System configuration and cache control (0x01c00000), bus priority
// (0x01c40000) and the memory controller (0x01c80000).  The cache itself
// is not modelled (memory is zero-wait either way); its internal memory at
// 0x10000000 is sim/soc/cache.h, reachable as rSYSCFG's cache mode allows.
#pragma once

#include <functional>
#include <vector>

#include "sim/core/regblock.h"

namespace vb {

class SysConfig : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01c00000;
  SysConfig(Scheduler& s, RunLog& log);
  // rSYSCFG CM (bits 2-1): 0 cache off, 1 4 KB cache, 2 reserved, 3 8 KB cache.
  uint32_t cache_mode() const { return (get(0x00) >> 1) & 3; }
  // rSYSCFG DA (bit 5), "data abort control", 0 after reset; the manual as
  // we have it says only to keep it 0 and not which accesses abort, so
  // the board's answer to an access outside its map is a choice
  // (BoardOptions::unmapped): a stop, or an abort while DA is 0.
  bool data_abort_enabled() const { return !(get(0x00) & (1u << 5)); }
  // True when the cache may hold the address: the cache is on and the
  // address lies outside the register area and both non-cacheable areas
  // (rNCACHBEn: start and end page numbers, the end page excluded).
  bool cacheable(uint32_t addr) const;
};

class BusPriority : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01c40000;
  BusPriority(Scheduler& s, RunLog& log);
};

class MemoryController : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01c80000;
  // Bank 0 width pins OM[1:0]: the board boots from 16-bit flash.
  static constexpr uint32_t kDw0 = 0x1;
  MemoryController(Scheduler& s, RunLog& log);
  bool self_refresh() const { return get(0x24) & (1u << 22); }
  // Data bus width of a bank in bits (rBWSCON DWn; bank 0 from OM[1:0]).
  unsigned bus_width(int bank) const;
  // Told after rBWSCON is written or reset (a device sized by its bank's width).
  void on_width_change(std::function<void()> f) { width_listeners_.push_back(std::move(f)); }
  void reset() override;

 private:
  std::vector<std::function<void()>> width_listeners_;
};

}  // namespace vb
