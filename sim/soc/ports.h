// I/O ports A-G and the external interrupts (0x01d20000): pin functions,
// output latches, pull-ups, pin levels that board devices drive and watch,
// EINT0-7 trigger modes and EXTINTPND for EINT4-7.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "sim/core/regblock.h"
#include "sim/core/signals.h"

namespace vb {

class ClockPower;

enum class Port { A, B, C, D, E, F, G };

enum class PinFn { Input, Output, Func1, Func2, Func3, Reserved };

class Ports : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01d20000;

  Ports(Scheduler& s, RunLog& log, ClockPower& clkpow);

  // Request lines: EINT0-3 (PG0-3) each, EINT4-7 (PG4-7) through rEXTINTPND.
  std::array<IrqLine, 4> eint;
  IrqLine eint4567;

  static int pin_count(Port p);
  PinFn function(Port p, int pin) const;
  // Level on the pin as the outside world sees it.
  bool level(Port p, int pin) const;
  // An outside device drives the pin (0/1) or lets go of it (-1).
  void drive(Port p, int pin, int level);
  // Called whenever a pin's level or function changes.
  // fn(level, driven_by_chip); driven_by_chip: a GPIO output.
  void watch(Port p, int pin, std::function<void(bool, bool)> fn);
  // Called once after a change of a port's pins has been told to every
  // watcher (a device that watches several pins reports one new state).
  void after_change(Port p, std::function<void()> fn) { after_.push_back({p, std::move(fn)}); }

  uint32_t extintpnd() const { return extpnd_; }
  void reset() override;
  void state(Archive& a) override;

 private:
  struct PortState {
    uint32_t con_off, dat_off, pup_off;  // pup_off 0: none
    uint32_t ext = 0, ext_driven = 0;    // outside drive levels / mask
  };
  void changed(Port p);                  // re-evaluate watchers and EINTs
  void eval_eint();
  bool chip_drives(Port p, int pin) const;
  int pin_state(Port p, int pin) const;
  uint32_t dat_read(Port p) const;

  ClockPower& clkpow_;
  std::array<PortState, 7> st_;
  struct Watch { Port p; int pin; std::function<void(bool, bool)> fn; int last = -1; };
  std::vector<Watch> watches_;
  struct After { Port p; std::function<void()> fn; };
  std::vector<After> after_;
  uint32_t extpnd_ = 0;
  uint16_t eint_last_ = 0xffff;  // last levels of PG0-7 seen by the EINT logic; 0xffff: none yet
};

}  // namespace vb
