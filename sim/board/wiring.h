// How a board wires its devices to the chip's pins, as data: which pin
// drives which LED, which key pulls which pin, which pins the buzzer hangs
// on and which timer output each carries.  A board variant is one row of
// the table in wiring.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/devices/buzzer.h"
#include "sim/devices/cs4334.h"
#include "sim/devices/leds.h"
#include "sim/devices/nand.h"

namespace vb {
class ElfImage;
}

namespace vb {

struct BoardWiring {
  std::string name;
  std::string about;                    // one line for --help
  std::vector<PinRef> leds;             // LED1, LED2, ...
  std::vector<PinRef> keys;             // key 0, 1, ...
  std::vector<Buzzer::Channel> buzzer;  // channel 0, 1, ...
  std::vector<Cs4334::Pin> dac;         // the DAC's IIS pins and the function each must be in
  std::optional<NandFlash::Pins> nand;  // NAND flash on bank 7: chip enable and ready/busy pins

  static const std::vector<BoardWiring>& all();
  // The row with this name, or null.
  static const BoardWiring* find(const std::string& name);
  static const BoardWiring& standard() { return all().front(); }

  // The board an image is built for, as its ELF note "board" names it
  // (a section .note.board of type 1 whose text is a row's name); "" when
  // the image names none.
  static std::string named_by(const ElfImage& img);
};

}  // namespace vb
