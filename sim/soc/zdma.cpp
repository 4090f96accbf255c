/*
 * Copies data between bus addresses on two DMA channels, with progress worked out from the MCLK
 * cycle count instead of stepped cycle by cycle. A start command copies the initial registers into
 * the channel's working state, and an event is armed for the end of the next chunk. Events, pause,
 * cancel, gate changes and reads of the current registers all go through advance(), which moves
 * the units due by now through the bus callbacks. Progress rests on the pair done and base (units
 * moved, and the cycle from which the next is timed), so code that stops a channel must call
 * advance() before it changes the state.
 */
#include "sim/soc/zdma.h"

#include "sim/core/state.h"

#include <algorithm>
#include <cstdio>

#include "sim/soc/clkpow.h"
#include "sim/soc/sysconf.h"

namespace vb {

namespace {
enum { DCON = 0x00, DISRC = 0x04, DIDES = 0x08, DICNT = 0x0c, DCSRC = 0x10, DCDES = 0x14, DCCNT = 0x18 };
namespace dcon { constexpr Field cmd{0, 2}, qds{2, 2}, ste{4, 2}, rsvd{6, 2}; }
enum { CMD_NONE = 0, CMD_START = 1, CMD_PAUSE = 2, CMD_CANCEL = 3 };
enum { STE_READY = 0, STE_BUSY = 1, STE_TC = 2 };
namespace disrc { constexpr Field addr{0, 28}, dir{28, 2}, size{30, 2}; }
namespace didicnt {
constexpr Field count{0, 20}, enable{20, 1}, reload{21, 1}, intr{22, 2}, mode{26, 2}, protocol{28, 2}, request{30, 2};
}
// INT_UNIT and INT_TC are the two values the code acts on; with the others a transfer ends without
// a pulse and software has to poll the status.
enum { INT_POLL = 0, INT_UNIT = 2, INT_TC = 3 };
enum { PROTO_HANDSHAKE = 0, PROTO_SINGLE = 1, PROTO_WHOLE = 2, PROTO_DEMAND = 3 };

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08x", v);
  return b;
}
}  // namespace

