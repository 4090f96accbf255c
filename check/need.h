// A test that needs a program or a built part that is not there: skipped
// with the reason, or, in a build configured with VB_REQUIRE_ALL (./test.sh,
// after tools/deps.sh has installed everything), failed with it.
#ifndef CHECK_NEED_H
#define CHECK_NEED_H

#include <gtest/gtest.h>

#ifndef VB_REQUIRE_ALL
#define VB_REQUIRE_ALL 0
#endif
#ifndef VB_HAVE_DISPLAY
#define VB_HAVE_DISPLAY 0
#endif

// VB_MISSING(why): leaves the test, skipped or failed; `why` may stream,
// e.g. VB_MISSING(tool << " is not installed").
#define VB_MISSING(why)                                   \
  do {                                                    \
    if (VB_REQUIRE_ALL) {                                 \
      GTEST_FAIL() << "required under VB_REQUIRE_ALL: " << why; \
    } else {                                              \
      GTEST_SKIP() << why;                                \
    }                                                     \
  } while (0)

#endif
