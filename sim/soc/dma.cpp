#include "sim/soc/dma.h"

namespace vb {

DmaBlock::DmaBlock(const char* prefix, Scheduler& s, RunLog& log)
    : RegisterBlock(std::string(prefix) == "Z" ? "zdma" : "bdma", s, log) {
  std::vector<Reg> t;
  for (int ch = 0; ch < 2; ch++) {
    std::string p = std::string("r") + prefix + "D", n = std::to_string(ch);
    uint32_t b = 0x20u * ch;
    auto started = [this, ch, b](uint32_t) {
      // A channel starts on the start command (DCON CMD 01) or when its
      // count is written with the enable bit (DICNT[20]).
      bool cmd = (get(b + 0x00) & 3) == 1, en = get(b + 0x0c) & (1u << 20);
      if (cmd || en)
        warn_once("xfer" + std::to_string(ch),
                  "channel " + std::to_string(ch) + " started; DMA transfers are not modelled, nothing is moved");
    };
    t.push_back(Reg(p + "CON" + n, b + 0x00, 32, Access::RW, 0x0).writes([this, b, started](uint32_t v) { val(b + 0x00) = v & 0xcf; started(v); val(b + 0x00) &= ~3u; }));
    t.push_back(Reg(p + "ISRC" + n, b + 0x04, 32, Access::RW, 0x0));
    t.push_back(Reg(p + "IDES" + n, b + 0x08, 32, Access::RW, 0x0));
    t.push_back(Reg(p + "ICNT" + n, b + 0x0c, 32, Access::RW, 0x0).writes([this, b, started](uint32_t v) { val(b + 0x0c) = v; started(v); }));
    // Current source, destination and count: with no transfer running they
    // hold the initial values.
    t.push_back(Reg(p + "CSRC" + n, b + 0x10, 32, Access::RO, 0x0).pure().reads([this, b] { return get(b + 0x04) & 0x0fffffff; }));
    t.push_back(Reg(p + "CDES" + n, b + 0x14, 32, Access::RO, 0x0).pure().reads([this, b] { return get(b + 0x08) & 0x0fffffff; }));
    t.push_back(Reg(p + "CCNT" + n, b + 0x18, 32, Access::RO, 0x0).pure().reads([this, b] { return get(b + 0x0c) & 0xfffff; }));
  }
  define(std::move(t));
}

}  // namespace vb