Zdma::Zdma(Scheduler& s, RunLog& log, ClockPower& clkpow, SysConfig& syscfg, MemoryController& memctl)
    : RegisterBlock("zdma", s, log), clkpow_(clkpow), syscfg_(syscfg), memctl_(memctl) {
  for (int ch = 0; ch < 2; ch++)
    ev_.push_back(std::make_unique<Event>(s, "zdma" + std::to_string(ch) + " transfer", [this, ch] { event(ch); }));
  std::vector<Reg> t;
  for (int ch = 0; ch < 2; ch++) {
    std::string n = std::to_string(ch);
    uint32_t b = off(ch, 0);
    // name              offset     width access      reset
    t.push_back(Reg("rZDCON" + n, b + DCON, 32, Access::RW, 0x0)
                    .pure()
                    .reads([this, ch] {
                      // Busy covers running, paused and waiting alike. The status changes through
                      // commands, register writes and events, so this read needs no advance() and
                      // moves no data.
                      const Channel& c = ch_[ch];
                      uint32_t ste = c.state != State::Idle ? STE_BUSY : c.terminal ? STE_TC : STE_READY;
                      return (get(off(ch, DCON)) & (dcon::qds.mask() | dcon::rsvd.mask())) | dcon::ste.of(ste);
                    })
                    .writes([this, ch](uint32_t v) { write_con(ch, v); }));
    t.push_back(Reg("rZDISRC" + n, b + DISRC, 32, Access::RW, 0x0));
    t.push_back(Reg("rZDIDES" + n, b + DIDES, 32, Access::RW, 0x0));
    t.push_back(Reg("rZDICNT" + n, b + DICNT, 32, Access::RW, 0x0).writes([this, ch](uint32_t v) { write_icnt(ch, v); }));
    // The current registers follow the transfer (computed from MCLK
    // cycles); with no transfer under way they hold where the last one
    // ended, or the initial values.
    t.push_back(Reg("rZDCSRC" + n, b + DCSRC, 32, Access::RO, 0x0).reads([this, ch] {
      advance(ch);
      return active(ch) || ch_[ch].terminal ? ch_[ch].src : disrc::addr(get(off(ch, DISRC)));
    }));
    t.push_back(Reg("rZDCDES" + n, b + DCDES, 32, Access::RO, 0x0).reads([this, ch] {
      advance(ch);
      return active(ch) || ch_[ch].terminal ? ch_[ch].dst : disrc::addr(get(off(ch, DIDES)));
    }));
    t.push_back(Reg("rZDCCNT" + n, b + DCCNT, 32, Access::RO, 0x0).reads([this, ch] {
      advance(ch);
      return active(ch) || ch_[ch].terminal ? remaining(ch) : didicnt::count(get(off(ch, DICNT)));
    }));
  }
  define(std::move(t));

  gate_ = gate();
  clkpow_.on_gate_change([this] {
    bool g = gate();
    // Going on with an unchanged gate would set base to the present cycle and lose the part of a
    // unit already under way. The advance() below must also run while gate_ still holds the old
    // value, because due_units() counts nothing when gate_ is false.
    if (g == gate_) return;
    for (int ch = 0; ch < 2; ch++) advance(ch);   // up to the moment the clock stops
    gate_ = g;
    for (int ch = 0; ch < 2; ch++) {
      ch_[ch].base = clock().cycles;             // progress counts again from here
      schedule(ch);
    }
    if (!g)
      for (int ch = 0; ch < 2; ch++)
        if (ch_[ch].state == State::Running)
          warn_once("gated", "ZDMA clock gated off (rCLKCON bit 4) during a transfer: the channel holds until it is on again");
  });
  // Units are counted in cycles, so a new MCLK leaves done and base right; what has to be worked
  // out again is the board time of the armed event.
  clock().on_change([this](uint64_t, uint64_t) {
    for (int ch = 0; ch < 2; ch++) schedule(ch);
  });
}

bool Zdma::gate() const { return clkpow_.gate_on(ClockPower::kZdma); }

void Zdma::reset() {
  RegisterBlock::reset();
  for (int ch = 0; ch < 2; ch++) {
    uint32_t from = ch_[ch].lost_from, len = ch_[ch].lost_len;   // a fault outlives a reset
    ch_[ch] = Channel{};
    ch_[ch].lost_from = from;
    ch_[ch].lost_len = len;
    ev_[ch]->cancel();
  }
  gate_ = gate();
}

void Zdma::lose_writes(int ch, uint32_t from, uint32_t len) {
  ch_[ch].lost_from = from;
  ch_[ch].lost_len = len;
}

// Bus accesses needed for one unit at this address, rounded up: 4 bytes on a 16-bit bus take (4 +
// 1) / 2 = 2, and 1 byte on a 32-bit bus takes (1 + 3) / 4 = 1.
unsigned Zdma::beats(uint32_t addr, unsigned unit) const {
  unsigned width;   // data bus bytes
  // This window lies inside the first 32 MB, which the shift by 25 below would give to bank 0, so
  // it has to be tested first.
  if (addr >= 0x01c00000 && addr < 0x02000000) width = 4;        // on-chip registers
  else if (addr >= 0x10000000) width = 4;                        // the cache's memory
  else if (addr < 0x0c000000) width = memctl_.bus_width((int)(addr >> 25)) / 8;
  else width = memctl_.bus_width(addr < 0x0e000000 ? 6 : 7) / 8;
  return (unit + width - 1) / width;
}

// Bytes left, in whole units: a count of 10 with 4-byte units gives total 2, so this starts at 8,
// not 10, and is 4 after one unit.
uint32_t Zdma::remaining(int ch) const {
  const Channel& c = ch_[ch];
  return (uint32_t)((c.total - c.done) * c.unit);
}

// A cycle already past maps to now; the unsigned subtraction would otherwise wrap to a huge delay.
Ps Zdma::time_of_cycle(uint64_t c) const {
  uint64_t now_c = clock().cycles;
  return c <= now_c ? now() : now() + clock().cycles_to_ps(c - now_c);
}

