// The run log's traces, chosen by category (vboard --trace): each is one
// line of the run log in its one format,
//
//   [SECONDS s] CATEGORY: TEXT
//
// with the board time to the microsecond (the lines stand in the order the
// events happened).  Warnings are "[SECONDS s] warning: TEXT"; accesses no
// model handles are always logged that way.
//
//   writes           every register write the CPU makes, any block
//   writes:BLOCK     those to one block (intc, uart0, timers, PDIUSBD12, ...)
//   irq              interrupts taken (IRQ with its source, FIQ)
//   exceptions       undefined instruction, SWI, reset
//   leds             each change of the LEDs
//   buzzer           each tone started or stopped
//   usb              the virtual host's USB transactions and bus events
//   all              all of them
// (vboard --check-alignment adds "alignment:" lines of its own: see
// Board::describe_unaligned.)
#pragma once

#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/host/usbhost.h"

namespace vb {

struct TraceSpec {
  bool writes = false, irq = false, exceptions = false, leds = false, buzzer = false, usb = false;
  std::vector<std::string> blocks;   // writes to these blocks only (lower case)
  bool any() const { return writes || !blocks.empty() || irq || exceptions || leds || buzzer || usb; }
  // A comma-separated list of categories; false with what is wrong.
  static bool parse(const std::string& list, TraceSpec& out, std::string& why);
};

class RunTrace {
 public:
  // Attaches to board b's observation points (and the virtual USB host's,
  // when given); an LED listener already there is kept and called first.
  // Throws
  // std::invalid_argument naming the blocks there are, for an unknown one.
  //
  // With switchable, every category is attached and `wanted` only says
  // which write lines from the start: set() turns them on and off while
  // the board runs (the monitor's "trace CAT on|off").
  RunTrace(Board& b, UsbHost* usb, const TraceSpec& wanted, bool switchable = false);
  RunTrace(const RunTrace&) = delete;
  RunTrace& operator=(const RunTrace&) = delete;

  // One category ("irq", "writes:uart0", "all", ...) on or off; false with
  // the reason for an unknown one, or one not attached.
  bool set(const std::string& category, bool on, std::string& why);
  const TraceSpec& enabled() const { return on_; }

 private:
  void line(const std::string& category, const std::string& text);
  Device* block_named(const std::string& name, std::string& names) const;
  Board& b_;
  TraceSpec on_;        // what writes lines now
  TraceSpec hooked_;    // what is attached
  std::vector<Device*> blocks_;
};

}  // namespace vb
