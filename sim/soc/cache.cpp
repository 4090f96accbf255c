/*
 * Serves bus accesses to an array of bytes through a chain of tests and injected faults. A read or
 * write first passes check(), which refuses and reports what the current cache mode or the layout
 * does not offer; reads then go through word() and writes through store(), where stuck bits and
 * couplings act. peek() skips the tests. Sub-word accesses are turned into whole-word ones, so
 * faults and cell masks are handled at word level.
 */
#include "sim/soc/cache.h"

#include "sim/core/state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/soc/sysconf.h"

namespace vb {

namespace {
constexpr uint32_t kTagMask = 0x1ffff;   // A[27:11]
constexpr uint32_t kLruMask = 0xf;
constexpr uint32_t kSramLo = 0x1000, kSramHi = 0x2000;   // sets 2 and 3: the 4 KB mode's SRAM
}  // namespace

CacheMemory::CacheMemory(SysConfig& syscfg, Scheduler& s, RunLog& log)
    : syscfg_(syscfg), sched_(s), log_(log), cells_(kSize, 0) {}

uint32_t CacheMemory::cell_mask(uint32_t off) {
  // Offset 0x2010 is a tag entry and gives the 17-bit mask; 0x2014 lies between entries and gives
  // 0, which callers take to mean that nothing is there.
  off &= ~3u;
  if (off < kTagBase) return 0xffffffffu;
  if (off >= kSize) return 0;
  // Tag and LRU entries: the first word of every 16 bytes.
  if (off & 0xf) return 0;
  return off < kLruBase ? kTagMask : kLruMask;
}

bool CacheMemory::reachable(uint32_t off) const {
  if (off >= kSize || !cell_mask(off)) return false;
  switch (syscfg_.cache_mode()) {
    case 0: return true;                                // cache off: all 8 KB and the control memories
    case 1: return off >= kSramLo && off < kSramHi;     // 4 KB cache: sets 2 and 3 as SRAM
    default: return false;                              // 8 KB cache (or the reserved mode)
  }
}

std::string CacheMemory::reg_name(uint32_t off) const {
  char b[48];
  // The set size also spaces the tag memories: 0x2810 gives (0x810 / 0x800) = 1 and (0x10 / 16) =
  // 1, so tag RAM 1 entry 1.
  if (off < kTagBase) snprintf(b, sizeof b, "set %u data", off / kSetBytes);
  else if (off < kLruBase) snprintf(b, sizeof b, "tag RAM %u entry %u", (off - kTagBase) / kSetBytes, (off % kSetBytes) / 16);
  else if (off < kSize) snprintf(b, sizeof b, "LRU RAM entry %u", (off - kLruBase) / 16);
  else return "";
  return b;
}

bool CacheMemory::check(uint32_t off, unsigned size, bool write) {
  auto warn = [&](const std::string& key, const std::string& msg) {
    // Warnings are given once per key. Misalignment is keyed by offset, all gaps share one key,
    // and mode refusals are keyed by mode and region.
    if (std::find(warned_.begin(), warned_.end(), key) != warned_.end()) return;
    warned_.push_back(key);
    log_.warn(sched_.now(), "cache: " + msg);
  };
  char b[200];
  // The sum is widened to 64 bits so that it cannot wrap. Accesses outside the range fail without
  // a warning from here.
  if (off >= kSize || (uint64_t)off + size > kSize) return false;
  // This test relies on the size being a power of two.
  if (off & (size - 1)) {
    snprintf(b, sizeof b, "unaligned %u-bit %s at 0x%08x in the cache's memory", size * 8, write ? "write" : "read",
             kBase + off);
    warn("align" + std::to_string(off), b);
    return false;
  }
  if (!cell_mask(off)) {
    snprintf(b, sizeof b, "0x%08x lies between two entries of the %s memory, which are 16 bytes apart: nothing there",
             kBase + off, off < kLruBase ? "tag" : "LRU");
    warn("gap", b);
    return false;
  }
  if (!reachable(off)) {
    uint32_t cm = syscfg_.cache_mode();
    snprintf(b, sizeof b, "0x%08x (%s) is not memory in cache mode %u (rSYSCFG CM %u%u): %s", kBase + off,
             reg_name(off).c_str(), cm, cm >> 1, cm & 1,
             cm == 1 ? "the 4 KB cache leaves only sets 2 and 3 (0x10001000-0x10001fff) as SRAM"
                     : "the cache uses all of its memory");
    warn("mode" + std::to_string(cm) + (off < kSramLo ? "lo" : off < kSramHi ? "sram" : "ctl"), b);
    return false;
  }
  return true;
}

uint32_t CacheMemory::apply_stuck(uint32_t off, uint32_t v) const {
  for (const Stuck& s : stuck_)
    if (s.off == off) v = (v & ~s.mask) | s.value;
  return v;
}

uint32_t CacheMemory::word(uint32_t off) const {
  uint32_t w;
  memcpy(&w, &cells_[off], 4);
  return apply_stuck(off, w);
}

uint32_t CacheMemory::unused_value(uint32_t unused) {
  switch (unused_) {
    case UnusedBits::Zeros: return 0;
    case UnusedBits::Ones: return unused;
    case UnusedBits::Noise:
      // xorshift32: a different value at every read, the same in every run.
      noise_ ^= noise_ << 13;
      noise_ ^= noise_ >> 17;
      noise_ ^= noise_ << 5;
      return noise_ & unused;
  }
  return 0;
}

void CacheMemory::store(uint32_t off, uint32_t v) {
  // Transitions are judged between the old and new words with stuck bits applied, so an aggressor
  // bit that is stuck never triggers a coupling.
  uint32_t old = word(off);
  v = apply_stuck(off, v & cell_mask(off));
  memcpy(&cells_[off], &v, 4);
  for (const Coupling& c : couplings_) {
    if (c.aggressor - kBase != off) continue;
    bool was = (old >> c.abit) & 1, is = (v >> c.abit) & 1;
    if (!(c.rising ? (!was && is) : (was && !is))) continue;
    uint32_t voff = c.victim - kBase;
    uint32_t w;
    // The victim is read afresh for each coupling, so several effects on one word add up. It is
    // written straight to the cells and not through store(), so a changed victim does not set off
    // further couplings.
    memcpy(&w, &cells_[voff], 4);
    uint32_t m = 1u << c.vbit;
    w = c.effect == Effect::Set ? (w | m) : c.effect == Effect::Clear ? (w & ~m) : (w ^ m);
    // A stuck victim keeps its stuck value, and a victim bit that has no cell stays 0.
    w = apply_stuck(voff, w & cell_mask(voff));
    memcpy(&cells_[voff], &w, 4);
  }
}

bool CacheMemory::read(uint32_t off, unsigned size, uint32_t& val) {
  if (!check(off, size, false)) return false;
  uint32_t a = off & ~3u, mask = cell_mask(a);
  uint32_t w = word(a) & mask;
  if (mask != 0xffffffffu) w |= unused_value(~mask);
  unsigned sh = 8 * (off & 3);
  // With 0x11223344 stored, a halfword read at offset 2 shifts by 16 and returns 0x1122.
  val = size == 4 ? w : (w >> sh) & (size == 2 ? 0xffffu : 0xffu);
  return true;
}

bool CacheMemory::peek(uint32_t off, unsigned size, uint32_t& val) {
  if (off >= kSize || (uint64_t)off + size > kSize) return false;
  uint32_t a = off & ~3u, mask = cell_mask(a);
  uint32_t w = word(a) & mask;
  // Noise is shown as 0s here, because drawing a value would advance the generator and change what
  // later CPU reads return. No cache mode or alignment test applies either.
  if (mask != 0xffffffffu && unused_ == UnusedBits::Ones) w |= ~mask;
  unsigned sh = 8 * (off & 3);
  val = size == 4 ? w : (w >> sh) & (size == 2 ? 0xffffu : 0xffu);
  return true;
}

bool CacheMemory::write(uint32_t off, unsigned size, uint32_t v) {
  if (!check(off, size, true)) return false;
  uint32_t a = off & ~3u;
  if (size != 4) {
    unsigned sh = 8 * (off & 3);
    uint32_t lane = (size == 2 ? 0xffffu : 0xffu) << sh;
    uint32_t cur;
    memcpy(&cur, &cells_[a], 4);
    // A byte written at offset 1 replaces bits 15:8 and keeps the rest of the stored word, so
    // store() sees transitions in the written lane only.
    v = (cur & ~lane) | ((v << sh) & lane);
  }
  store(a, v);
  return true;
}

bool CacheMemory::read_is_pure(uint32_t off) const {
  // A read changes nothing, and the cells change only by writes; with
  // noisy unused bits a tag or LRU read differs each time.
  return unused_ != UnusedBits::Noise || cell_mask(off) == 0xffffffffu;
}

void CacheMemory::stick(uint32_t addr, int bit, bool value) {
  uint32_t off = (addr - kBase) & ~3u;
  // The caller must give an address inside this memory and a bit from 0 to 31.
  stuck_.push_back({off, 1u << bit, (uint32_t)value << bit});
  uint32_t w;
  memcpy(&w, &cells_[off], 4);
  // The cell takes the stuck value at once, so cells() shows it before the next write. No coupling
  // is triggered by this change.
  w = apply_stuck(off, w);
  memcpy(&cells_[off], &w, 4);
}

void CacheMemory::couple(const Coupling& c) {
  Coupling k = c;
  // store() compares word offsets, so both addresses are rounded down to their words; they stay
  // absolute, unlike those of stuck bits.
  k.aggressor &= ~3u;
  k.victim &= ~3u;
  couplings_.push_back(k);
}

void CacheMemory::clear_faults() {
  // Values that faults have already forced into the cells remain until they are overwritten.
  stuck_.clear();
  couplings_.clear();
}

void CacheMemory::state(Archive& a) {
  a.io_bytes(cells_.data(), cells_.size());
  a.io_enum(unused_, 3);
  // Saving the generator lets a restored run continue the same noise sequence.
  a.io(noise_);
  a.seq(stuck_, 100000, [](Archive& a, Stuck& s) {
    a.io(s.off);
    a.io(s.mask);
    a.io(s.value);
  });
  a.seq(couplings_, 100000, [](Archive& a, Coupling& c) {
    a.io(c.aggressor);
    a.io(c.abit);
    a.io(c.rising);
    a.io(c.victim);
    a.io(c.vbit);
    a.io_enum(c.effect, 3);
  });
  a.io(warned_, 100000);
}

}  // namespace vb
