/*
 * Simulates the host side of a USB root port with scheduler events, driving one transfer at a time
 * against the plugged function. An attach leads through debounce, bus reset and recovery wait to
 * enumeration, whose control requests use the same engine as the caller's but a queue of their
 * own. kick() moves a queued transfer into active_, step() runs its transactions, and finish()
 * applies the outcome to address, configuration and toggles before calling back and kicking again.
 * sof() starts each frame and wakes a transfer parked by wait_frame_. Callbacks may submit new
 * transfers, so active_ and the queues are emptied before a callback runs.
 */
#include "sim/host/usbhost.h"

#include "sim/core/state.h"

#include <algorithm>
#include <cstdio>

namespace vb {

const char* usb_status_name(UsbStatus s) {
  switch (s) {
    case UsbStatus::Ok: return "ok";
    case UsbStatus::Stall: return "stalled";
    case UsbStatus::NoAnswer: return "no answer";
    case UsbStatus::TimedOut: return "timed out";
    case UsbStatus::Aborted: return "aborted";
  }
  return "?";
}

// The 16-bit fields go out low byte first. get_descriptor(1, 0, 18) gives 80 06 00 01 00 00 12 00:
// the type lands in the high byte of wValue and so comes second.
std::array<uint8_t, 8> UsbSetup::bytes() const {
  return {bmRequestType, bRequest, (uint8_t)wValue, (uint8_t)(wValue >> 8),
          (uint8_t)wIndex, (uint8_t)(wIndex >> 8), (uint8_t)wLength, (uint8_t)(wLength >> 8)};
}

// Inverse of bytes(); b must point to at least 8 readable bytes, as no length is checked.
UsbSetup UsbSetup::from(const uint8_t* b) {
  UsbSetup s;
  s.bmRequestType = b[0];
  s.bRequest = b[1];
  s.wValue = (uint16_t)(b[2] | b[3] << 8);
  s.wIndex = (uint16_t)(b[4] | b[5] << 8);
  s.wLength = (uint16_t)(b[6] | b[7] << 8);
  return s;
}

UsbSetup UsbSetup::get_descriptor(uint8_t type, uint8_t index, uint16_t len) {
  UsbSetup s;
  s.bmRequestType = 0x80;
  s.bRequest = kUsbGetDescriptor;
  s.wValue = (uint16_t)(type << 8 | index);
  s.wLength = len;
  return s;
}

std::string UsbRecord::str() const {
  // Indexed by UsbRecord::Kind, so the order here must match that enum.
  static const char* kinds[] = {"SETUP", "IN", "OUT", "RESET", "RESET END", "ATTACH", "DETACH", "RESUME"};
  char b[96];
  std::string s = fmt_time(time) + " " + kinds[kind];
  if (kind == Setup || kind == In || kind == Out) {
    snprintf(b, sizeof b, " %u.%u", addr, ep);
    s += b;
    // A toggle of -1 means no data packet, so an IN that got NAK prints neither toggle nor
    // brackets, while an empty data packet prints "[]".
    if (toggle >= 0) s += toggle ? " DATA1" : " DATA0";
    if (toggle >= 0) {
      s += " [";
      for (size_t i = 0; i < data.size(); i++) {
        snprintf(b, sizeof b, "%s%02x", i ? " " : "", data[i]);
        s += b;
      }
      s += "]";
    }
    s += " ";
    s += usb_handshake_name(hs);
    if (lost) s += " (lost)";
  }
  return s;
}

// ---- transfers ---------------------------------------------------------

struct UsbHost::Transfer {
  // A control read goes Setup, DataIn, StatusOut; a control write goes Setup, DataOut, StatusIn;
  // without a data stage it is Setup, StatusIn. Bulk transfers stay in Bulk, and their kind gives
  // the direction.
  enum class Stage { Setup, DataIn, DataOut, StatusIn, StatusOut, Bulk };
  Kind kind = Kind::Control;
  uint8_t addr = 0, ep = 0;
  UsbSetup setup;
  std::array<uint8_t, 8> sb{};
  std::vector<uint8_t> out;     // control write data / bulk OUT data
  size_t in_len = 0;            // control read wLength / bulk IN length
  uint16_t maxp = 8;
  Stage stage = Stage::Setup;
  // Counts only OUT bytes the function has acknowledged, so a repeated packet starts at the same
  // offset.
  size_t off = 0;
  int toggle = 0;
  int errors = 0;
  // stage_start moves forward with each accepted packet; the NAK limits are measured from it, not
  // from the start of the transfer.
  Ps started = 0, stage_start = 0;
  bool on_wire = false;         // a SETUP or OUT packet on its way to the function
  Ps wire_start = 0;            // its transaction's start
  UsbResult res;
  Done done;
};

// Multiplies before dividing so that only the final result is truncated. A bit lasts 83333.3 ps;
// rounding each bit down first would lose 4 ns over a 12000-bit frame.
Ps UsbHost::bits(uint64_t n) { return (Ps)(n * kPsPerSec / 12000000ULL); }

namespace {
// Packet sizes in bit times (SYNC, PID, fields, CRC, EOP; no bit stuffing).
constexpr uint64_t kToken = 35, kHandshake = 19, kGap = 4, kTimeout = 18;
// An empty data packet still costs 35 bits; 64 bytes cost 35 + 512 = 547.
constexpr uint64_t data_bits(size_t n) { return 35 + 8 * n; }
constexpr uint64_t kFrameBits = 12000, kEofBits = 42;
}  // namespace

UsbHost::UsbHost(Scheduler& s, RunLog& log) : sched_(s), log_(log) {
  debounce_ev_ = std::make_unique<vb::Event>(s, "USB attach debounce", [this] { debounced(); });
  reset_ev_ = std::make_unique<vb::Event>(s, "USB port reset", [this] { reset_done(); });
  recover_ev_ = std::make_unique<vb::Event>(s, "USB reset recovery", [this] { recovered(); });
  sof_ev_ = std::make_unique<vb::Event>(s, "USB SOF", [this] { sof(); });
  step_ev_ = std::make_unique<vb::Event>(s, "USB transaction", [this] { step(); });
  // Address and endpoint come from members because the transfer may already be finished and
  // destroyed when this event fires.
  ack_ev_ = std::make_unique<vb::Event>(s, "USB ACK of an IN packet", [this] {
    if (fn_) fn_->in_acked(ack_addr_, ack_ep_);
  });
}

UsbHost::~UsbHost() {
  // The hooks capture this, so they must be cleared before the host goes. A function still plugged
  // in here must therefore outlive the host.
  if (fn_) {
    fn_->on_attach_change = nullptr;
    fn_->on_resume = nullptr;
  }
}

const char* UsbHost::state_name(State s) {
  switch (s) {
    case State::Detached: return "detached";
    case State::Debouncing: return "attached (debouncing)";
    case State::Resetting: return "resetting";
    case State::Default: return "default (address 0)";
    case State::Addressed: return "addressed";
    case State::Configured: return "configured";
    case State::Failed: return "enumeration failed";
  }
  return "?";
}

void UsbHost::plug(UsbFunction* f) {
  if (fn_) {
    fn_->on_attach_change = nullptr;
    fn_->on_resume = nullptr;
  }
  fn_ = f;
  if (!f) {
    attach_changed();
    return;
  }
  f->on_attach_change = [this] { attach_changed(); };
  f->on_resume = [this] {
    UsbRecord r = UsbRecord::at(sched_.now(), UsbRecord::Resume);
    add_record(r);
  };
  // Called by hand because the function may already be attached when it is plugged in, in which
  // case no change would be reported.
  attach_changed();
}

void UsbHost::set_state(State s) { state_ = s; }

void UsbHost::emit(Event e) {
  for (auto& f : event_fns_) f(e);
}

// Bus time of a recorded transaction: token, data packet, handshake (or
// the host's wait for an answer that does not come).
Ps UsbHost::duration(const UsbRecord& r) {
  // A SETUP with an ACK takes 35 + 4 + 99 + 4 + 19 = 161 bits, and 156 when no handshake comes. An
  // IN answered with NAK takes 35 + 4 + 19 = 58.
  switch (r.kind) {
    case UsbRecord::Setup:
    case UsbRecord::Out: {
      uint64_t n = kToken + kGap + data_bits(r.data.size());
      return bits(n + (r.hs == UsbHandshake::None ? kTimeout : kGap + kHandshake));
    }
    case UsbRecord::In:
      if (r.hs == UsbHandshake::Ack) return bits(kToken + kGap + data_bits(r.data.size()) + kGap + kHandshake);
      if (r.hs == UsbHandshake::None) return bits(kToken + kTimeout);
      return bits(kToken + kGap + kHandshake);
    default:
      return 0;
  }
}

void UsbHost::add_record(UsbRecord r) {
  if (r.kind == UsbRecord::Setup || r.kind == UsbRecord::In || r.kind == UsbRecord::Out)
    xact_end_ = r.time + duration(r);
  // Listeners run before the size check, so they hear entries that are no longer kept.
  // record_full_ limits the warning to one until clear_record().
  for (auto& f : record_fns_) f(r);
  if (record_.size() < kMaxRecord) record_.push_back(std::move(r));
  else if (!record_full_) {
    record_full_ = true;
    log_.warn(sched_.now(), "USB host: bus record full (" + std::to_string(kMaxRecord) +
                                " entries); later transactions are not kept");
  }
}

bool UsbHost::busy() const { return active_ || !internal_.empty() || !user_.empty(); }

// ---- port: attach, debounce, reset -----------------------------------------

void UsbHost::attach_changed() {
  // Acts only when the attachment differs from state_, so calling it again without a change does
  // nothing.
  bool att = fn_ && fn_->attached();
  if (att && state_ == State::Detached) {
    add_record(UsbRecord::at(sched_.now(), UsbRecord::Attach));
    log_.note(sched_.now(), "USB host: device attached");
    set_state(State::Debouncing);
    emit(Event::Attached);
    debounce_ev_->arm_in(t_.attach_debounce);
  } else if (!att && state_ != State::Detached) {
    add_record(UsbRecord::at(sched_.now(), UsbRecord::Detach));
    log_.note(sched_.now(), "USB host: device detached");
    debounce_ev_->cancel();
    reset_ev_->cancel();
    recover_ev_->cancel();
    sof_ev_->cancel();
    step_ev_->cancel();
    ack_ev_->cancel();
    // The port is disabled before abort_all() runs the callbacks: whatever they submit stays
    // queued, since kick() does nothing on a disabled port, and waits for the next attach.
    port_enabled_ = false;
    enumerating_ = false;
    second_reset_pending_ = false;
    addr_ = 0;
    config_ = 0;
    set_state(State::Detached);
    abort_all();
    emit(Event::Detached);
  }
}

void UsbHost::abort_all() {
  // Queued and running transfers end now; their callbacks may queue more.
  std::vector<std::unique_ptr<Transfer>> gone;
  // Everything is moved out before the first callback, so transfers submitted by a callback go
  // into fresh queues and are not aborted with the old ones.
  if (active_) gone.push_back(std::move(active_));
  for (auto& t : internal_) gone.push_back(std::move(t));
  for (auto& t : user_) gone.push_back(std::move(t));
  internal_.clear();
  user_.clear();
  wait_frame_ = false;
  for (auto& t : gone) {
    t->res.status = UsbStatus::Aborted;
    t->res.finished = sched_.now();
    if (t->done) t->done(t->res);
  }
}

void UsbHost::debounced() {
  if (!fn_ || !fn_->attached()) return;
  // A new attach gets the full number of enumeration attempts.
  enum_attempt_ = 0;
  start_reset();
}

void UsbHost::reset_port() {
  // While debouncing there is nothing to do, as debounced() will reset the port anyway.
  if (state_ == State::Detached || state_ == State::Debouncing) return;
  enum_attempt_ = 0;
  enumerating_ = false;
  second_reset_pending_ = false;
  start_reset();
}

void UsbHost::start_reset() {
  // A transfer in flight cannot survive the reset; internal requests of a
  // previous enumeration are dropped with it.
  step_ev_->cancel();
  ack_ev_->cancel();
  sof_ev_->cancel();
  recover_ev_->cancel();
  port_enabled_ = false;
  // The port is already disabled here, so a callback that submits only queues. user_ is left
  // alone: transfers waiting there run after the reset, unlike on a detach. When enumeration
  // itself asks for the reset, active_ is already empty.
  if (active_) {
    auto t = std::move(active_);
    t->res.status = UsbStatus::Aborted;
    t->res.finished = sched_.now();
    if (t->done) t->done(t->res);
  }
  internal_.clear();
  wait_frame_ = false;
  addr_ = 0;
  config_ = 0;
  set_state(State::Resetting);
  add_record(UsbRecord::at(sched_.now(), UsbRecord::Reset));
  if (fn_) fn_->bus_reset(true);
  reset_ev_->arm_in(t_.reset);
}

void UsbHost::reset_done() {
  if (fn_) fn_->bus_reset(false);
  add_record(UsbRecord::at(sched_.now(), UsbRecord::ResetEnd));
  // The function may have gone by the end of the reset; attach_changed() then does the detach
  // cleanup, and the port stays disabled.
  if (!fn_ || !fn_->attached()) {
    attach_changed();
    return;
  }
  port_enabled_ = true;
  // After a reset both sides start every endpoint at DATA0 again.
  out_toggle_.fill(0);
  in_toggle_.fill(0);
  set_state(State::Default);
  log_.note(sched_.now(), "USB host: port reset, device at address 0");
  // No request before the reset recovery time is over; with enumeration
  // on, nothing of the caller's before enumeration has finished either.
  quiet_until_ = sched_.now() + t_.reset_recovery;
  // Set already now, not in recovered(), so that kick() holds back the caller's transfers that are
  // queued or submitted during the recovery time.
  if (auto_enum_) enumerating_ = true;
  recover_ev_->arm(quiet_until_);
  emit(Event::Reset);
  // Frames start with the enabled port.
  frame_start_ = sched_.now();
  // Called directly to open the first frame; from then on it arms itself every millisecond.
  sof();
}

void UsbHost::recovered() {
  if (auto_enum_) {
    // A pending second reset means this recovery belongs to an enumeration under way, which
    // continues instead of starting over and counting another attempt. The literal 2 must stay
    // equal to kSetAddr, which is declared further down.
    if (second_reset_pending_) {
      second_reset_pending_ = false;
      enum_request(2);   // SET_ADDRESS after the second reset
    } else {
      enum_start();
    }
  } else {
    kick();
  }
}

void UsbHost::sof() {
  if (!port_enabled_) return;
  // The frame number has 11 bits: 0x7ff is followed by 0.
  frame_ = (uint16_t)((frame_ + 1) & 0x7ff);
  frame_start_ = sched_.now();
  sofs_++;
  if (fn_) fn_->sof(frame_);
  sof_ev_->arm(frame_start_ + kPsPerMs);
  // A parked transfer has no step_ev_ armed, so this is the only place that wakes it. It starts 39
  // bit times into the frame, after the SOF token and a gap.
  if (active_ && wait_frame_) {
    wait_frame_ = false;
    step_ev_->arm(frame_start_ + bits(kToken + kGap));
  } else if (!active_) {
    kick();
  }
}

// ---- transfer engine ----------------------------------------------------

void UsbHost::control(const UsbSetup& s, std::vector<uint8_t> data_out, Done done) {
  auto t = std::make_unique<Transfer>();
  t->kind = Kind::Control;
  t->setup = s;
  t->sb = s.bytes();
  t->out = std::move(data_out);
  // wLength limits a control read. For a write it only decides that there is a data stage; the
  // bytes sent are those of data_out.
  t->in_len = s.wLength;
  t->done = std::move(done);
  submit(std::move(t), false);
}

void UsbHost::bulk_out(uint8_t ep, std::vector<uint8_t> data, Done done) {
  auto t = std::make_unique<Transfer>();
  t->kind = Kind::BulkOut;
  // The mask drops the direction bit, so 0x81 and 1 mean the same endpoint here, and keeps the
  // index inside the 16-entry toggle and packet size arrays.
  t->ep = ep & 0x0f;
  t->out = std::move(data);
  t->done = std::move(done);
  submit(std::move(t), false);
}

void UsbHost::bulk_in(uint8_t ep, size_t len, Done done) {
  auto t = std::make_unique<Transfer>();
  t->kind = Kind::BulkIn;
  t->ep = ep & 0x0f;
  t->in_len = len;
  t->done = std::move(done);
  submit(std::move(t), false);
}

// kick() only arms an event; no transaction and no callback runs inside the submitting call.
void UsbHost::submit(std::unique_ptr<Transfer> t, bool internal) {
  (internal ? internal_ : user_).push_back(std::move(t));
  kick();
}

void UsbHost::kick() {
  // An armed step_ev_ without an active transfer is a wake-up for a later start, so a second kick
  // must not overtake it.
  if (active_ || !port_enabled_ || step_ev_->armed()) return;
  Ps now = sched_.now();
  Ps start = std::max(quiet_until_, xact_end_);   // recovery time, the bus still busy
  if (now < start) {
    // When this fires, step() finds no active transfer and calls kick() again, which then picks
    // from the queues as they are at that time.
    step_ev_->arm(start);
    return;
  }
  std::deque<std::unique_ptr<Transfer>>* q = nullptr;
  // Enumeration's requests go first, and the caller's are held back entirely while enumerating_ is
  // set, even in moments when internal_ is empty.
  if (!internal_.empty()) q = &internal_;
  else if (!enumerating_ && !user_.empty()) q = &user_;
  if (!q) return;
  active_ = std::move(q->front());
  q->pop_front();
  Transfer& x = *active_;
  // The address is fixed for the whole transfer. SET_ADDRESS therefore runs its status stage at
  // the old address, since addr_ changes only in finish().
  x.addr = addr_;
  x.started = x.stage_start = now;
  x.res.started = now;
  x.errors = 0;
  x.off = 0;
  switch (x.kind) {
    case Kind::Control:
      x.stage = Transfer::Stage::Setup;
      x.maxp = ep0_max_;
      break;
    case Kind::BulkOut:
      x.stage = Transfer::Stage::Bulk;
      // Zero means no endpoint descriptor gave a size, as when the caller works without
      // enumeration; 64 is used then.
      x.maxp = out_max_[x.ep] ? out_max_[x.ep] : 64;
      // Bulk toggles carry on from the previous transfer on the same endpoint and direction;
      // finish() stores them back.
      x.toggle = out_toggle_[x.ep];
      break;
    case Kind::BulkIn:
      x.stage = Transfer::Stage::Bulk;
      x.maxp = in_max_[x.ep] ? in_max_[x.ep] : 64;
      x.toggle = in_toggle_[x.ep];
      break;
  }
  next_step_after(0);
}

void UsbHost::next_frame_step() { wait_frame_ = true; }

void UsbHost::next_step_after(Ps duration) {
  Ps t = sched_.now() + duration;
  // A transaction must end before the end-of-frame interval; the longest
  // one here (64 data bytes) takes under 650 bit times.
  if (t + bits(650) > frame_start_ + bits(kFrameBits - kEofBits)) {
    // The latest start is 12000 - 42 - 650 = 11308 bit times into the frame. Anything later waits
    // for sof().
    wait_frame_ = true;
    return;
  }
  step_ev_->arm(t);
}

bool UsbHost::stage_late(Ps limit) { return sched_.now() > active_->stage_start + limit; }

void UsbHost::finish(UsbStatus st) {
  // Taking the transfer out of active_ first lets the callback submit a new one. The transfer is
  // destroyed on return, so step(), which holds a reference to it, must return right after calling
  // this.
  std::unique_ptr<Transfer> t = std::move(active_);
  wait_frame_ = false;
  Ps now = sched_.now();
  t->res.status = st;
  t->res.finished = now;
  if (t->kind == Kind::Control && st == UsbStatus::Ok) {
    const UsbSetup& s = t->setup;
    // Recognised by the request itself, so a SET_ADDRESS from the caller is followed just like one
    // from enumeration. The effects come before the callback, which thus sees the new address.
    if (s.bmRequestType == 0x00 && s.bRequest == kUsbSetAddress) {
      addr_ = (uint8_t)(s.wValue & 0x7f);
      quiet_until_ = now + t_.set_address_recovery;
      config_ = 0;
      set_state(addr_ ? State::Addressed : State::Default);
      log_.note(now, "USB host: device at address " + std::to_string(addr_));
      emit(Event::Addressed);
    } else if (s.bmRequestType == 0x00 && s.bRequest == kUsbSetConfiguration) {
      config_ = (uint8_t)s.wValue;
      // Setting a configuration returns the function's endpoints to DATA0, so the host's toggles
      // must follow or the next bulk packet would look like a repeat.
      out_toggle_.fill(0);
      in_toggle_.fill(0);
      set_state(config_ ? State::Configured : State::Addressed);
      log_.note(now, "USB host: configuration " + std::to_string(config_));
      if (config_) emit(Event::Configured);
    } else if (s.bmRequestType == 0x02 && s.bRequest == kUsbClearFeature && s.wValue == 0) {
      // Clearing an endpoint's halt also resets its toggle, in one direction only: wIndex 0x81
      // clears the IN toggle of endpoint 1 and leaves its OUT toggle.
      uint8_t ep = s.wIndex & 0x0f;
      if (s.wIndex & 0x80) in_toggle_[ep] = 0;
      else out_toggle_[ep] = 0;
    }
  }
  // Stored whatever the status, because packets acknowledged before a stall or timeout have
  // already moved the function's toggle.
  if (t->kind == Kind::BulkOut) out_toggle_[t->ep] = t->toggle;
  if (t->kind == Kind::BulkIn) in_toggle_[t->ep] = t->toggle;
  if (t->done) t->done(t->res);
  // The last transaction may still occupy the bus at this point; kick() then delays the next
  // transfer to xact_end_.
  kick();
}

void UsbHost::step() {
  if (!active_) {
    kick();
    return;
  }
  if (!port_enabled_ || !fn_) return;
  using Stage = Transfer::Stage;
  Transfer& x = *active_;
  Ps now = sched_.now();
  // SETUP and OUT: the function has the packet (and answers it) once its
  // token, the gap and the data packet have crossed the wire, not when the
  // token starts; the record keeps the transaction's start.  `sent` is the
  // part of the transaction's time already passed.
  bool to_function = x.stage == Stage::Setup || x.stage == Stage::DataOut || x.stage == Stage::StatusOut ||
                     (x.stage == Stage::Bulk && x.kind == Kind::BulkOut);
  Ps start = now;
  if (to_function) {
    // Packets towards the function take two firings: the first only waits for them to cross the
    // wire, the second delivers them. 64 bytes wait 35 + 4 + 547 = 586 bits. n must match the
    // length delivered below.
    if (!x.on_wire) {
      size_t n = x.stage == Stage::Setup       ? 8
                 : x.stage == Stage::StatusOut ? 0
                                               : std::min<size_t>(x.maxp, x.out.size() - x.off);
      x.on_wire = true;
      x.wire_start = now;
      step_ev_->arm(now + bits(kToken + kGap + data_bits(n)));
      return;
    }
    x.on_wire = false;
    start = x.wire_start;
  }
  // Zero for IN. For an acknowledged SETUP 138 of its 161 bits have passed, so the next step comes
  // 23 bits later.
  const Ps sent = now - start;
  UsbRecord r = UsbRecord::at(start, UsbRecord::Setup);
  r.addr = x.addr;
  r.ep = x.ep;

  // A transaction that got no (valid) answer counts as an error; the third
  // in a row fails the transfer.
  auto error = [&](Ps dur) {
    // With three tries, the first two errors repeat the packet, as stage, toggle and offset are
    // unchanged; the third ends the transfer. A good answer clears the count, a NAK does not.
    if (++x.errors >= t_.transaction_tries) finish(UsbStatus::NoAnswer);
    else next_step_after(dur);
  };
  // NAK: try again in the next frame, unless the allowed time is over.
  auto nak = [&](Ps limit) {
    if (stage_late(limit)) finish(UsbStatus::TimedOut);
    else next_frame_step();
  };
  Ps data_limit = x.kind != Kind::Control ? t_.bulk_limit
                  : x.setup.wLength == 0  ? t_.no_data_limit
                                          : t_.data_packet_limit;

  switch (x.stage) {
    case Stage::Setup: {
      r.kind = UsbRecord::Setup;
      r.toggle = 0;
      r.data.assign(x.sb.begin(), x.sb.end());
      UsbHandshake hs = fn_->setup(x.addr, 0, x.sb.data());
      r.hs = hs;
      // The loss hook is asked only about an ACK, so a lost SETUP is one the function has already
      // accepted and will see again.
      r.lost = hs == UsbHandshake::Ack && lose_ && lose_(r);
      add_record(r);
      if (hs != UsbHandshake::Ack || r.lost) {
        // A function may not NAK or stall a SETUP: anything else is an error.
        error(bits(kToken + kGap + data_bits(8) + kTimeout) - sent);
        return;
      }
      x.errors = 0;
      // The stage after a SETUP starts with DATA1, whether it is data or status.
      x.toggle = 1;
      x.stage_start = start;
      bool in = x.setup.bmRequestType & 0x80;
      if (x.setup.wLength == 0) x.stage = Stage::StatusIn;
      else x.stage = in ? Stage::DataIn : Stage::DataOut;
      next_step_after(bits(kToken + kGap + data_bits(8) + kGap + kHandshake) - sent);
      return;
    }

    case Stage::DataIn:
    case Stage::StatusIn:
    case Stage::Bulk:
      if (x.stage != Stage::Bulk || x.kind == Kind::BulkIn) {
        r.kind = UsbRecord::In;
        // The host takes packets of up to the endpoint's packet size; new
        // data beyond the length asked for is babble.
        size_t want = 0, room = 0;
        // In the status stage both stay zero, so a packet with any data in it is an error.
        if (x.stage != Stage::StatusIn) {
          want = x.maxp;
          // With 64-byte packets and 100 bytes asked for, room is 36 after the first packet, while
          // want stays 64.
          room = std::min<size_t>(x.maxp, x.in_len - x.res.data.size());
        }
        int tog = -1;
        std::vector<uint8_t> d;
        UsbHandshake hs = fn_->in(x.addr, x.ep, want, tog, d);
        r.hs = hs;
        if (hs == UsbHandshake::Ack) {
          r.toggle = tog;
          r.data = d;
        }
        add_record(r);
        switch (hs) {
          case UsbHandshake::Ack: {
            Ps dur = bits(kToken + kGap + data_bits(d.size()) + kGap + kHandshake);
            if (d.size() > want) {   // babble: not acknowledged
              error(dur);
              return;
            }
            // Our ACK reaches the function when the handshake has crossed
            // the wire, before the next transaction can start.
            auto ack = [&] {
              ack_addr_ = x.addr;
              ack_ep_ = x.ep;
              ack_ev_->arm(now + dur);
            };
            // Checked before room on purpose. With 18 bytes asked for in packets of 8, room is 2
            // after two packets; a repeat of the second, 8 bytes long, must still be acknowledged
            // or the function would keep sending it.
            if (tog != x.toggle) {
              // A repeat of a packet already taken (our ACK was lost on its
              // side): acknowledged, not kept.
              x.errors = 0;
              ack();
              next_step_after(dur);
              return;
            }
            if (d.size() > room) {   // more than asked for
              error(dur);
              return;
            }
            ack();
            x.errors = 0;
            x.toggle ^= 1;
            if (x.stage == Stage::StatusIn) {
              finish(UsbStatus::Ok);
              return;
            }
            x.res.data.insert(x.res.data.end(), d.begin(), d.end());
            x.stage_start = now;
            // A short packet ends the data early, and so does reaching the length asked for: 64
            // bytes in one 64-byte packet end it without waiting for an empty packet.
            bool last = d.size() < x.maxp || x.res.data.size() >= x.in_len;
            if (last) {
              if (x.kind == Kind::BulkIn) {
                finish(UsbStatus::Ok);
                return;
              }
              x.stage = Stage::StatusOut;
              x.toggle = 1;
            }
            next_step_after(dur);
            return;
          }
          case UsbHandshake::Nak:
            // Without a data stage the status stage covers the whole request, so the limit for
            // such requests applies.
            nak(x.stage == Stage::StatusIn ? (x.setup.wLength ? t_.status_limit : t_.no_data_limit)
                                           : data_limit);
            return;
          case UsbHandshake::Stall:
            finish(UsbStatus::Stall);
            return;
          case UsbHandshake::None:
            error(bits(kToken + kTimeout));
            return;
        }
        return;
      }
      [[fallthrough]];

    case Stage::DataOut:
    case Stage::StatusOut: {
      r.kind = UsbRecord::Out;
      size_t n = 0;
      // 100 bytes go as 64 and 36. An empty bulk transfer still sends one empty packet, and a full
      // last packet is not followed by an empty one.
      if (x.stage != Stage::StatusOut) n = std::min<size_t>(x.maxp, x.out.size() - x.off);
      const uint8_t* p = x.out.data() + x.off;
      r.toggle = x.toggle;
      r.data.assign(p, p + n);
      UsbHandshake hs = fn_->out(x.addr, x.ep, x.toggle, p, n);
      r.hs = hs;
      r.lost = hs == UsbHandshake::Ack && lose_ && lose_(r);
      add_record(r);
      Ps dur = bits(kToken + kGap + data_bits(n) + kGap + kHandshake) - sent;
      // Done after recording, so the record shows the ACK with its lost mark while the host acts
      // as if nothing came: offset and toggle stay, and the function gets the same packet with the
      // same toggle again.
      if (r.lost) hs = UsbHandshake::None;
      switch (hs) {
        case UsbHandshake::Ack:
          x.errors = 0;
          x.toggle ^= 1;
          x.stage_start = start;
          if (x.stage == Stage::StatusOut) {
            finish(UsbStatus::Ok);
            return;
          }
          x.off += n;
          x.res.sent = x.off;
          if (x.off >= x.out.size()) {
            if (x.kind == Kind::BulkOut) {
              finish(UsbStatus::Ok);
              return;
            }
            x.stage = Stage::StatusIn;
            // The status stage uses DATA1 whatever toggle the data stage ended on.
            x.toggle = 1;
          }
          next_step_after(dur);
          return;
        case UsbHandshake::Nak:
          nak(x.stage == Stage::StatusOut ? t_.status_limit : data_limit);
          return;
        case UsbHandshake::Stall:
          finish(UsbStatus::Stall);
          return;
        case UsbHandshake::None:
          error(bits(kToken + kGap + data_bits(n) + kTimeout) - sent);
          return;
      }
      return;
    }
  }
}

// ---- enumeration --------------------------------------------------------
//
// As a PC does it: the first 64 bytes of the device descriptor at address
// 0 (to learn bMaxPacketSize0), a second port reset, SET_ADDRESS, the
// device descriptor, the configuration descriptor's first 9 bytes and then
// its total length, SET_CONFIGURATION with the first configuration.  A
// failed request is tried again up to request_tries times; then the port
// is reset and enumeration starts over, up to enumeration_tries times.

namespace {
// enum_done() moves on by adding one, so the order of these values is the order of enumeration.
enum EnumStep { kDev64, kReset2, kSetAddr, kDev18, kCfg9, kCfgAll, kSetCfg, kDone };
}

void UsbHost::enum_start() {
  enumerating_ = true;
  // Counted here and not in start_reset(), so the second reset within one enumeration is not an
  // extra attempt.
  enum_attempt_++;
  enum_tries_ = 0;
  // The real packet size is unknown yet, so 64 is assumed. A function with 8-byte packets answers
  // with 8 bytes, which counts as a short packet and ends the data stage, yet already includes
  // byte 7, the size looked for.
  ep0_max_ = 64;
  out_max_.fill(0);
  in_max_.fill(0);
  enum_request(kDev64);
}

void UsbHost::enum_request(int step) {
  enum_step_ = step;
  UsbSetup s;
  switch (step) {
    case kDev64: s = UsbSetup::get_descriptor(kUsbDescDevice, 0, 64); break;
    case kReset2:
      if (!second_reset_) {
        enum_request(kSetAddr);
        return;
      }
      second_reset_pending_ = true;
      // Reached from the callback of the first request. enumerating_ stays set, so the caller's
      // transfers keep waiting through the reset.
      start_reset();   // recovered() continues with kSetAddr
      return;
    case kSetAddr:
      s.bRequest = kUsbSetAddress;
      s.wValue = assign_addr_;
      break;
    case kDev18: s = UsbSetup::get_descriptor(kUsbDescDevice, 0, 18); break;
    case kCfg9: s = UsbSetup::get_descriptor(kUsbDescConfig, 0, 9); break;
    case kCfgAll: {
      // Bytes 2 and 3 are wTotalLength, low byte first: 20 00 asks for 32 bytes. They come from
      // the 9-byte request before.
      uint16_t total = cfg_desc_.size() >= 4 ? (uint16_t)(cfg_desc_[2] | cfg_desc_[3] << 8) : 9;
      s = UsbSetup::get_descriptor(kUsbDescConfig, 0, total);
      break;
    }
    case kSetCfg:
      s.bRequest = kUsbSetConfiguration;
      s.wValue = cfg_desc_.size() > 5 ? cfg_desc_[5] : 1;
      break;
    default:
      return;
  }
  auto t = std::make_unique<Transfer>();
  t->kind = Kind::Control;
  t->setup = s;
  t->sb = s.bytes();
  t->in_len = s.wLength;
  t->done = [this, step](const UsbResult& r) { enum_done(step, r); };
  submit(std::move(t), true);
}

void UsbHost::enum_done(int step, const UsbResult& r) {
  if (r.status == UsbStatus::Aborted) return;   // reset or detach: handled there
  const std::vector<uint8_t>& d = r.data;
  const char* bad = nullptr;
  if (!r.ok()) {
    bad = usb_status_name(r.status);
  } else {
    switch (step) {
      case kDev64:
        // The answer may be shorter than the 18-byte descriptor, so only the first 8 bytes are
        // required. The learned size takes effect with the next control transfer that kick()
        // starts.
        if (d.size() < 8 || d[1] != kUsbDescDevice) bad = "no device descriptor";
        else if (d[7] != 8 && d[7] != 16 && d[7] != 32 && d[7] != 64) bad = "bad bMaxPacketSize0";
        else ep0_max_ = d[7];
        break;
      case kDev18:
        if (d.size() != 18 || d[0] != 18 || d[1] != kUsbDescDevice) bad = "bad device descriptor";
        else dev_desc_ = d;
        break;
      case kCfg9:
        if (d.size() != 9 || d[1] != kUsbDescConfig || (d[2] | d[3] << 8) < 9) bad = "bad configuration descriptor";
        else cfg_desc_ = d;
        break;
      case kCfgAll:
        // cfg_desc_ still holds the 9-byte head here, so the full answer is measured against the
        // length announced there before replacing it.
        if (d.size() != (size_t)(cfg_desc_[2] | cfg_desc_[3] << 8)) {
          bad = "configuration descriptor shorter than wTotalLength";
        } else {
          cfg_desc_ = d;
          // Endpoint descriptors give the bulk packet sizes.
          for (size_t i = 0; i + 1 < d.size() && d[i] >= 2; i += d[i]) {
            // Type 5 is an endpoint descriptor. 07 05 81 02 40 00 00 sets in_max_[1] to 64. One
            // cut off by the end of the data is skipped.
            if (d[i + 1] == 5 && d[i] >= 7 && i + 7 <= d.size()) {
              uint8_t a = d[i + 2];
              uint16_t mp = (uint16_t)(d[i + 4] | d[i + 5] << 8);
              (a & 0x80 ? in_max_ : out_max_)[a & 0x0f] = mp;
            }
          }
        }
        break;
      default:
        break;
    }
  }
  if (bad) {
    char m[160];
    snprintf(m, sizeof m, "USB host: enumeration step %d (%s): %s", step,
             step == kDev64 ? "GET_DESCRIPTOR device 64" : step == kSetAddr ? "SET_ADDRESS"
             : step == kDev18 ? "GET_DESCRIPTOR device" : step == kCfg9 ? "GET_DESCRIPTOR configuration 9"
             : step == kCfgAll ? "GET_DESCRIPTOR configuration" : "SET_CONFIGURATION", bad);
    log_.note(sched_.now(), m);
    // With the default of 3, a failed request is sent twice more. A success resets the count, so
    // each request has its own tries.
    if (++enum_tries_ < t_.request_tries) {
      enum_request(step);
      return;
    }
    // Counts enumerations begun: with the default of 3, failures in the first and second lead to
    // another reset and the third gives up.
    if (enum_attempt_ < t_.enumeration_tries) {
      // Start over from a port reset.
      enumerating_ = false;
      second_reset_pending_ = false;
      start_reset();
      return;
    }
    enum_failed(bad);
    return;
  }
  enum_tries_ = 0;
  if (step == kSetCfg) {
    // finish() emitted Configured before this callback, while enumerating_ was still set.
    // Transfers a listener queued then are released by this kick.
    enumerating_ = false;
    enum_step_ = kDone;
    kick();
    return;
  }
  enum_request(step + 1);
}

void UsbHost::enum_failed(const char* why) {
  enumerating_ = false;
  set_state(State::Failed);
  log_.warn(sched_.now(), std::string("USB host: enumeration failed: ") + why);
  emit(Event::EnumerationFailed);
  // The port stays enabled, so the caller's waiting transfers run now, even though enumeration
  // failed.
  kick();
}

void UsbHost::state(Archive& a) {
  if (a.saving() && busy())
    throw StateError("no snapshot while the virtual USB host has a transfer running or queued; "
                     "take it between transfers");
  // Enumeration has pauses with nothing queued, such as the recovery after the second reset, which
  // busy() does not notice.
  if (a.saving() && enumerating_)
    throw StateError("no snapshot while the virtual USB host enumerates the device; take it once it is configured");
  // The same calls save and load, so their order is the snapshot's layout. The plugged function,
  // the listeners and the loss hook are not part of it.
  a.io(t_.attach_debounce);
  a.io(t_.reset);
  a.io(t_.reset_recovery);
  a.io(t_.set_address_recovery);
  a.io(t_.no_data_limit);
  a.io(t_.data_packet_limit);
  a.io(t_.status_limit);
  a.io(t_.bulk_limit);
  a.io(t_.transaction_tries);
  a.io(t_.request_tries);
  a.io(t_.enumeration_tries);
  a.io_enum(state_, 7);
  a.io(auto_enum_);
  a.io(second_reset_);
  a.io(assign_addr_);
  a.io(addr_);
  a.io(config_);
  a.io(ep0_max_);
  a.io(out_toggle_);
  a.io(in_toggle_);
  a.io(out_max_);
  a.io(in_max_);
  a.io(dev_desc_, 4096);
  a.io(cfg_desc_, 65536);
  a.io(port_enabled_);
  a.io(frame_);
  a.io(frame_start_);
  a.io(sofs_);
  a.io(quiet_until_);
  a.io(xact_end_);
  a.io(enum_attempt_);
  a.io(enum_step_);
  a.io(enum_tries_);
  a.io(enumerating_);
  a.expect(!enumerating_, "saved while the USB host enumerated");
  a.io(second_reset_pending_);
  a.io(wait_frame_);
  a.io(*debounce_ev_);
  a.io(*reset_ev_);
  a.io(*recover_ev_);
  a.io(*sof_ev_);
  a.io(*step_ev_);
  // An ACK can still be on its way after its transfer has finished and busy() is false, so the
  // event and its target are saved.
  a.io(ack_addr_);
  a.io(ack_ep_);
  a.io(*ack_ev_);
  if (a.loading()) {
    // Transfers of the loading host are dropped without calling back, and its bus record is
    // emptied, as it describes the run before the load.
    internal_.clear();
    user_.clear();
    active_.reset();
    clear_record();
  }
}

}  // namespace vb
