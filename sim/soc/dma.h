// DMA register blocks of two channels each, kept as the manual gives them
// without transfers (starting one is reported): the chip uses it for BDMA
// (0x01f80000).  ZDMA has its own model, sim/soc/zdma.h.
#pragma once

#include "sim/core/regblock.h"

namespace vb {

class DmaBlock : public RegisterBlock {
 public:
  static constexpr uint32_t kZdmaBase = 0x01e80000, kBdmaBase = 0x01f80000;
  // prefix: "Z" or "B" (rZDCON0 ... / rBDCON0 ...)
  DmaBlock(const char* prefix, Scheduler& s, RunLog& log);
};

}  // namespace vb
