// How a board wires its devices to the chip's pins, as data: which pin
// drives which LED, which key pulls which pin, which pins the buzzer hangs
// on and which timer output each carries.  A board variant is one row of
// the table in wiring.cpp.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/buzzer.h"
#include "sim/devices/leds.h"

namespace vb {

struct BoardWiring {
  std::string name;
  std::string about;                    // one line for --help
  std::vector<PinRef> leds;             // LED1, LED2, ...
  std::vector<PinRef> keys;             // key 0, 1, ...
  std::vector<Buzzer::Channel> buzzer;  // channel 0, 1, ...

  static const std::vector<BoardWiring>& all();
  // The row with this name, or null.
  static const BoardWiring* find(const std::string& name);
  static const BoardWiring& standard() { return all().front(); }
};

}  // namespace vb
