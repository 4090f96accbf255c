// Shared pieces of the Trialix tests: the image booted to its menu prompt,
// the exact console text of the menu, and a few tiny ARM routines the tests
// place in unused SDRAM to observe the firmware.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/fw/image_fixture.h"
#include "sim/harness/harness.h"
#include "sim/harness/regs.h"

namespace trialix {

// Unused SDRAM (inside the heap area, which nothing in the image uses yet)
// for buffers, probe routines and result words of the tests.
constexpr uint32_t kScratch = 0x0c400000;
constexpr uint32_t kHeapEnd = 0x0c7ff000;
constexpr uint32_t kNone = 0xeeeeeeee;  // a probe word nothing has written

inline const char* const kPrompt = fwtest::kTrialix.ready;

// Everything the console shows from the first banner to the prompt.
inline std::string menu_text() {
  return "\r\n\r\n\r\n             VELT S3C44B0 Test Program V1.0 (2006-1-20 )\r\n\r\n"
         "\r\nS3C44B0X Test Program Ver 1.00 rSYSCFG=0xe MCLK=66000000\r\n\r\n"
         " 1:Cache            2:keyboard         3:UART 0           4:UART 0 FIFO     \r\n"
         " 5:UART 1           6:UART 1 FIFO      7:SLOW Mode        8:HOLD Mode       \r\n"
         " 9:Zdma0           10:Zdma1           11:WDTimer         12:RTC(display)    \r\n"
         "13:RTC(Test)       14:RTC Tick        15:IIC(AT24C01)    16:Change PLL      \r\n"
         "17:Test PWM (BEEP) 18:Test LED        \r\n"
         "\r\nSelect the function to test?";
}

inline std::string image() { return vb::fw_image(fwtest::kTrialix.elf); }

using fwtest::get_string;
using fwtest::put_string;
using fwtest::values;

// A routine called like a C function: stores `marker` (0-255) in the word
// at `cell` and returns.
inline void put_marker_function(vb::Harness& h, uint32_t at, uint32_t cell, uint32_t marker) {
  const uint32_t code[] = {
      0xe59f1008,           // ldr  r1, [pc, #8]     (cell)
      0xe3a00000 | marker,  // mov  r0, #marker
      0xe5810000,           // str  r0, [r1]
      0xe1a0f00e,           // mov  pc, lr
      cell,
  };
  for (unsigned i = 0; i < 5; i++) h.write32(at + 4 * i, code[i]);
}

// An IRQ routine for a handler slot: stores `marker` in the word at `cell`,
// masks every source, clears everything in service and returns from the
// interrupt.  15 words.
inline void put_marker_irq_routine(vb::Harness& h, uint32_t at, uint32_t cell, uint32_t marker) {
  const uint32_t code[] = {
      0xe92d0003,           // stmfd sp!, {r0, r1}
      0xe59f0024,           // ldr   r0, [pc, #0x24]  (cell)
      0xe3a01000 | marker,  // mov   r1, #marker
      0xe5801000,           // str   r1, [r0]
      0xe59f001c,           // ldr   r0, [pc, #0x1c]  (rINTMSK)
      0xe3e0133e,           // mvn   r1, #0xf8000000  (0x07ffffff)
      0xe5801000,           // str   r1, [r0]
      0xe59f0014,           // ldr   r0, [pc, #0x14]  (rI_ISPC)
      0xe3e0133f,           // mvn   r1, #0xfc000000  (0x03ffffff)
      0xe5801000,           // str   r1, [r0]
      0xe8bd0003,           // ldmfd sp!, {r0, r1}
      0xe25ef004,           // subs  pc, lr, #4
      cell,
      rINTMSK,
      rI_ISPC,
  };
  for (unsigned i = 0; i < 15; i++) h.write32(at + 4 * i, code[i]);
}

// The image booted to its menu prompt, with the boot's console text and
// register writes kept for the tests that look at them.
class Booted : public fwtest::BootedImage {
 protected:
  Booted() : BootedImage(fwtest::kTrialix) {}
  // Each test from a snapshot of the booted console (booted once).
  explicit Booted(bool from_snapshot) : BootedImage(fwtest::kTrialix, from_snapshot) {}

  // Run until `text` appears; `shown` gets everything the console showed
  // from here on, up to and including the text.
  ::testing::AssertionResult run_to(const std::string& text, double max_ms = 5000) {
    h.take_console();
    size_t from = h.console().size();
    auto r = h.run_until(text, max_ms);
    shown = h.console().substr(from);
    h.take_console();
    return r;
  }

  // Type a line at the prompt and run until the menu's prompt is back.
  ::testing::AssertionResult select(const std::string& line, double max_ms = 5000) {
    h.type(line + "\r");
    return run_to(kPrompt, max_ms);
  }

  std::string shown;  // console text of the last run_to / select
};

}  // namespace trialix