void Zdma::write_con(int ch, uint32_t v) {
  // The command field reads back 00 once taken; the status is the channel's.
  val(off(ch, DCON)) = v & (dcon::qds.mask() | dcon::rsvd.mask());
  Channel& c = ch_[ch];
  std::string name = "ZDMA" + std::to_string(ch);
  switch (dcon::cmd(v)) {
    case CMD_START:
      // A resumed channel keeps its addresses and done and times its next unit in full from here.
      // A start command to a running or waiting channel does nothing.
      if (c.state == State::Paused) {
        c.state = State::Running;
        c.base = clock().cycles;
        schedule(ch);
      } else if (c.state == State::Idle) {
        start(ch);
      }
      break;
    case CMD_PAUSE:
      if (c.state == State::Running) {
        // Units due by now are moved while the state is still Running, since due_units() reports
        // no progress in any other state. schedule() then just drops the event.
        advance(ch);
        c.state = State::Paused;
        schedule(ch);
      }
      break;
    case CMD_CANCEL:
      if (c.state != State::Idle) {
        advance(ch);
        note(name + " cancelled after " + std::to_string(c.done * c.unit) + " bytes");
        c.state = State::Idle;
        // Without the terminal flag the status reads ready, not terminal count.
        c.terminal = false;
        schedule(ch);
      }
      break;
    default:
      break;
  }
}

// The count is taken over by load(), so a new one does not change the transfer under way. The
// interrupt and reload fields are read from the register as the transfer goes on, so those do take
// effect.
void Zdma::write_icnt(int ch, uint32_t v) {
  val(off(ch, DICNT)) = v;
  Channel& c = ch_[ch];
  if (c.state != State::Idle && !didicnt::enable(v)) {
    // The channel switched off while a transfer is under way: it stops
    // where it is, without its terminal count.
    advance(ch);
    c.state = State::Idle;
    schedule(ch);
  }
}

// Takes the initial registers into the channel, for a start command and for auto-reload. Both
// refusals come before the first change to the channel, so a false return leaves its old state
// whole.
bool Zdma::load(int ch) {
  Channel& c = ch_[ch];
  std::string name = "ZDMA" + std::to_string(ch);
  uint32_t isrc = get(off(ch, DISRC)), ides = get(off(ch, DIDES)), icnt = get(off(ch, DICNT));
  uint32_t size = disrc::size(isrc);
  if (size == 3) {
    warn_once("size" + std::to_string(ch), name + ": reserved data size 11 in rZDISRC" + std::to_string(ch) +
                                               ": the channel does not start");
    return false;
  }
  if (disrc::dir(isrc) == 0 || disrc::dir(ides) == 0) {
    warn_once("dir" + std::to_string(ch), name + ": reserved address direction 00 in rZDISRC/rZDIDES" +
                                              std::to_string(ch) + ": the channel does not start");
    return false;
  }
  // Direction 1 counts up, 2 counts down and 3 stays on one address, as for a device register; 0
  // was refused above.
  auto step = [](uint32_t d) { return d == 1 ? 1 : d == 2 ? -1 : 0; };
  c.unit = 1u << size;
  c.src = disrc::addr(isrc);
  c.dst = disrc::addr(ides);
  c.sstep = step(disrc::dir(isrc));
  c.dstep = step(disrc::dir(ides));
  uint32_t count = didicnt::count(icnt);
  if (count % c.unit)
    warn_once("count" + std::to_string(ch), name + ": count " + std::to_string(count) + " is not a whole number of " +
                                                std::to_string(c.unit) + "-byte units; the last " +
                                                std::to_string(count % c.unit) + " bytes are not moved");
  if (count == 0) warn_once("zero" + std::to_string(ch), name + ": count 0; the transfer ends at once");
  if ((c.src | c.dst) & (c.unit - 1))
    warn_once("align" + std::to_string(ch), name + ": addresses " + hex(c.src) + ", " + hex(c.dst) +
                                                " not aligned to the " + std::to_string(c.unit) + "-byte unit");
  uint32_t mode = didicnt::mode(icnt);
  if (mode == 0)
    warn_once("mode0" + std::to_string(ch), name + ": reserved transfer mode 00 in rZDICNT; run as unit transfers");
  else if (mode == 3)
    warn_once("otf" + std::to_string(ch), name + ": on-the-fly mode is not modelled; run as unit transfers");
  else if (mode == 2)
    note(name + ": block mode timed as unit transfers");
  c.total = count / c.unit;
  c.done = 0;
  // A unit is one read and one write. With 4-byte units from a 16-bit bus to a 32-bit one that is
  // 2 + 1 = 3 beats.
  c.unit_cycles = (beats(c.src, c.unit) + beats(c.dst, c.unit)) * kCyclesPerBeat;
  c.terminal = false;
  // The cache would keep what it held of a destination it may cache.
  uint32_t last = c.dst + (uint32_t)((int64_t)c.dstep * (int64_t)(c.total ? c.total - 1 : 0) * c.unit);
  // For 4 units of 4 bytes counting down from 0x0c000100, last is 0x0c0000f4, hence the min and
  // max that put the reported range in ascending order.
  if (c.total && (syscfg_.cacheable(c.dst) || syscfg_.cacheable(last)))
    warn_once("cacheable" + std::to_string(ch),
              name + " writes " + hex(std::min(c.dst, last)) + "-" + hex(std::max(c.dst, last) + c.unit - 1) +
                  ", which the cache may hold (cache on, outside both non-cacheable areas): on the chip the CPU "
                  "could read stale data there; the model has no cache contents and shows the new data");
  return true;
}

