// The chip header with its register names as plain addresses, for tests
// that drive registers through the harness.
#pragma once
#define CHIP_ADDRESSES_ONLY
#include "chip/s3c44b0x.h"
#undef CHIP_ADDRESSES_ONLY
