#include "sim/board/wiring.h"

namespace vb {

const std::vector<BoardWiring>& BoardWiring::all() {
  static const std::vector<BoardWiring> table = {
      {"default",
       "three LEDs on PC1-PC3, keys on PG4-PG7 (EINT4-7), buzzer on PE5 (TOUT2)",
       {{Port::C, 1}, {Port::C, 2}, {Port::C, 3}},
       {{Port::G, 4}, {Port::G, 5}, {Port::G, 6}, {Port::G, 7}},
       {{Port::E, 5, 2}}},
      // The audio and download monitor's board: LED1 moved to PE5, so the
      // buzzer goes to PE6 and timer 3.
      {"sound",
       "four LEDs: LED1 on PE5, LED2-LED4 on PC1-PC3; keys on PG4-PG7; buzzer on PE6 (TOUT3)",
       {{Port::E, 5}, {Port::C, 1}, {Port::C, 2}, {Port::C, 3}},
       {{Port::G, 4}, {Port::G, 5}, {Port::G, 6}, {Port::G, 7}},
       {{Port::E, 6, 3}}},
  };
  return table;
}

const BoardWiring* BoardWiring::find(const std::string& name) {
  for (auto& w : all())
    if (w.name == name) return &w;
  return nullptr;
}

}  // namespace vb
