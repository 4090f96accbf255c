/*
 * Turns a table of register rows into a device that is read and written by offset. define builds
 * index_, which maps word offsets to rows, and the accessors look rows up there, so a block
 * answers no offset until define has run. An access runs the row's own function where it has one
 * and otherwise uses the stored value, masked to the row's width. Odd accesses are logged once per
 * kind, and the set of warnings given is saved along with the values.
 */
#include "sim/core/regblock.h"

#include <cstdio>
#include <stdexcept>

#include "sim/core/state.h"

namespace vb {

// The index reaches just past the highest offset: rows at 0x0 and 0x10 give top 5, with -1 in
// slots 1 to 3. Of two rows at one offset, the later takes the slot.
void RegisterBlock::define(std::vector<Reg> table) {
  regs_ = std::move(table);
  uint32_t top = 0;
  for (auto& g : regs_) top = std::max(top, g.off / 4 + 1);
  index_.assign(top, -1);
  for (size_t i = 0; i < regs_.size(); i++) {
    if (regs_[i].off % 4) throw std::logic_error(name_ + ": unaligned register " + regs_[i].name);
    index_[regs_[i].off / 4] = (int)i;
    regs_[i].value = regs_[i].reset;
  }
}

uint32_t RegisterBlock::size() const {
  uint32_t top = 0;
  for (auto& g : regs_) top = std::max<uint32_t>(top, g.off + 4);
  return top;
}

Reg* RegisterBlock::find(uint32_t off) {
  if (off % 4 || off / 4 >= index_.size()) return nullptr;
  int i = index_[off / 4];
  return i < 0 ? nullptr : &regs_[i];
}

// The reference points into regs_, so it does not outlive another define.
Reg& RegisterBlock::r(uint32_t off) {
  Reg* g = find(off);
  if (!g) throw std::logic_error(name_ + ": no register at offset " + std::to_string(off));
  return *g;
}

std::string RegisterBlock::reg_name(uint32_t off) const {
  if (off % 4 || off / 4 >= index_.size() || index_[off / 4] < 0) return "";
  return regs_[index_[off / 4]].name;
}

// A row with a peek function counts as impure even when marked pure. These tests must stay in step
// with those in read_if_pure, which repeats them to save a second lookup.
bool RegisterBlock::read_is_pure(uint32_t off) const {
  Reg* g = const_cast<RegisterBlock*>(this)->find(off);
  if (!g || g->access == Access::WO) return false;
  if (!g->read) return true;
  return g->pure_read && !g->peek;
}

bool RegisterBlock::read_if_pure(uint32_t off, unsigned size, uint32_t& val) {
  Reg* g = find(off);
  if (!g || g->access == Access::WO || (g->read && !(g->pure_read && !g->peek))) return false;
  if (__builtin_expect(size * 8 != g->width, 0)) check_width(*g, size, false);
  val = (g->read ? g->read() : g->value) & width_mask(g->width);
  return true;
}

// A write of the wrong width or to a read-only row is refused here because the real write may
// still have a warning to log.
bool RegisterBlock::access_repeatable(uint32_t off, unsigned size, bool write, uint32_t value) const {
  if (!write) return false;
  const Reg* g = const_cast<RegisterBlock*>(this)->find(off);
  return g && g->rewrite && g->access != Access::RO && size * 8 == g->width && g->rewrite(value & width_mask(g->width));
}

bool RegisterBlock::value_at(uint32_t off, unsigned size, uint64_t cycle, uint32_t& v, uint64_t& until) {
  Reg* g = find(off);
  if (!g || !g->at_cycle || g->access == Access::WO || size * 8 != g->width) return false;
  v = g->at_cycle(cycle, until) & width_mask(g->width);
  return true;
}

void RegisterBlock::warn_once(const std::string& key, const std::string& msg) {
  if (warned_.insert(key).second) log_.warn(sched_.now(), name_ + ": " + msg);
}

void RegisterBlock::check_width(const Reg& g, unsigned size, bool write) {
  if (size * 8 == g.width) return;
  // Direction and size in bytes are part of the key, so an 8-bit read of rUTRSTAT0 uses
  // rUTRSTAT0r1 and does not silence the warning for a 16-bit one.
  warn_once(g.name + (write ? "w" : "r") + std::to_string(size),
            std::string(write ? "write" : "read") + " of " + std::to_string(size * 8) + " bits to " + g.name +
                ", a " + std::to_string(g.width) + "-bit register");
}

// False means no row at this offset; a write-only row still answers, with 0.
bool RegisterBlock::read(uint32_t off, unsigned size, uint32_t& val) {
  Reg* g = find(off);
  if (!g) return false;
  check_width(*g, size, false);
  if (g->access == Access::WO) {
    warn_once(g->name + "wo", "read of write-only register " + g->name);
    val = 0;
    return true;
  }
  val = (g->read ? g->read() : g->value) & width_mask(g->width);
  return true;
}

// Skips the width and access checks, so looking logs no warning here and shows a write-only row's
// stored value.
bool RegisterBlock::peek(uint32_t off, unsigned size, uint32_t& val) {
  Reg* g = find(off);
  if (!g) return false;
  if (g->peek) val = g->peek();
  else if (g->read) val = g->read();
  else val = g->value;
  val &= width_mask(g->width);
  return true;
}

bool RegisterBlock::write(uint32_t off, unsigned size, uint32_t v) {
  Reg* g = find(off);
  if (!g) return false;
  check_width(*g, size, true);
  if (g->access == Access::RO) {
    warn_once(g->name + "ro", "write to read-only register " + g->name + " ignored");
    return true;
  }
  v &= width_mask(g->width);
  if (g->write) g->write(v);
  else g->value = v;
  return true;
}

// Sets values directly, without running the rows' write functions. warned_ is kept, so a reset
// does not bring old warnings back.
void RegisterBlock::reset() {
  for (auto& g : regs_) g.value = g.reset;
}

void RegisterBlock::state(Archive& a) {
  uint64_t n = regs_.size();
  a.io(n);
  // When loading, n now holds the saved count. Values follow in table order without offsets, so
  // reordering rows changes the format.
  a.expect(n == regs_.size(), std::to_string(n) + " registers where " + name_ + " has " + std::to_string(regs_.size()));
  for (auto& g : regs_) {
    a.io(g.value, g.name.c_str());
    a.check(g.value <= width_mask(g.width), g.name.c_str(),
            std::to_string(g.value) + " in a " + std::to_string(g.width) + "-bit register");
  }
  a.io(warned_, 100000);
}

}  // namespace vb
