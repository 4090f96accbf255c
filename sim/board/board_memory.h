// Host memory behind one of the board's memories (boot flash, SDRAM, the
// harness's scratch area).  Reserved whole at once but given pages by the
// host only where the board touches them: an image that uses a few
// kilobytes of an 8 MB SDRAM costs a few pages, not the zero-filling of
// all of it at start-up.  Untouched bytes read as `fill` (SDRAM and the
// scratch area 0, erased flash 0xff: those pages are written at once).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vb {

class BoardMemory {
 public:
  BoardMemory(size_t size, uint8_t fill);
  ~BoardMemory();
  BoardMemory(const BoardMemory&) = delete;
  BoardMemory& operator=(const BoardMemory&) = delete;

  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }
  uint8_t& operator[](size_t i) { return p_[i]; }
  uint8_t operator[](size_t i) const { return p_[i]; }

 private:
  uint8_t* p_;
  size_t n_;
};

}  // namespace vb
