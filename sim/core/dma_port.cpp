/*
 * Carries out one DMA access by asking the board's memory first and then the device mapped at the
 * address, so false means neither took it.
 */
#include "sim/core/dma_port.h"

#include <cstring>

#include "sim/core/bus.h"
#include "sim/core/cpu.h"

namespace vb {

bool SystemBus::read(uint32_t addr, unsigned size, uint32_t& v) {
  if (uint8_t* p = memory ? memory(addr, size, false) : nullptr) {
    // Sizes 1 and 2 fill only the low bytes on a little-endian host, so the others must already be
    // zero.
    v = 0;
    memcpy(&v, p, size);
    return true;
  }
  uint32_t off;
  Device* d = bus_.device_at(addr, &off);
  return d && d->read(off, size, v);
}

bool SystemBus::write(uint32_t addr, unsigned size, uint32_t v, bool invalidate) {
  if (uint8_t* p = memory ? memory(addr, size, true) : nullptr) {
    memcpy(p, &v, size);
    // Code the CPU has translated from there must be read again.
    if (invalidate) cpu_.invalidate_code(addr, addr + size);
    return true;
  }
  uint32_t off;
  Device* d = bus_.device_at(addr, &off);
  return d && d->write(off, size, v);
}

}  // namespace vb
