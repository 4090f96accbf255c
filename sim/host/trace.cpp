/*
 * Turns a comma-separated category list into flags and block names, then installs callbacks on the
 * board and the USB host that write one log line per event. Two flag sets steer this: hooked_
 * records what was attached at construction, and on_ is looked at inside each callback when it
 * fires. Switching a category at run time therefore changes only on_ or the block list and
 * installs nothing. The interrupt and LED callbacks wrap the ones already there and still call
 * them while their category is off.
 */
#include "sim/host/trace.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vb {

namespace {
// The cast matters: tolower is undefined for negative values other than EOF, and a plain char
// above 0x7f can be negative.
std::string lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// The low five bits of the CPSR hold the mode. The default text fits the callers' wording, which
// puts "in" before it and "mode" after it.
const char* mode_name(uint32_t cpsr) {
  switch (cpsr & 0x1f) {
    case 0x10: return "User";
    case 0x11: return "FIQ";
    case 0x12: return "IRQ";
    case 0x13: return "SVC";
    case 0x17: return "Abort";
    case 0x1b: return "Undef";
    case 0x1f: return "System";
    default: return "an invalid";
  }
}
}  // namespace

// Parses into a local copy, so out keeps its old value when an item is refused.
bool TraceSpec::parse(const std::string& list, TraceSpec& out, std::string& why) {
  TraceSpec t;
  size_t pos = 0;
  if (list.empty()) {
    why = "no categories";
    return false;
  }
  // The bound includes the size so that a trailing comma yields one more, empty item, which is
  // refused: in "irq," the second item starts at 4, equal to the size. The last item sets pos to
  // size + 1, which ends the loop.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string c = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
    // A block item needs more than the seven characters of "writes:", so the prefix without a name
    // falls through to the error. Block names are lowered here because block_named compares them
    // with lowered device names.
    if (c == "writes") t.writes = true;
    else if (c.rfind("writes:", 0) == 0 && c.size() > 7) t.blocks.push_back(lower(c.substr(7)));
    else if (c == "irq") t.irq = true;
    else if (c == "exceptions") t.exceptions = true;
    else if (c == "leds") t.leds = true;
    else if (c == "buzzer") t.buzzer = true;
    else if (c == "usb") t.usb = true;
    else if (c == "all") t.writes = t.irq = t.exceptions = t.leds = t.buzzer = t.usb = true;
    else {
      why = "no trace category \"" + c +
            "\" (there are writes, writes:BLOCK, irq, exceptions, leds, buzzer, usb, all)";
      return false;
    }
  }
  out = t;
  return true;
}

void RunTrace::line(const std::string& category, const std::string& text) { b_.log.note(b_.now(), category + ": " + text); }

// Expects name in lower case already. The walk goes on after a match so that names lists every
// attached block for the error text; if two blocks share a name, the later one is returned.
Device* RunTrace::block_named(const std::string& name, std::string& names) const {
  Device* found = nullptr;
  names.clear();
  for (auto& a : b_.bus.attached()) {
    if (lower(a.d->name()) == name) found = a.d;
    names += (names.empty() ? "" : ", ") + a.d->name();
  }
  return found;
}

