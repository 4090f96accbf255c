/*
 * Runs an IIC master one bus action at a time: a register write begins a byte or a STOP, a single
 * event ends it, and phase_ says what may follow. After each byte byte_done() enters Held with the
 * pending flag set, and the bus moves on only when write_con() sees that flag cleared and calls
 * resume(). A START or STOP asked for while the bus is occupied is remembered in restart_, stop_
 * or start_after_stop_, so rIICSTAT must be written before the flag is cleared. The end of an
 * action is kept in due_ as an MCLK cycle, from which schedule() works out the event time.
 */
#include "sim/soc/iic.h"

#include "sim/core/state.h"

#include "sim/soc/clkpow.h"
#include "sim/soc/ports.h"

namespace vb {

namespace {
enum { IICCON = 0x00, IICSTAT = 0x04, IICADD = 0x08, IICDS = 0x0c };
namespace con { constexpr Field prescaler{0, 4}, pending{4, 1}, irq_enable{5, 1}, clk512{6, 1}, ack_enable{7, 1}; }
namespace stat { constexpr Field last_bit{0, 1}, output_enable{4, 1}, busy{5, 1}, mode{6, 2}; }
// Values of the rIICSTAT mode field in bits 7-6. A write of 0xf0 gives mode 3 (MASTER_TX) with the
// busy bit, which asks for a START, and the output enable both set.
enum { SLAVE_RX = 0, SLAVE_TX = 1, MASTER_RX = 2, MASTER_TX = 3 };
constexpr uint64_t kByteClocks = 9;   // 8 data bits and the acknowledge
}  // namespace

Iic::Iic(Scheduler& s, RunLog& log, ClockPower& clkpow, Ports& ports)
    : RegisterBlock("iic", s, log), clkpow_(clkpow), ports_(ports), ev_(s, "iic bus", [this] { on_event(); }) {
  define({
      // name       offset   width access      reset
      Reg("rIICCON", IICCON, 32, Access::RW, 0x00)
          .fields({{"prescaler", con::prescaler}, {"pending", con::pending}, {"irq_enable", con::irq_enable}, {"clk512", con::clk512}, {"ack_enable", con::ack_enable}})
          .pure()
          .reads([this] { return (get(IICCON) & ~con::pending.mask()) | con::pending.of(pending_); })
          .writes([this](uint32_t v) { write_con(v); }),
      Reg("rIICSTAT", IICSTAT, 32, Access::RW, 0x00)
          .fields({{"last_bit", stat::last_bit}, {"output_enable", stat::output_enable}, {"busy", stat::busy}, {"mode", stat::mode}})
          .pure()
          .reads([this] { return (get(IICSTAT) & (stat::mode.mask() | stat::output_enable.mask())) | stat::busy.of(busy_) | status_; })
          .writes([this](uint32_t v) { write_stat(v); }),
      Reg("rIICADD", IICADD, 32, Access::RW, 0x00).writes([this](uint32_t v) { val(IICADD) = v & 0xff; }),
      Reg("rIICDS", IICDS, 32, Access::RW, 0x00).writes([this](uint32_t v) {
        // Tests the stored rIICSTAT, so bit 4 must be set by an earlier write before the address
        // or a data byte can be loaded.
        if (!stat::output_enable(get(IICSTAT))) {
          warn_once("ds", "write to rIICDS with the serial output off (rIICSTAT bit 4 clear): ignored");
          return;
        }
        val(IICDS) = v & 0xff;
      }),
  });
  gate_ = clkpow_.gate_on(ClockPower::kIic);
  clkpow_.on_gate_change([this] {
    bool g = clkpow_.gate_on(ClockPower::kIic);
    // The listener is not told which gate changed. Without this test a change elsewhere would
    // reach the branch below with the clock still on and set due_ afresh from an old held_,
    // stretching the byte in progress.
    if (g == gate_) return;
    gate_ = g;
    uint64_t c = clock().cycles;
    if (!g) {
      // The controller stops where it is; what is left of the bus action
      // goes on when its clock returns.
      if (ev_.armed()) {
        // With due_ at cycle 1000 and the gate closing at 700, 300 cycles are held; if it opens at
        // 5000 the action ends at 5300.
        held_ = due_ > c ? due_ - c : 0;
        ev_.cancel();
        warn_once("gated", "IIC clock gated off (rCLKCON bit 13) during a transfer: the bus holds until it is on again");
      }
    } else if (phase_ == Phase::Shifting || phase_ == Phase::Stopping) {
      due_ = c + held_;
      schedule();
    }
  });
  clock().on_change([this](uint64_t, uint64_t) { schedule(); });
}

void Iic::reset() {
  RegisterBlock::reset();
  // The devices are not told: whatever a device was in the middle of, the
  // next START begins afresh.
  ev_.cancel();
  phase_ = Phase::Idle;
  busy_ = pending_ = address_byte_ = receiving_ = restart_ = stop_ = start_after_stop_ = false;
  status_ = 0;
  held_ = 0;
  gate_ = clkpow_.gate_on(ClockPower::kIic);
}

uint64_t Iic::scl_cycles() const {
  uint32_t c = get(IICCON);
  // With prescaler 4 and clk512 clear a period is 16 * 5 = 80 MCLK cycles, so a data byte takes
  // 720.
  return (con::clk512(c) ? 512ull : 16ull) * (con::prescaler(c) + 1);
}

bool Iic::pins_ok() {
  bool ok = ports_.function(Port::F, 0) == PinFn::Func1 && ports_.function(Port::F, 1) == PinFn::Func1;
  if (!ok)
    warn_once("pins", "PF0/PF1 are not in their IICSCL/IICSDA function (rPCONF fields 10): "
                      "nothing on the bus hears the controller");
  return ok;
}

void Iic::arm(uint64_t cycles) {
  due_ = clock().cycles + cycles;
  // Keeps the full length in case the gate is already off: schedule() then arms nothing, and the
  // gate listener starts the action from held_ when the clock returns.
  held_ = cycles;
  schedule();
}

void Iic::schedule() {
  ev_.cancel();
  // In Idle and Held nothing is timed: the next step is a register write by the CPU.
  if (!gate_ || (phase_ != Phase::Shifting && phase_ != Phase::Stopping)) return;
  uint64_t c = clock().cycles;
  // Converts the cycles still to go at the present clock, which is why a clock change only has to
  // call this again.
  ev_.arm(due_ <= c ? now() : now() + clock().cycles_to_ps(due_ - c));
}

void Iic::on_event() {
  // Early after a clock hold (the PLL lock): not due yet.
  if (clock().cycles < due_) {
    schedule();
    return;
  }
  if (phase_ == Phase::Shifting) byte_done();
  else if (phase_ == Phase::Stopping) stop_done();
}

void Iic::write_stat(uint32_t v) {
  // Only the mode and the output enable are stored; the read handler adds the busy and status bits
  // from busy_ and status_.
  val(IICSTAT) = v & (stat::mode.mask() | stat::output_enable.mask());
  uint32_t m = stat::mode(v);
  bool start = stat::busy(v);
  if (m == MASTER_RX || m == MASTER_TX) {
    if (start) {
      switch (phase_) {
        case Phase::Idle: begin_start(); break;
        case Phase::Held: restart_ = true; stop_ = false; break;   // a repeated START on resume
        case Phase::Stopping: start_after_stop_ = true; break;
        case Phase::Shifting:
          warn_once("startbusy", "START written to rIICSTAT while a byte is on the bus: ignored");
          break;
      }
    } else if (phase_ == Phase::Held || phase_ == Phase::Shifting) {
      stop_ = true;     // the STOP goes out when the pending flag is cleared
      // The later request wins. As each branch clears the other's flag, resume() never finds both
      // set.
      restart_ = false;
    }
  } else {
    if (phase_ != Phase::Idle)
      warn_once("slavebusy", "rIICSTAT set to a slave mode while the controller holds the bus as master");
    if (m == SLAVE_TX && stat::output_enable(v))
      warn_once("slavetx", "slave transmit mode selected; no other master on this board addresses the board");
  }
}

void Iic::write_con(uint32_t v) {
  // The stored copy never holds the pending bit; pending_ is the flag itself. Storing comes before
  // resume(), so a new prescaler in the same write already times the next byte.
  val(IICCON) = v & ~con::pending.mask();
  // Writing 0 to the pending flag clears it and lets the bus go on;
  // writing 1 does nothing.
  if (!con::pending(v) && pending_) resume();
}

void Iic::begin_start() {
  busy_ = true;
  status_ = 0;
  // The devices see the START at once, but the address byte reaches them only in byte_done(), when
  // its time on the bus is over.
  if (pins_ok()) bus.start();
  address_byte_ = true;
  receiving_ = false;
  phase_ = Phase::Shifting;
  // One period for the START and nine for the address byte: 800 cycles at 80 cycles a period.
  arm((1 + kByteClocks) * scl_cycles());
}

void Iic::resume() {
  pending_ = false;
  if (stop_) {
    stop_ = false;
    phase_ = Phase::Stopping;
    arm(scl_cycles());
    return;
  }
  if (restart_) {
    restart_ = false;
    begin_start();
    return;
  }
  uint32_t m = mode();
  if (m != MASTER_RX && m != MASTER_TX) {
    warn_once("resume", "pending flag cleared in a slave mode; the held bus stays as it is");
    phase_ = Phase::Held;
    return;
  }
  address_byte_ = false;
  receiving_ = m == MASTER_RX;
  phase_ = Phase::Shifting;
  arm(kByteClocks * scl_cycles());
}

void Iic::byte_done() {
  uint32_t c = get(IICCON);
  bool pins = pins_ok();
  if (address_byte_) {
    uint8_t byte = (uint8_t)get(IICDS);
    // Bit 0 is replaced, not just added: 0xa0 goes out as 0xa1 in master receive, and 0xa1 as 0xa0
    // in master transmit.
    if (address_rw_ == AddressRw::FromMode) byte = (uint8_t)((byte & 0xfe) | (mode() == MASTER_RX ? 1 : 0));
    // With the pins set otherwise, send() is not called at all and the byte counts as
    // unacknowledged. A last_bit of 1 means no acknowledge.
    bool ack = pins && bus.send(byte);
    val(IICDS) = byte;          // the address byte just sent
    status_ = ack ? 0 : 1;
  } else if (!receiving_) {
    bool ack = pins && bus.send((uint8_t)get(IICDS));
    status_ = ack ? 0 : 1;
  } else {
    bool ack = con::ack_enable(c);
    uint8_t byte = pins ? bus.receive(ack) : 0xff;
    val(IICDS) = byte;
    status_ = ack ? 0 : 1;      // the acknowledge bit on the bus, the master's own
  }
  phase_ = Phase::Held;
  // Phase and flag are set before the interrupt is pulsed, so whatever reacts to it already finds
  // the byte finished and the bus held.
  pending_ = true;
  if (con::irq_enable(c)) irq.pulse();
}

void Iic::stop_done() {
  if (pins_ok()) bus.stop();
  busy_ = false;
  phase_ = Phase::Idle;
  status_ = 0;
  // A START written during the STOP begins here, once the devices have been told of the STOP and
  // the bus is idle.
  if (start_after_stop_) {
    start_after_stop_ = false;
    begin_start();
  }
}

void Iic::state(Archive& a) {
  RegisterBlock::state(a);
  // The limits 2 and 4 are the numbers of enumerators in AddressRw and Phase and must grow with
  // them.
  a.io_enum(address_rw_, 2);
  a.io_enum(phase_, 4);
  a.io(busy_);
  a.io(pending_);
  a.io(address_byte_);
  a.io(receiving_);
  a.io(restart_);
  a.io(stop_);
  a.io(start_after_stop_);
  a.io(status_);
  a.io(due_);
  a.io(held_);
  a.io(gate_);
  a.io(ev_);
  bus.state(a);
}

}  // namespace vb
