/*
 * Models the USB device chip from its two sides, which meet in the endpoint queues and the
 * interrupt register. On the bus side, command() opens a phase and data_read() or data_write()
 * handle its bytes, counted by count_. On the USB side, setup(), out(), in() and in_acked() stand
 * for the host's transactions. OUT packets are queued by the host and freed by Clear Buffer; IN
 * packets are built in fill, queued by Validate Buffer and freed by the host's ACK. Variant
 * settles the points on which the chip's behaviour is open.
 */
#include "sim/devices/pdiusbd12.h"

#include "sim/core/state.h"

#include <algorithm>
#include <cstdio>

namespace vb {

namespace {

// Read Last Transaction Status byte: bit 0 success, bits 4:1 error code,
// bit 5 setup packet, bit 6 DATA1, bit 7 a status was overwritten unread.
constexpr uint8_t kStOk = 0x01;
constexpr uint8_t kStSetup = 0x20;
constexpr uint8_t kStData1 = 0x40;
constexpr uint8_t kStOverwritten = 0x80;
// The code sits above the success bit: err(0x9) is 12h, with bit 0 clear.
constexpr uint8_t err(uint8_t code) { return (uint8_t)(code << 1); }
constexpr uint8_t kErrUnexpected = err(0x3);   // SETUP to a non-control endpoint
constexpr uint8_t kErrNak = err(0x9);
constexpr uint8_t kErrStall = err(0xa);
constexpr uint8_t kErrOverflow = err(0xb);
constexpr uint8_t kErrDataPid = err(0xf);      // wrong DATA PID (repeated packet)

// Two digits at most, so the small buffer is enough: 1F4h gives "F4".
std::string hex2(unsigned v) {
  char b[8];
  snprintf(b, sizeof b, "%02X", v & 0xff);
  return b;
}

}  // namespace

// ---- chip variants -------------------------------------------------------

namespace {
// Each open point: its field and its two keywords (true reading, false).
struct VariantPoint {
  bool Pdiusbd12::Variant::*field;
  const char* yes;
  const char* no;
};
// The order sets both the bit numbers in all() and the word order in name(); a new point also
// needs the counts in all() changed.
const VariantPoint kVariantPoints[] = {
    {&Pdiusbd12::Variant::clear_buffer_raises_int, "reraise", "no-reraise"},
    {&Pdiusbd12::Variant::address_after_status, "address-after-status", "address-at-once"},
    {&Pdiusbd12::Variant::enabled_after_reset, "enabled-after-reset", "disabled-after-reset"},
    {&Pdiusbd12::Variant::setup_overwrites, "setup-overwrites", "setup-refused"},
};
}  // namespace

std::vector<Pdiusbd12::Variant> Pdiusbd12::Variant::all() {
  std::vector<Variant> v;
  // Each number is one combination. 5 (binary 0101) sets points 0 and 2: reraise, address-at-once,
  // enabled-after-reset, setup-refused.
  for (unsigned bits = 0; bits < 16; bits++) {
    Variant x;
    for (unsigned i = 0; i < 4; i++) x.*kVariantPoints[i].field = (bits >> i) & 1;
    v.push_back(x);
  }
  return v;
}

// All points are spelled out, so parse() turns the result back into the same variant.
std::string Pdiusbd12::Variant::name() const {
  std::string s;
  for (const VariantPoint& p : kVariantPoints) {
    if (!s.empty()) s += ',';
    s += this->*p.field ? p.yes : p.no;
  }
  return s;
}

// Words apply from left to right on top of likely(), and later ones win: "strict,reraise" is
// strict with one point changed, while "reraise,strict" is plain strict. An unknown or empty word
// fails the whole list and leaves out untouched.
bool Pdiusbd12::Variant::parse(const std::string& list, Variant& out) {
  Variant v = likely();
  size_t at = 0;
  for (;;) {
    size_t comma = list.find(',', at);
    std::string word = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    bool known = false;
    if (word == "likely") {
      v = likely();
      known = true;
    } else if (word == "strict") {
      v = strict();
      known = true;
    }
    for (const VariantPoint& p : kVariantPoints) {
      if (word == p.yes || word == p.no) {
        v.*p.field = word == p.yes;
        known = true;
      }
    }
    if (!known) return false;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  out = v;
  return true;
}

Pdiusbd12::Pdiusbd12(Scheduler& s, RunLog& log)
    : sched_(s), log_(log), suspend_ev_(s, "PDIUSBD12 suspend", [this] {
        // Runs when the bus has been idle for 3 ms. The state is tested again here because a reset
        // may be in progress, during which the chip does not suspend.
        if (attached() && !suspended_ && !in_reset_) {
          suspended_ = true;
          set_int(kIntSuspend);
        }
      }) {
  // Two indexes per endpoint number, OUT even and IN odd: 0 and 1 are control, 4 and 5 the
  // double-buffered 64-byte pair.
  for (int i = 0; i < 6; i++) {
    ep_[i].in = (i & 1) != 0;
    ep_[i].size = i >= 4 ? 64 : 16;
    ep_[i].nbuf = i >= 4 ? 2 : 1;
  }
  reset();
}

void Pdiusbd12::warn_once(const std::string& key, const std::string& msg) {
  if (warned_.insert(key).second) log_.warn(sched_.now(), "PDIUSBD12: " + msg);
}

void Pdiusbd12::note(const std::string& msg) { log_.note(sched_.now(), "PDIUSBD12: " + msg); }

// The reset is needed because enabled_after_reset is read only there.
void Pdiusbd12::set_variant(const Variant& v) {
  variant_ = v;
  reset();
}

void Pdiusbd12::reset() {
  bool was = attached();
  // Taken before dma_ and int_ are cleared, since both decide what is reported.
  uint16_t before = reported_int();
  cmd_ = 0;
  phase_ = Phase::None;
  count_ = 0;
  sel_ = 0;
  ptr_ = 0;
  mode_cfg_ = 0;       // SoftConnect off
  mode_clk_ = 11;      // CLKOUT 4 MHz
  dma_ = 0;
  // Cleared ahead of usb_state_reset() so that its clear_int() sees no change; the interrupt line
  // is then reported once, at the end, against the value saved above.
  int_ = 0;
  frame_ = 0;
  in_reset_ = false;
  suspended_ = false;
  suspend_ev_.cancel();
  usb_state_reset();
  int_ = 0;
  int_changed(before);
  if (was && on_attach_change) on_attach_change();
}

// Shared by the chip's reset and a USB bus reset. It leaves the mode and DMA settings alone, so a
// bus reset does not detach the device.
void Pdiusbd12::usb_state_reset() {
  addr_ = 0;
  new_addr_ = 0;
  addr_pending_ = false;
  ctl_in_due_ = false;
  func_enabled_ = variant_.enabled_after_reset;
  ep_enabled_ = false;
  for (Endpoint& e : ep_) {
    e.q.clear();
    e.fill = Packet{};
    e.stalled = false;
    e.locked = false;
    e.toggle = 0;
    e.status = 0;
    e.unread = false;
  }
  // The low six bits are the endpoint flags, one per index; other flags stay.
  clear_int(0x3f);
}

// ---- interrupt register --------------------------------------------------

uint16_t Pdiusbd12::reported_int() const {
  // Masked flags stay set in int_ and appear when they are enabled: with int_ at 11h and dma_ at 0
  // the result is 01h.
  uint16_t v = int_;
  if (!(dma_ & 0x40)) v &= ~0x10;   // endpoint index 4 interrupt enable
  if (!(dma_ & 0x80)) v &= ~0x20;   // endpoint index 5 interrupt enable
  return v;
}

void Pdiusbd12::int_changed(uint16_t before) {
  // Only the step between no flag and some flag is passed on, so a second flag on top of a pending
  // one calls nothing. The caller must take `before` ahead of its change to int_ or dma_.
  bool was = before != 0, now = reported_int() != 0;
  if (was != now && on_int) on_int(now);
}

void Pdiusbd12::set_int(uint16_t bits) {
  uint16_t before = reported_int();
  int_ |= bits;
  int_changed(before);
}

void Pdiusbd12::clear_int(uint16_t bits) {
  uint16_t before = reported_int();
  int_ &= ~bits;
  int_changed(before);
}

// A transaction on endpoint `index` finished with `status`.  Successful
// ones always raise the endpoint's flag; NAKs, stalls and errors only in
// the "all interrupts" mode.
void Pdiusbd12::event(int index, uint8_t status, bool success) {
  if (!success && !(mode_cfg_ & kAllInt)) return;
  Endpoint& e = ep_[index];
  // The new status replaces the old one and only bit 7 tells of the loss: a DATA1 packet after an
  // unread status gives C1h.
  e.status = (uint8_t)(status | (e.unread ? kStOverwritten : 0));
  e.unread = true;
  set_int((uint16_t)(1u << index));
}

// ---- microcontroller bus ------------------------------------------------

void Pdiusbd12::record(bool write, bool cmd, uint8_t v) {
  if (trace_on_) trace_.push_back({sched_.now(), write, cmd, v});
}

bool Pdiusbd12::read(uint32_t off, unsigned size, uint32_t& val) {
  if (!fitted_) return false;
  if (bank_width_ != 8)
    warn_once("width", "read while bank 1 is not 8 bits wide: the chip has one byte lane");
  if (size != 1)
    warn_once("rsize" + std::to_string(size),
              std::to_string(size * 8) + "-bit read: the 8-bit bank splits it into byte cycles");
  val = 0;
  // Byte cycles run from the low address up and the first byte lands lowest: 12h then 34h reads as
  // 3412h. Each cycle has the side effects of a read of its own.
  for (unsigned i = 0; i < size; i++) val |= (uint32_t)bus_read(((off + i) & 1) != 0) << (8 * i);
  return true;
}

bool Pdiusbd12::write(uint32_t off, unsigned size, uint32_t val) {
  if (!fitted_) return false;
  if (bank_width_ != 8)
    warn_once("width", "write while bank 1 is not 8 bits wide: the chip has one byte lane");
  if (size != 1)
    warn_once("wsize" + std::to_string(size),
              std::to_string(size * 8) + "-bit write: the 8-bit bank splits it into byte cycles");
  // A0 changes from byte to byte: a 16-bit write of F4D0h at offset 0 is data D0h, then command
  // F4h.
  for (unsigned i = 0; i < size; i++) bus_write(((off + i) & 1) != 0, (uint8_t)(val >> (8 * i)));
  return true;
}

bool Pdiusbd12::peek(uint32_t off, unsigned size, uint32_t& val) {
  if (!fitted_) return false;
  // Reads have side effects (buffer pointer, interrupt flags); a peek
  // shows the interrupt register as the firmware would read it next.
  val = reported_int() & 0xff;
  return true;
}

// True only for steps of an interrupt-register poll that clear no flag. A first byte with bus
// reset or suspend set, or a second with DMA end set, changes the chip; with the trace on, each
// access must be recorded.
bool Pdiusbd12::access_repeatable(uint32_t off, unsigned size, bool write, uint32_t value) const {
  if (!fitted_ || trace_on_ || size != 1) return false;
  if (write) return (off & 1) && (value & 0xff) == 0xf4;
  if (cmd_ != 0xf4 || phase_ != Phase::Read) return false;
  if (count_ == 0) return (int_ & (kIntBusReset | kIntSuspend)) == 0;
  if (count_ == 1) return (int_ & kIntDmaEot) == 0;
  return false;
}

// Packs what the outcome of such a poll depends on into separate fields: command in bits 0-7,
// count 8-15, phase 16-23, flags 24-39, DMA register 40-47.
uint64_t Pdiusbd12::poll_state() const {
  return (uint64_t)cmd_ | (uint64_t)(count_ & 0xff) << 8 | (uint64_t)phase_ << 16 | (uint64_t)int_ << 24 |
         (uint64_t)dma_ << 40;
}

std::string Pdiusbd12::reg_name(uint32_t off) const {
  return (off & 1) ? "D12 command (A0=1)" : "D12 data (A0=0)";
}

uint8_t Pdiusbd12::bus_read(bool cmd_addr) {
  // A0 makes no difference to a read; it only goes into the trace. The record comes after the read
  // because it holds the value.
  uint8_t v = data_read();
  record(false, cmd_addr, v);
  return v;
}

void Pdiusbd12::bus_write(bool cmd_addr, uint8_t v) {
  record(true, cmd_addr, v);
  if (cmd_addr) command(v);
  else data_write(v);
}

Pdiusbd12::Packet& Pdiusbd12::cpu_buffer(Endpoint& e) {
  // OUT: the oldest received packet; IN: the buffer being filled.
  if (e.in) return e.fill;
  // With nothing received, a blank packet is lent out, so reads give zeros and length 0. It is
  // cleared on each call so that nothing carries over.
  if (e.q.empty()) {
    static thread_local Packet empty;
    empty = Packet{};
    return empty;
  }
  return e.q.front();
}

void Pdiusbd12::command(uint8_t c) {
  // A new command drops whatever data phase was still open and starts the byte count again.
  cmd_ = c;
  count_ = 0;
  phase_ = Phase::None;
  if (c <= 0x05) {                       // Select Endpoint
    sel_ = c;
    // Select Endpoint is the command that rewinds the buffer pointer. Read/Write Buffer does not,
    // so a transfer may be split over several F0h commands.
    ptr_ = 0;
    phase_ = Phase::Read;                // optional status byte
    return;
  }
  if (c >= 0x40 && c <= 0x45) {          // Read Last Transaction Status / Set Endpoint Status
    Endpoint& e = ep_[c - 0x40];
    // The command byte alone clears the status and the interrupt flag, before any data byte is
    // read; latched_ keeps the value for the read. Command 42h works on index 2 and clears flag
    // 04h.
    latched_ = e.status;
    e.status = 0;
    e.unread = false;
    clear_int((uint16_t)(1u << (c - 0x40)));
    phase_ = Phase::Dir;
    return;
  }
  if (c >= 0x80 && c <= 0x85) {          // Read Endpoint Status
    phase_ = Phase::Read;
    return;
  }
  switch (c) {
    case 0xd0:                           // Set Address / Enable
    case 0xd8:                           // Set Endpoint Enable
    case 0xf3:                           // Set Mode
      phase_ = Phase::Write;
      return;
    case 0xf0:                           // Read Buffer / Write Buffer
    case 0xfb:                           // Set DMA / Read DMA
      // One code serves both directions; the first data access decides which.
      phase_ = Phase::Dir;
      return;
    case 0xf4:                           // Read Interrupt Register
    case 0xf5:                           // Read Current Frame Number
    case 0xfd:                           // Read Chip ID
      phase_ = Phase::Read;
      return;
    case 0xf1: {                         // Acknowledge Setup
      // Unlocks the selected endpoint only, so firmware has to select and acknowledge both control
      // endpoints after a SETUP.
      if (sel_ <= 1) ep_[sel_].locked = false;
      else warn_once("ack" + std::to_string(sel_), "Acknowledge Setup on endpoint index " +
                                                       std::to_string(sel_) + " (not a control endpoint)");
      return;
    }
    case 0xf2: {                         // Clear Buffer
      Endpoint& e = ep_[sel_];
      if (e.in) {
        warn_once("clrin", "Clear Buffer on IN endpoint index " + std::to_string(sel_) + " ignored");
        return;
      }
      if (e.locked) return;              // refused until Acknowledge Setup
      if (e.q.empty()) return;
      e.q.pop_front();
      // The second buffer of a double-buffered endpoint becomes current;
      // whether its packet raises the flag again is the variant's.
      if (!e.q.empty() && variant_.clear_buffer_raises_int) {
        // Reported like a fresh arrival, with the waiting packet's own DATA0/DATA1 bit. Index 4 is
        // the one OUT endpoint with two buffers.
        const Packet& p = e.q.front();
        event(sel_, (uint8_t)(kStOk | (p.data1 ? kStData1 : 0)), true);
      }
      return;
    }
    case 0xf6:                           // Send Resume
      if (suspended_) {
        suspended_ = false;
        // The flag marks a change of the suspend state, so it is raised on leaving suspend as well
        // as on entering.
        set_int(kIntSuspend);
        note("resume signalled");
        if (on_resume) on_resume();
      } else {
        note("Send Resume while not suspended: ignored");
      }
      return;
    case 0xfa: {                         // Validate Buffer
      Endpoint& e = ep_[sel_];
      if (!e.in) {
        warn_once("valout", "Validate Buffer on OUT endpoint index " + std::to_string(sel_) + " ignored");
        return;
      }
      if (e.locked) {
        warn_once("vallock", "Validate Buffer on control IN before Acknowledge Setup: ignored");
        return;
      }
      // The queue holds validated packets until the host acknowledges them; index 5 takes two, the
      // other IN endpoints one.
      if (e.q.size() >= e.nbuf) {
        warn_once("valfull" + std::to_string(sel_),
                  "Validate Buffer with every buffer of endpoint index " + std::to_string(sel_) +
                      " full: ignored");
        return;
      }
      // Byte 1 is the length the firmware wrote. A 70 on a 16-byte endpoint becomes 16, which
      // keeps the packet within what in() may copy.
      if (e.fill.raw[1] > e.size) {
        warn_once("vallen" + std::to_string(sel_),
                  "packet length " + std::to_string(e.fill.raw[1]) + " > the " +
                      std::to_string(e.size) + "-byte buffer of endpoint index " +
                      std::to_string(sel_) + ": cut");
        e.fill.raw[1] = (uint8_t)e.size;
      }
      // From here on the host can fetch the packet. No interrupt comes now; it follows in
      // in_acked().
      e.q.push_back(e.fill);
      e.fill = Packet{};
      return;
    }
    default:
      warn_once("cmd" + hex2(c), "unknown command " + hex2(c) + "h ignored");
      return;
  }
}

uint8_t Pdiusbd12::data_read() {
  // The first access fixes the direction; a write after it is refused until the next command.
  if (phase_ == Phase::Dir) phase_ = Phase::Read;
  if (phase_ != Phase::Read) {
    warn_once("rd" + hex2(cmd_), "data read after command " + hex2(cmd_) + "h, which has no read phase");
    return 0;
  }
  // n is the number of this byte within the command, from 0.
  int n = count_++;
  uint8_t c = cmd_;
  if (c <= 0x05) {
    const Endpoint& e = ep_[c];
    // "Full" differs by direction: an IN endpoint is full when no buffer is free, an OUT endpoint
    // as soon as one packet waits. One packet queued on index 5 gives 0, on index 4 it gives 1.
    bool full = e.in ? e.q.size() >= e.nbuf : !e.q.empty();
    return (uint8_t)((full ? 0x01 : 0) | (e.stalled ? 0x02 : 0));
  }
  if (c >= 0x40 && c <= 0x45) return latched_;
  if (c >= 0x80 && c <= 0x85) {
    // [2] setup packet, [5] buffer 0 full, [6] buffer 1 full, [7] stalled.
    const Endpoint& e = ep_[c - 0x80];
    bool setup = !e.in && !e.q.empty() && e.q.front().setup;
    // The two buffer bits show how many packets wait, not which buffer holds them. A waiting SETUP
    // reads 24h.
    return (uint8_t)((setup ? 0x04 : 0) | (e.q.size() >= 1 ? 0x20 : 0) | (e.q.size() >= 2 ? 0x40 : 0) |
                     (e.stalled ? 0x80 : 0));
  }
  switch (c) {
    case 0xf0: {
      Packet& p = cpu_buffer(ep_[sel_]);
      // The limit covers two header bytes plus the data: 18 for a control endpoint, with the
      // length at byte 1 and data from byte 2.
      if (ptr_ >= 2 + ep_[sel_].size) {
        warn_once("rdpast" + std::to_string(sel_),
                  "Read Buffer past the end of endpoint index " + std::to_string(sel_) + "'s buffer");
        return 0;
      }
      return p.raw[ptr_++];
    }
    case 0xf4:
      if (n == 0) {
        // Fetched before the clear, or the flags would be lost. Endpoint flags survive this read;
        // each goes when its own 40h-45h command is given, and until then an enabled one keeps the
        // interrupt asserted.
        uint8_t v = (uint8_t)(reported_int() & 0xff);
        clear_int(kIntBusReset | kIntSuspend);
        return v;
      }
      if (n == 1) {
        uint8_t v = (uint8_t)(int_ >> 8);
        clear_int(kIntDmaEot);
        return v;
      }
      break;
    case 0xf5:
      // Low byte first, then the top three bits: frame 5A3h reads A3h, 05h.
      if (n == 0) return (uint8_t)frame_;
      if (n == 1) return (uint8_t)((frame_ >> 8) & 0x07);
      break;
    case 0xfb:
      if (n == 0) return dma_;
      break;
    case 0xfd:
      if (n < 2) return kChipId[n];
      break;
  }
  warn_once("rdx" + hex2(c), "more data bytes read after command " + hex2(c) + "h than it has");
  return 0;
}

void Pdiusbd12::data_write(uint8_t v) {
  if (phase_ == Phase::Dir) phase_ = Phase::Write;
  if (phase_ != Phase::Write) {
    warn_once("wr" + hex2(cmd_), "data write after command " + hex2(cmd_) + "h, which has no write phase");
    return;
  }
  int n = count_++;
  uint8_t c = cmd_;
  if (c >= 0x40 && c <= 0x45) {                // Set Endpoint Status
    if (n == 0) {
      Endpoint& e = ep_[c - 0x40];
      e.stalled = (v & 1) != 0;
      // Both stalling and releasing put the toggle back to DATA0.
      e.toggle = 0;
      return;
    }
  } else {
    switch (c) {
      case 0xd0:
        if (n == 0) {
          // 85h enables the function and names address 5. The enable bit acts at once, even when
          // the address is held back.
          func_enabled_ = (v & 0x80) != 0;
          uint8_t a = v & 0x7f;
          // Writing the current address also drops a change still waiting.
          if (a == addr_) {
            addr_pending_ = false;
          } else if (variant_.address_after_status && ctl_in_due_) {
            // Held for the status stage, which goes out at the old address.
            new_addr_ = a;
            // in_acked() makes the change; until then answers() goes by the old address.
            addr_pending_ = true;
          } else {
            addr_ = a;
            addr_pending_ = false;
            note("now at address " + std::to_string(addr_));
          }
          return;
        }
        break;
      case 0xd8:
        if (n == 0) {
          ep_enabled_ = (v & 1) != 0;
          return;
        }
        break;
      case 0xf3:
        if (n == 0) {
          bool was = attached();
          uint16_t before = reported_int();
          mode_cfg_ = v;
          if ((v & 0xc0) != 0)
            warn_once("iso", "isochronous endpoint configuration selected: not modelled");
          // Only a real change of the pull-up is told to the host side; rewriting the same setting
          // does not restart the suspend count.
          if (attached() != was) {
            note(attached() ? "SoftConnect on: pull-up connected" : "SoftConnect off: pull-up released");
            suspended_ = false;
            if (attached()) suspend_ev_.arm_in(3 * kPsPerMs);
            else suspend_ev_.cancel();
            if (on_attach_change) on_attach_change();
          }
          int_changed(before);
          return;
        }
        if (n == 1) {
          mode_clk_ = v;
          return;
        }
        break;
      case 0xf0: {
        Endpoint& e = ep_[sel_];
        if (!e.in) {
          warn_once("wrout" + std::to_string(sel_),
                    "Write Buffer to OUT endpoint index " + std::to_string(sel_) + ": ignored");
          return;
        }
        if (ptr_ >= 2 + e.size) {
          warn_once("wrpast" + std::to_string(sel_),
                    "Write Buffer past the end of endpoint index " + std::to_string(sel_) +
                        "'s buffer: byte dropped");
          return;
        }
        // Bytes collect in fill, unseen by the host until Validate Buffer. The first two are the
        // header, so the length is written here like any other byte.
        e.fill.raw[ptr_++] = v;
        return;
      }
      case 0xfb:
        if (n == 0) {
          // Opening a mask can raise the interrupt with no new event: with flag 10h already set,
          // writing 40h turns the line on.
          uint16_t before = reported_int();
          dma_ = v;
          if (v & 0x04) warn_once("dma", "DMA enabled: DMA transfers are not modelled");
          int_changed(before);
          return;
        }
        break;
    }
  }
  warn_once("wrx" + hex2(c), "more data bytes written after command " + hex2(c) + "h than it takes");
}

// ---- USB side ------------------------------------------------------------

void Pdiusbd12::activity() {
  if (!attached()) return;
  // Host traffic wakes a suspended chip, and each call starts the 3 ms idle time afresh.
  if (suspended_) {
    suspended_ = false;
    set_int(kIntSuspend);
  }
  suspend_ev_.arm_in(3 * kPsPerMs);
}

bool Pdiusbd12::answers(uint8_t addr) const {
  return attached() && !in_reset_ && func_enabled_ && addr == addr_;
}

Pdiusbd12::Endpoint* Pdiusbd12::usb_ep(uint8_t addr, uint8_t ep, bool in) {
  // A null result means silence on the bus. Endpoint 0 needs only the function enabled, the others
  // also Set Endpoint Enable. Endpoint 2 IN maps to index 5, endpoint 1 OUT to index 2.
  if (!answers(addr) || ep > 2) return nullptr;
  if (ep != 0 && !ep_enabled_) return nullptr;
  return &ep_[2 * ep + (in ? 1 : 0)];
}

void Pdiusbd12::bus_reset(bool active) {
  if (!attached()) return;
  if (active) {
    // Must come before in_reset_ is set up and the state cleared: a suspended chip first wakes,
    // then takes the reset.
    activity();
    in_reset_ = true;
    usb_state_reset();
    set_int(kIntBusReset);
  } else {
    in_reset_ = false;
    // The suspend event does nothing during a reset, so the idle count has to start again when it
    // ends.
    activity();
  }
}

void Pdiusbd12::sof(uint16_t frame) {
  frame_ = frame & 0x7ff;
  activity();
}

UsbHandshake Pdiusbd12::setup(uint8_t addr, uint8_t ep, const uint8_t* data) {
  activity();
  if (!answers(addr)) return UsbHandshake::None;
  if (ep != 0) {
    // An error event, so it is seen only in the "all interrupts" mode; the host gets no handshake
    // either way.
    if (usb_ep(addr, ep, false)) event(2 * ep, kErrUnexpected, false);
    return UsbHandshake::None;
  }
  // A setup packet replaces whatever the control OUT buffer holds (or, in
  // the other reading, is not taken while that buffer is full), flushes
  // control IN, releases both stalls and locks both control endpoints
  // until the microcontroller acknowledges it.
  Endpoint& o = ep_[0];
  Endpoint& i = ep_[1];
  if (!variant_.setup_overwrites && !o.q.empty()) {
    note("SETUP not taken: the control OUT buffer is still full");
    return UsbHandshake::None;
  }
  Packet p;
  // Laid out as the firmware reads it through Read Buffer: length in byte 1, the eight request
  // bytes after it.
  p.raw[1] = 8;
  std::copy(data, data + 8, p.raw.begin() + 2);
  p.setup = true;
  o.q.clear();
  o.q.push_back(p);
  i.q.clear();
  i.fill = Packet{};
  o.stalled = i.stalled = false;
  // While locked, both directions answer NAK and Validate Buffer is refused, so a reply prepared
  // for the previous request cannot go out for this one.
  o.locked = i.locked = true;
  o.toggle = 1;   // data/status stages start with DATA1
  i.toggle = 1;
  // From now until a control IN is acknowledged, a new address may be held back, as the variant
  // says.
  ctl_in_due_ = true;
  event(0, kStOk | kStSetup, true);
  return UsbHandshake::Ack;
}

UsbHandshake Pdiusbd12::out(uint8_t addr, uint8_t ep, int toggle, const uint8_t* data, size_t n) {
  activity();
  Endpoint* e = usb_ep(addr, ep, false);
  if (!e) return UsbHandshake::None;
  int idx = 2 * ep;
  if (e->stalled) {
    event(idx, kErrStall, false);
    return UsbHandshake::Stall;
  }
  if (n > e->size) {
    event(idx, kErrOverflow, false);
    return UsbHandshake::None;
  }
  // Tested before the toggle: with no room even a repeated packet gets NAK, and the host tries
  // again.
  if (e->locked || e->q.size() >= e->nbuf) {
    event(idx, kErrNak, false);
    return UsbHandshake::Nak;
  }
  if ((toggle & 1) != e->toggle) {
    // The host missed our ACK and sent the packet again: acknowledge it,
    // keep nothing.
    event(idx, kErrDataPid, false);
    return UsbHandshake::Ack;
  }
  Packet p;
  p.raw[1] = (uint8_t)n;
  p.data1 = (toggle & 1) != 0;
  std::copy(data, data + n, p.raw.begin() + 2);
  e->q.push_back(p);
  // Moves only for a packet that was kept, which is how a repeat is recognised above.
  e->toggle ^= 1;
  event(idx, (uint8_t)(kStOk | (toggle ? kStData1 : 0)), true);
  return UsbHandshake::Ack;
}

UsbHandshake Pdiusbd12::in(uint8_t addr, uint8_t ep, size_t max, int& toggle, std::vector<uint8_t>& data) {
  activity();
  Endpoint* e = usb_ep(addr, ep, true);
  if (!e) return UsbHandshake::None;
  int idx = 2 * ep + 1;
  if (e->stalled) {
    event(idx, kErrStall, false);
    return UsbHandshake::Stall;
  }
  if (e->locked || e->q.empty()) {
    event(idx, kErrNak, false);
    return UsbHandshake::Nak;
  }
  const Packet& p = e->q.front();
  size_t n = std::min<size_t>(p.len(), e->size);
  data.assign(p.raw.begin() + 2, p.raw.begin() + 2 + n);
  // Neither the toggle nor the queue moves here, so a second call without in_acked() returns the
  // same packet with the same toggle.
  toggle = e->toggle;
  // The buffer stays full until the host's ACK (in_acked); a babble gets
  // none, and the packet is sent again.
  return UsbHandshake::Ack;
}

// The host acknowledged the packet: the buffer is free, the toggle moves
// on and the endpoint's "transmitted" interrupt comes, with its status.
void Pdiusbd12::in_acked(uint8_t addr, uint8_t ep) {
  Endpoint* e = usb_ep(addr, ep, true);
  if (!e || e->q.empty()) return;   // the firmware cleared the buffer meanwhile
  int idx = 2 * ep + 1;
  // Saved before the flip, because the status describes the packet just sent.
  int toggle = e->toggle;
  e->q.pop_front();
  e->toggle ^= 1;
  event(idx, (uint8_t)(kStOk | (toggle ? kStData1 : 0)), true);
  if (ep == 0) ctl_in_due_ = false;
  // usb_ep() above matched the old address, which the status stage still used; the new one counts
  // from the next transaction. After SETUP, D0h, 85h and an acknowledged empty control IN, the
  // device is at address 5.
  if (ep == 0 && addr_pending_) {
    addr_ = new_addr_;
    addr_pending_ = false;
    note("now at address " + std::to_string(addr_));
  }
}

// Writing command F4h and reading 01h gives "C>F4 D<01".
std::string Pdiusbd12::describe(const std::vector<Access>& t) {
  std::string s;
  for (const Access& a : t) {
    if (!s.empty()) s += ' ';
    s += a.cmd ? 'C' : 'D';
    s += a.write ? '>' : '<';
    s += hex2(a.value);
  }
  return s;
}

// The call order is the snapshot's layout. The variant is stored directly, not through
// set_variant(), whose reset would wipe the state being restored.
void Pdiusbd12::state(Archive& a) {
  a.io(variant_.clear_buffer_raises_int);
  a.io(variant_.address_after_status);
  a.io(variant_.enabled_after_reset);
  a.io(variant_.setup_overwrites);
  a.io(bank_width_);
  auto packet = [](Archive& a, Packet& p) {
    a.io(p.raw);
    // The length byte decides how much in() copies, so a loaded one must fit the largest buffer.
    a.expect(p.raw[1] <= 64, "a USB packet of " + std::to_string(p.raw[1]) + " bytes");
    a.io(p.setup);
    a.io(p.data1);
  };
  for (auto& e : ep_) {
    a.io_in(e.size, 0, 64);
    a.io_in(e.nbuf, 1, 2);
    a.io(e.in);
    a.seq(e.q, 2, packet);
    packet(a, e.fill);
    a.io(e.stalled);
    a.io(e.locked);
    a.io_in(e.toggle, 0, 1);
    a.io(e.status);
    a.io(e.unread);
  }
  a.io(cmd_);
  a.io_enum(phase_, 4);
  a.io_in(count_, 0, 1 << 20);
  a.io(latched_);
  a.io_in(sel_, 0, (int)ep_.size() - 1);
  // 66 is valid: it is where the pointer stands after a full 64-byte buffer and its header.
  a.io_in(ptr_, 0, 2 + 64);
  a.io(addr_);
  a.io(new_addr_);
  a.io(addr_pending_);
  a.io(ctl_in_due_);
  a.io(func_enabled_);
  a.io(ep_enabled_);
  a.io(mode_cfg_);
  a.io(mode_clk_);
  a.io(dma_);
  a.io(int_);
  a.io(frame_);
  a.io(in_reset_);
  a.io(suspended_);
  a.io(suspend_ev_);
  a.io(fitted_);
  a.io(warned_, 100000);
}

}  // namespace vb
