// The chip header's names for host tests: with this header rPDATC,
// rI_ISPR, rUBRDIV0 ... are the registers' addresses, pISR_IRQ ... the RAM
// handler slots' addresses, BIT_xxx the interrupt bits, _ISR_STARTADDRESS
// and the cache modes as in the firmware, all from the same
// chip/s3c44b0x.h the images are built with (plain integer constants).
// Read a register with Harness::peek_reg, write one with
// Harness::write_reg, find its writes with Harness::writes_to.
#pragma once

#define CHIP_ADDRESSES_ONLY
#include "chip/s3c44b0x.h"
#undef CHIP_ADDRESSES_ONLY
