// Defaults for routines of the RTC tests that this build links by name:
// until the tests that define them are in the list of test entries, the
// menu gets these (weak) ones, and the real ones replace them at link time
// as soon as they are.
#include "probano.h"

extern "C" {

// The clock line is not printed.
__attribute__((weak)) void DisplayRtc(void) {}

}  // extern "C"
