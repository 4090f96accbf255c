// The board's boot path and the harness basics, on the demo program.
#include "sim/harness/harness.h"

using namespace vb;

TEST(Boot, DemoPrintsAndBlinks) {
  Harness h;
  h.start(fw_image("check/progs/hello.elf"));
  ASSERT_TRUE(h.run_until("Hello from the virtual board\r\n", 50));
  h.run_ms(1000);
  auto log = h.led_log();
  ASSERT_GE(log.size(), 4u);
  // LED 1 toggles every 0.2 s: 3.2M passes of a 4-cycle loop at 64 MHz.
  EXPECT_NEAR(log[1].ms - log[0].ms, 200.0, 0.1);
  EXPECT_TRUE(h.unhandled().empty());
}