RunTrace::RunTrace(Board& b, UsbHost* usb, const TraceSpec& wanted, bool switchable) : b_(b), on_(wanted) {
  // Names are resolved before the first callback is installed, so a throw here leaves the board's
  // callbacks as they were.
  for (const std::string& name : wanted.blocks) {
    std::string names;
    Device* found = block_named(name, names);
    if (!found) throw std::invalid_argument("no block named \"" + name + "\" to trace (there are: " + names + ")");
    blocks_.push_back(found);
  }
  TraceSpec hook = wanted;
  if (switchable) hook.writes = hook.irq = hook.exceptions = hook.leds = hook.buzzer = hook.usb = true;
  hooked_ = hook;
  if (hook.writes || !blocks_.empty()) {
    b.bus.on_write = [this](uint32_t addr, unsigned size, uint32_t v) {
      // Runs on every bus write, so it leaves before the device lookup when nothing is wanted.
      if (!on_.writes && blocks_.empty()) return;
      uint32_t off;
      Device* d = b_.bus.device_at(addr, &off);
      if (!on_.writes && std::find(blocks_.begin(), blocks_.end(), d) == blocks_.end()) return;
      char t[96];
      // Two hex digits per byte: a write of size 2 with value 0x1f prints as "0x001f (16-bit".
      snprintf(t, sizeof t, " <- 0x%0*x (%u-bit, pc 0x%08x)", (int)size * 2, v, size * 8, b_.cpu.current_pc());
      line("write", (d ? d->name() + " " : "") + b_.bus.describe(addr) + t);
    };
  }
  if (hook.irq) {
    // The earlier handler supplies the vector, so it must be called exactly once on either path.
    // Without one, 0x18 is used, the ARM vector for IRQ.
    auto irq = b.cpu.on_irq_ack;
    b.cpu.on_irq_ack = [this, irq] {
      if (!on_.irq) return irq ? irq() : 0x18u;
      // Read before the handler runs, so that the source shows as the bit newly set by it: before
      // 0x01 and now 0x05 leave 0x04, which is source 2.
      uint32_t before = b_.chip.intc.in_service(), pc = b_.cpu.reg(15), ps = b_.cpu.cpsr();
      uint32_t vec = irq ? irq() : 0x18;
      uint32_t now = b_.chip.intc.in_service(), bit = now & ~before;
      std::string src = "no source in service";
      for (int i = 0; i < kIrqSources; i++)
        if (bit & (1u << i)) src = irq_name((Irq)i);
      char t[128];
      snprintf(t, sizeof t, "%s taken (vector 0x%02x), at pc 0x%08x in %s mode", src.c_str(), vec, pc, mode_name(ps));
      line("irq", t);
      return vec;
    };
    auto fiq = b.cpu.on_fiq_ack;
    b.cpu.on_fiq_ack = [this, fiq] {
      if (!on_.irq) {
        if (fiq) fiq();
        return;
      }
      char t[96];
      snprintf(t, sizeof t, "FIQ taken, at pc 0x%08x in %s mode", b_.cpu.reg(15), mode_name(b_.cpu.cpsr()));
      line("irq", t);
      if (fiq) fiq();
    };
  }
  if (hook.exceptions) {
    b.cpu.on_exception = [this](Cpu::Exception e, uint32_t ret) {
      if (!on_.exceptions) return;
      char t[128];
      const char* mode = mode_name(b_.cpu.cpsr());
      bool thumb = b_.cpu.cpsr() & Cpu::kT;
      switch (e) {
        case Cpu::Exception::Undef:
          // ret is taken as the address after the instruction, so one instruction length comes
          // off: 0x8004 in ARM state and 0x8002 in Thumb state both give 0x8000.
          snprintf(t, sizeof t, "undefined instruction at 0x%08x in %s mode", ret - (thumb ? 2 : 4), mode);
          break;
        case Cpu::Exception::Swi:
          snprintf(t, sizeof t, "SWI at 0x%08x in %s mode", ret - (thumb ? 2 : 4), mode);
          break;
        case Cpu::Exception::Reset:
          snprintf(t, sizeof t, "reset");
          break;
        case Cpu::Exception::PrefetchAbort:
        case Cpu::Exception::DataAbort:
          snprintf(t, sizeof t, "abort, return address 0x%08x, in %s mode", ret, mode);
          break;
        default:
          return;   // IRQ and FIQ: see irq
      }
      line("exception", t);
    };
  }
  if (hook.leds) {
    auto prev = b.leds.on_change;
    b.leds.on_change = [this, prev](unsigned s) {
      if (prev) prev(s);
      if (!on_.leds) return;
      std::string t;
      // Bit 0 is LED1: with two LEDs, s = 2 gives "LED1:off LED2:on".
      for (int n = 1; n <= b_.leds.count(); n++) t += (n > 1 ? " LED" : "LED") + std::to_string(n) + ((s >> (n - 1)) & 1 ? ":on" : ":off");
      line("leds", t);
    };
  }
  if (hook.buzzer) {
    b.buzzer.on_tone = [this](int ch, bool on, double hz, double duty) {
      if (!on_.buzzer) return;
      char t[96];
      if (on) snprintf(t, sizeof t, "channel %d: tone %.1f Hz, duty %.0f%%", ch, hz, duty * 100);
      else snprintf(t, sizeof t, "channel %d: tone ends", ch);
      line("buzzer", t);
    };
  }
  if (hook.usb && usb) {
    usb->on_record([this](const UsbRecord& r) {
      if (!on_.usb) return;
      // The record names its own start time; the line's is when it ended.
      std::string s = r.str(), t = fmt_time(r.time) + " ";
      // The start time is cut off only if the text really begins with it; otherwise the record is
      // logged whole.
      line("usb", s.rfind(t, 0) == 0 ? s.substr(t.size()) : s);
    });
    usb->on_event([this](UsbHost::Event e) {
      if (!on_.usb) return;
      const char* what = "";
      switch (e) {
        case UsbHost::Event::Attached: what = "device attached"; break;
        case UsbHost::Event::Detached: what = "device detached"; break;
        case UsbHost::Event::Reset: what = "bus reset"; break;
        case UsbHost::Event::Addressed: what = "device addressed"; break;
        case UsbHost::Event::Configured: what = "device configured"; break;
        case UsbHost::Event::EnumerationFailed: what = "enumeration failed"; break;
      }
      line("usb", what);
    });
  }
}

bool RunTrace::set(const std::string& category, bool on, std::string& why) {
  TraceSpec t;
  if (!TraceSpec::parse(category, t, why)) return false;
  // A category without its hook is refused before anything changes. A block name can do without
  // hooked_.writes if blocks_ has entries, since the constructor then installed the write callback
  // for them.
  if ((t.writes && !hooked_.writes) || (!t.blocks.empty() && !hooked_.writes && blocks_.empty()) ||
      (t.irq && !hooked_.irq) || (t.exceptions && !hooked_.exceptions) || (t.leds && !hooked_.leds) ||
      (t.buzzer && !hooked_.buzzer) || (t.usb && !hooked_.usb)) {
    why = "trace " + category + " was not attached when the run began (vboard --trace " + category + ")";
    return false;
  }
  for (const std::string& name : t.blocks) {
    std::string names;
    Device* d = block_named(name, names);
    if (!d) {
      why = "no block named \"" + name + "\" to trace (there are: " + names + ")";
      return false;
    }
    // Looked up first so that switching on a listed block adds no second entry, and erase is not
    // given end().
    auto it = std::find(blocks_.begin(), blocks_.end(), d);
    if (on && it == blocks_.end()) blocks_.push_back(d);
    if (!on && it != blocks_.end()) blocks_.erase(it);
  }
  // Flags the request does not name keep their setting.
  if (t.writes) on_.writes = on;
  if (t.irq) on_.irq = on;
  if (t.exceptions) on_.exceptions = on;
  if (t.leds) on_.leds = on;
  if (t.buzzer) on_.buzzer = on;
  if (t.usb) on_.usb = on;
  return true;
}

}  // namespace vb
