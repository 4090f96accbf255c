// ZDMA (0x01e80000) and BDMA (0x01f80000) register blocks, two channels
// each.  The registers are kept as the manual gives them; transfers are not
// modelled yet: starting one is reported.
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