void Zdma::start(int ch) {
  Channel& c = ch_[ch];
  std::string name = "ZDMA" + std::to_string(ch);
  uint32_t icnt = get(off(ch, DICNT));
  if (!didicnt::enable(icnt)) {
    warn_once("off" + std::to_string(ch), name + ": start command with the channel disabled (rZDICNT" +
                                              std::to_string(ch) + " bit 20 clear); nothing happens");
    return;
  }
  if (!load(ch)) return;
  if (didicnt::protocol(icnt) != PROTO_WHOLE) {
    warn_once("dreq" + std::to_string(ch),
              name + ": a protocol that waits for nXDREQ" + std::to_string(didicnt::request(icnt) & 1) +
                  ", which nothing on this board drives: the channel waits for ever");
    // No event is armed in this state: it lasts until a cancel command, a rZDICNT write with the
    // enable bit clear, or a reset.
    c.state = State::Waiting;
    return;
  }
  c.state = State::Running;
  c.base = clock().cycles;
  // With nothing to move, the terminal count comes within the start command itself, without an
  // event.
  if (c.total == 0) {
    finish(ch);
    return;
  }
  schedule(ch);
}

// Units that should be done by the present cycle, capped at the total. With done 4, base 1000, 10
// cycles a unit and the clock at 1035, n is 3 and the result 7, if the total allows it.
uint64_t Zdma::due_units(int ch) const {
  const Channel& c = ch_[ch];
  if (c.state != State::Running || !gate_) return c.done;
  uint64_t now_c = clock().cycles;
  uint64_t n = now_c > c.base ? (now_c - c.base) / c.unit_cycles : 0;
  return std::min(c.total, c.done + n);
}

