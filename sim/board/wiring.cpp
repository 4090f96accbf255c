#include "sim/board/wiring.h"

#include "sim/core/elf.h"

namespace vb {

namespace {
// The CS4334 on the IIS pins of port F and the codec clock on PE8.
std::vector<Cs4334::Pin> dac_on_port_f() {
  return {
      {{Port::F, 5}, PinFn::Func3, "IISLRCK"},
      {{Port::F, 6}, PinFn::Func3, "IISDO"},
      {{Port::F, 8}, PinFn::Func3, "IISCLK"},
      {{Port::E, 8}, PinFn::Func1, "CODECLK"},
  };
}
}  // namespace

const std::vector<BoardWiring>& BoardWiring::all() {
  static const std::vector<BoardWiring> table = {
      {"default",
       "three LEDs on PC1-PC3, keys on PG4-PG7 (EINT4-7), buzzer on PE5 (TOUT2)",
       {{Port::C, 1}, {Port::C, 2}, {Port::C, 3}},
       {{Port::G, 4}, {Port::G, 5}, {Port::G, 6}, {Port::G, 7}},
       {{Port::E, 5, 2}},
       dac_on_port_f(),
       std::nullopt},
      // The audio and download monitor's board: LED1 moved to PE5, so the
      // buzzer goes to PE6 and timer 3.
      {"sound",
       "four LEDs: LED1 on PE5, LED2-LED4 on PC1-PC3; keys on PG4-PG7; buzzer on PE6 (TOUT3);\n"
       "                       NAND flash on bank 7 (chip enable PC9, ready/busy PC8)",
       {{Port::E, 5}, {Port::C, 1}, {Port::C, 2}, {Port::C, 3}},
       {{Port::G, 4}, {Port::G, 5}, {Port::G, 6}, {Port::G, 7}},
       {{Port::E, 6, 3}},
       dac_on_port_f(),
       NandFlash::Pins{{Port::C, 9}, {Port::C, 8}}},
  };
  return table;
}

std::string BoardWiring::named_by(const ElfImage& img) {
  for (const ElfNote& n : img.notes)
    if (n.name == "board" && n.type == 1) {
      std::string v(n.desc.begin(), n.desc.end());
      return v.substr(0, v.find('\0'));
    }
  return "";
}

const BoardWiring* BoardWiring::find(const std::string& name) {
  for (auto& w : all())
    if (w.name == name) return &w;
  return nullptr;
}

}  // namespace vb
