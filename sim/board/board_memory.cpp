#include "sim/board/board_memory.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace vb {

BoardMemory::BoardMemory(size_t size, uint8_t fill) : n_(size) {
  // An anonymous private mapping: the kernel hands out zeroed pages on
  // first touch.
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  p_ = static_cast<uint8_t*>(p);
  if (fill) memset(p_, fill, size);
}

BoardMemory::~BoardMemory() { munmap(p_, n_); }

}  // namespace vb
