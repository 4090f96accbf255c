// The --script parser: any text is read whole into steps or refused with
// a ScriptError naming the line; the steps it gives hold what the syntax
// allows (keys in range, LED patterns of the board's LEDs, finite
// non-negative times).
#include <cmath>

#include "check/fuzz/fuzz.h"
#include "sim/host/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  try {
    vb::Script s = vb::Script::parse(text, "fuzz.vbs", 4, 3);
    for (const auto& st : s.steps()) {
      FUZZ_CHECK(std::isfinite(st.seconds) && st.seconds >= 0, "line %d: %g s", st.line, st.seconds);
      if (st.op == vb::Script::Step::Press || st.op == vb::Script::Step::Release)
        FUZZ_CHECK(st.key >= 0 && st.key < 4, "line %d: key %d", st.line, st.key);
      if (st.op == vb::Script::Step::ExpectLeds)
        FUZZ_CHECK(st.text.size() == 3, "line %d: LED pattern \"%s\"", st.line, st.text.c_str());
    }
  } catch (const vb::ScriptError&) {
  }
  return 0;
}
