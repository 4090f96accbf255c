/*
 * Moves data in timed units: schedule() arms a channel's event when it may move, move_unit() does
 * the bus transfers when the event fires and then calls schedule() again, so a channel keeps
 * itself going while its request is held. Register writes and peripheral request changes feed into
 * that same loop. Enabling copies the initial addresses and count into the channel's working
 * state, which then advances apart from the registers. Since events are not withdrawn when a
 * request drops or a pause is commanded, the right to move is tested both when arming and when
 * firing.
 */
#include "sim/soc/bdma.h"

#include "sim/core/state.h"

#include <cstdio>

namespace vb {

namespace {
enum { BDCON = 0x00, BDISRC = 0x04, BDIDES = 0x08, BDICNT = 0x0c, BDCSRC = 0x10, BDCDES = 0x14, BDCCNT = 0x18 };
namespace bdcon { constexpr Field cmd{0, 2}, status{4, 2}; }
namespace bdisrc { constexpr Field size{30, 2}, dir{28, 2}, addr{0, 28}; }
namespace bdides { constexpr Field transfer{30, 2}, dir{28, 2}, addr{0, 28}; }
namespace bdicnt {
constexpr Field source{30, 2}, protocol{28, 2}, mode{26, 2}, interrupt{22, 2}, auto_reload{21, 1}, enable{20, 1},
    count{0, 20};
}
enum { CMD_NONE = 0, CMD_START = 1, CMD_PAUSE = 2, CMD_CANCEL = 3 };
enum { STE_READY = 0, STE_RUNNING = 1, STE_TERMINAL = 2 };
enum { DIR_INC = 1, DIR_DEC = 2, DIR_FIXED = 3 };
enum { PROTO_WHOLE = 2 };
enum { MODE_BLOCK = 2 };
enum { INT_UNIT = 2, INT_TC = 3 };

const char* source_name(int s) {
  static const char* n[4] = {"00 (no peripheral)", "IIS", "UART", "SIO"};
  return n[s & 3];
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08x", v);
  return b;
}
}  // namespace

Bdma::Bdma(Scheduler& s, RunLog& log, SystemBus& sysbus)
    : RegisterBlock("bdma", s, log),
      sysbus_(sysbus),
      unit0_(s, "bdma0 unit", [this] { move_unit(ch_[0]); }),
      unit1_(s, "bdma1 unit", [this] { move_unit(ch_[1]); }) {
  std::vector<Reg> t;
  for (int n = 0; n < kChannels; n++) {
    // The handlers below keep this reference for as long as the block lives; it stays valid
    // because the channels are a fixed array inside the object.
    Channel& c = ch_[n];
    c.n = n;
    c.unit = n ? &unit1_ : &unit0_;
    std::string k = std::to_string(n);
    uint32_t b = 0x20u * n;
    t.push_back(Reg("rBDCON" + k, b + BDCON, 32, Access::RW, 0x0)
                    .reads([this, &c, b] { return get(b + BDCON) | bdcon::status.of(c.ste); })
                    .writes([this, &c](uint32_t v) { con_written(c, v); })
                    .pure());
    // The address written here reaches a channel at its next enable or auto-reload, as transfers
    // advance c.src and c.dst. The size and direction bits are read afresh by each move_unit().
    t.push_back(Reg("rBDISRC" + k, b + BDISRC, 32, Access::RW, 0x0));
    t.push_back(Reg("rBDIDES" + k, b + BDIDES, 32, Access::RW, 0x0));
    t.push_back(Reg("rBDICNT" + k, b + BDICNT, 32, Access::RW, 0x0).writes([this, &c](uint32_t v) { cnt_written(c, v); }));
    t.push_back(Reg("rBDCSRC" + k, b + BDCSRC, 32, Access::RO, 0x0).reads([&c] { return c.src; }).pure());
    t.push_back(Reg("rBDCDES" + k, b + BDCDES, 32, Access::RO, 0x0).reads([&c] { return c.dst; }).pure());
    t.push_back(Reg("rBDCCNT" + k, b + BDCCNT, 32, Access::RO, 0x0).reads([&c] { return c.cnt; }).pure());
  }
  define(std::move(t));
}

void Bdma::connect(int n, Source src, DmaRequest& req) {
  Channel& c = ch_[n];
  c.sources[src] = &req;
  // The source field is compared when the request rises, not when it is connected, because
  // firmware selects the source later. A falling request needs no action here: move_unit() tests
  // it again.
  req.on_change([this, &c, src](bool on) {
    if (on && (int)bdicnt::source(reg(c, BDICNT)) == src) schedule(c);
  });
}

void Bdma::reset() {
  RegisterBlock::reset();
  for (Channel& c : ch_) {
    // The request lines given to connect() and the chosen variant outlive a reset; the transfer
    // state does not.
    c.running = c.paused = c.started = false;
    c.ste = STE_READY;
    c.src = c.dst = c.cnt = 0;
    c.unit->cancel();
  }
}

void Bdma::con_written(Channel& c, uint32_t v) {
  // The command bits act and read back as 00; the status bits are the
  // channel's own.
  val(0x20u * c.n + BDCON) = v & ~(bdcon::cmd.mask() | bdcon::status.mask()) & 0xff;
  switch (bdcon::cmd(v)) {
    case CMD_START:
      c.paused = false;
      // A start given before the channel is enabled is not remembered, and enable() clears this
      // flag too, so a whole-service channel needs its enabling write first and command 01 second.
      if (c.running && whole_service(c)) c.started = true;
      schedule(c);
      break;
    case CMD_PAUSE:
      // An event already armed still fires, but move_unit() then finds the channel paused and
      // moves nothing. A later start command clears the pause and schedules again.
      c.paused = true;
      break;
    case CMD_CANCEL:
      if (c.running) stop(c, STE_READY);
      break;
    default:
      break;
  }
}

void Bdma::cnt_written(Channel& c, uint32_t v) {
  val(0x20u * c.n + BDICNT) = v;
  // Any write with the enable bit set restarts the channel from its initial values, even in
  // mid-transfer. A write without it stops a running channel, or turns a terminal-count status
  // back to ready.
  if (bdicnt::enable(v)) enable(c);
  else if (c.running) stop(c, STE_READY);
  else c.ste = STE_READY;
}

// Set-ups that cannot run return false. The last two tests warn but let the channel run, since it
// can still move data without an interrupt, or wait for a request. The channel number in the keys
// lets both channels give their own warning.
bool Bdma::check_setup(Channel& c) {
  std::string ch = "channel " + std::to_string(c.n) + ": ";
  uint32_t isrc = reg(c, BDISRC), ides = reg(c, BDIDES), icnt = reg(c, BDICNT);
  if (bdisrc::size(isrc) == 3) {
    warn_once("size" + std::to_string(c.n), ch + "data size 11 in rBDISRC" + std::to_string(c.n) +
                                                " is reserved; the channel does not run");
    return false;
  }
  if (bdisrc::dir(isrc) == 0 || bdides::dir(ides) == 0) {
    warn_once("dir" + std::to_string(c.n), ch + "address direction 00 (reserved) in rBDISRC/rBDIDES" +
                                               std::to_string(c.n) + "; the channel does not run");
    return false;
  }
  if (bdides::transfer(ides) == 0) {
    warn_once("tdm" + std::to_string(c.n), ch + "transfer direction 00 in rBDIDES" + std::to_string(c.n) +
                                               " is reserved; the channel does not run");
    return false;
  }
  if (bdicnt::mode(icnt) == 0) {
    warn_once("mode" + std::to_string(c.n), ch + "transfer mode 00 in rBDICNT" + std::to_string(c.n) +
                                                " is reserved; the channel does not run");
    return false;
  }
  if (bdicnt::count(icnt) == 0) {
    warn_once("cnt0" + std::to_string(c.n), ch + "enabled with a count of 0; nothing to move");
    return false;
  }
  if (bdicnt::interrupt(icnt) == 1)
    warn_once("int01" + std::to_string(c.n), ch + "interrupt mode 01 in rBDICNT" + std::to_string(c.n) +
                                                 " is reserved; no interrupt is raised");
  int src = (int)bdicnt::source(icnt);
  // Whole service ignores the request lines, so a missing source matters to the other protocols
  // alone.
  if (!whole_service(c) && !c.sources[src])
    warn_once("src" + std::to_string(c.n) + std::to_string(src),
              ch + "request source " + source_name(src) + " has no DMA request modelled on this chip; "
                   "the channel waits for a request that never comes");
  return true;
}

void Bdma::enable(Channel& c) {
  // The old transfer is dropped before the set-up is checked, so a rejected set-up leaves the
  // channel stopped and ready instead of continuing with the former one.
  c.unit->cancel();
  c.running = c.paused = c.started = false;
  c.ste = STE_READY;
  if (!check_setup(c)) return;
  c.src = bdisrc::addr(reg(c, BDISRC));
  c.dst = bdides::addr(reg(c, BDIDES));
  c.cnt = bdicnt::count(reg(c, BDICNT));
  c.running = true;
  if (variant_.running_on_enable) c.ste = STE_RUNNING;
  // A request that was already held produces no change callback, so it has to be looked for here.
  schedule(c);
}

void Bdma::stop(Channel& c, uint32_t ste) {
  // The current source, destination and count are left as they are, so firmware can still read
  // where the transfer ended.
  c.running = c.paused = c.started = false;
  c.ste = ste;
  c.unit->cancel();
}

bool Bdma::whole_service(const Channel& c) const { return bdicnt::protocol(reg(c, BDICNT)) == PROTO_WHOLE; }

bool Bdma::requested(const Channel& c) const {
  // A source that was never connected is a null pointer and counts as not requesting.
  DmaRequest* r = c.sources[bdicnt::source(reg(c, BDICNT))];
  return r && r->active();
}

bool Bdma::can_move(const Channel& c) const {
  if (!c.running || c.paused) return false;
  return whole_service(c) ? c.started : requested(c);
}

void Bdma::schedule(Channel& c) {
  // The armed test keeps one unit pending per channel: a second trigger, such as a start command
  // during a due unit, neither adds a unit nor delays the first.
  if (!can_move(c) || c.unit->armed()) return;
  unsigned items = bdicnt::mode(reg(c, BDICNT)) == MODE_BLOCK ? 4 : 1;
  // A single item takes 4 cycles, a block 4 * 4 = 16, all of which pass before the data moves.
  c.unit->arm_in(clock().cycles_to_ps((uint64_t)kUnitCycles * items));
}

void Bdma::move_unit(Channel& c) {
  // The request may have gone (the peripheral was switched out of DMA
  // mode) while the unit was due.
  if (!can_move(c)) return;
  uint32_t isrc = reg(c, BDISRC), ides = reg(c, BDIDES), icnt = reg(c, BDICNT);
  unsigned size = 1u << bdisrc::size(isrc);
  unsigned items = bdicnt::mode(icnt) == MODE_BLOCK ? 4 : 1;
  // This matters when the variant leaves the status at ready on enabling: the first unit then
  // turns it to running.
  if (c.ste == STE_READY) c.ste = STE_RUNNING;
  auto step = [size](uint32_t a, uint32_t dir) {
    if (dir == DIR_INC) a += size;
    else if (dir == DIR_DEC) a -= size;
    // Addresses wrap within 28 bits: a word step up from 0x0ffffffc gives 0. A fixed address
    // passes through unchanged.
    return a & bdisrc::addr.mask();
  };
  bool terminal = false;
  // A block ends early when the count runs out.
  for (unsigned i = 0; i < items && !terminal; i++) {
    uint32_t v = 0;
    if (!sysbus_.read(c.src, size, v)) {
      warn_once("rd" + hex(c.src), "channel " + std::to_string(c.n) + " reads " + std::to_string(size * 8) +
                                       " bits at " + hex(c.src) + ", where nothing answers");
      // An unanswered read supplies all ones and an unanswered write is dropped; addresses and
      // count advance in both cases, so the channel still reaches terminal count.
      v = 0xffffffff;
    }
    v &= width_mask(size * 8);
    if (!sysbus_.write(c.dst, size, v))
      warn_once("wr" + hex(c.dst), "channel " + std::to_string(c.n) + " writes " + std::to_string(size * 8) +
                                       " bits at " + hex(c.dst) + ", where nothing answers");
    c.src = step(c.src, bdisrc::dir(isrc));
    c.dst = step(c.dst, bdides::dir(ides));
    // The count is in bytes and stops at 0 instead of wrapping: a count of 6 with word items goes
    // 6, 2, 0, which moves two whole words.
    c.cnt = c.cnt > size ? c.cnt - size : 0;
    terminal = c.cnt == 0;
  }
  uint32_t irq_mode = bdicnt::interrupt(icnt);
  if (terminal) {
    if (bdicnt::auto_reload(icnt)) {
      // Reload the initial values and go on.
      c.src = bdisrc::addr(isrc);
      c.dst = bdides::addr(ides);
      c.cnt = bdicnt::count(icnt);
    } else {
      stop(c, STE_TERMINAL);
    }
  }
  // A unit that is also the last one gives a single pulse in either interrupt mode. The status and
  // count are already up to date when the line pulses.
  if (irq_mode == INT_UNIT || (terminal && irq_mode == INT_TC)) irq[c.n].pulse();
  // After a stop this does nothing, because can_move() finds the channel no longer running.
  schedule(c);
}

void Bdma::state(Archive& a) {
  RegisterBlock::state(a);
  // The variant is saved with the channels so that a restored run keeps the same status reading.
  // Source and event pointers are not saved: the constructor and connect() set them up.
  a.io(variant_.running_on_enable);
  for (auto& c : ch_) {
    a.io(c.running);
    a.io(c.paused);
    a.io(c.started);
    a.io(c.ste);
    a.io(c.src);
    a.io(c.dst);
    a.io(c.cnt);
  }
  a.io(unit0_);
  a.io(unit1_);
}

}  // namespace vb