void Zdma::advance(int ch) {
  Channel& c = ch_[ch];
  uint64_t due = due_units(ch);
  if (due <= c.done) return;
  uint64_t n = due - c.done;
  uint32_t lo = 0xffffffff, hi = 0;
  for (uint64_t k = 0; k < n; k++) {
    uint32_t v = 0xffffffff;
    if (!bus_read || !bus_read(c.src, c.unit, v))
      warn_once("rd" + std::to_string(ch), "ZDMA" + std::to_string(ch) + " reads " + hex(c.src) +
                                               ", where nothing answers; the bus floats (all ones)");
    uint32_t at = (uint32_t)((c.done + k) * c.unit);
    // The offset counts bytes moved from the start of the transfer, whichever way the address
    // steps. One unsigned compare tests both ends: with lost_from 8 and lost_len 4, offset 4 wraps
    // to 0xfffffffc and is written, 8 is lost, and 12 gives 4 and is written.
    bool lost = c.lost_len && at - c.lost_from < c.lost_len;
    if (!lost) {
      if (!bus_write || !bus_write(c.dst, c.unit, v))
        warn_once("wr" + std::to_string(ch), "ZDMA" + std::to_string(ch) + " writes " + hex(c.dst) +
                                                 ", where nothing answers; the data is lost");
      lo = std::min(lo, c.dst);
      hi = std::max(hi, c.dst + c.unit);
    }
    c.src += (uint32_t)(c.sstep * (int)c.unit);
    c.dst += (uint32_t)(c.dstep * (int)c.unit);
  }
  c.done = due;
  // base moves by whole units, so the fraction in progress is kept: in the case of 1035 above it
  // becomes 1030. As done and base move together, an event armed earlier still has the right time.
  c.base += n * c.unit_cycles;
  // The range is half open, from lo up to but not including hi. If every unit was lost, lo stays
  // above hi and nothing is reported.
  if (lo < hi && on_written) on_written(lo, hi);
  // One pulse is given per call, which is why schedule() arms an event after every unit in this
  // mode.
  if (didicnt::intr(get(off(ch, DICNT))) == INT_UNIT) irq[ch].pulse();
}

void Zdma::schedule(int ch) {
  Event& e = *ev_[ch];
  // Cancelling first lets callers use this after any change of state: a channel that is stopped or
  // gated ends up with no event.
  e.cancel();
  const Channel& c = ch_[ch];
  if (c.state != State::Running || !gate_) return;
  // After each unit when its interrupt asks for it, else by chunks.
  uint64_t chunk = didicnt::intr(get(off(ch, DICNT))) == INT_UNIT ? 1 : kChunkUnits;
  // The last chunk is cut to what is left, so its event falls on the end of the transfer.
  uint64_t n = std::min(chunk, c.total - c.done);
  e.arm(time_of_cycle(c.base + n * c.unit_cycles));
}

void Zdma::event(int ch) {
  // The event may come early (the clock was held for a PLL lock after it
  // was armed): then nothing is due yet and it is armed again.
  advance(ch);
  Channel& c = ch_[ch];
  // A register read may already have moved the last unit; the channel is still Running then, and
  // the terminal count waits for this event.
  if (c.state == State::Running && c.done >= c.total) finish(ch);
  else schedule(ch);
}

void Zdma::finish(int ch) {
  Channel& c = ch_[ch];
  uint32_t icnt = get(off(ch, DICNT));
  c.terminal = true;
  c.state = State::Idle;
  if (didicnt::intr(icnt) == INT_TC) irq[ch].pulse();
  if (didicnt::reload(icnt)) {
    // Auto-reload: the initial registers again, and on at once.
    if (load(ch)) {
      c.state = State::Running;
      c.base = clock().cycles;
      if (c.total == 0) return;   // a zero count would end again at once: stop here
    }
  }
  schedule(ch);
}

void Zdma::state(Archive& a) {
  RegisterBlock::state(a);
  for (auto& c : ch_) {
    a.io_enum(c.state, 4);
    a.io(c.terminal);
    a.io(c.src);
    a.io(c.dst);
    // The bounds match what load() can produce: units of 1, 2 or 4 bytes, and steps of -1, 0 or 1.
    a.io_in(c.unit, 1, 4);
    a.io_in(c.sstep, -1, 1);
    a.io_in(c.dstep, -1, 1);
    a.io(c.total);
    a.io(c.done);
    a.io(c.unit_cycles);
    a.io(c.base);
    a.io(c.lost_from);
    a.io(c.lost_len);
  }
  for (auto& e : ev_) a.io(*e);
  a.io(gate_);
}

}  // namespace vb
