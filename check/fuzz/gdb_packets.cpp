// The gdb stub's packet handler: the input is a run of packets (split at
// newlines), each answered with the CPU stopped, then the board runs on
// for a little board time.  The reply always fits a packet, the CPSR
// always names a processor mode, and the board never stops the process.
#include <string>

#include "check/fuzz/fuzz.h"
#include "sim/host/gdb_stub.h"

namespace {
struct Stub {
  fuzz::Booted b{"check/progs/debug.elf", 1};
  vb::GdbStub stub{b.h.bench(), b.h.board(), 0};
};
Stub& stub() {
  static Stub s;
  return s;
}
bool names_a_mode(uint32_t m) {
  m &= 0x1f;
  return m == 0x10 || m == 0x11 || m == 0x12 || m == 0x13 || m == 0x17 || m == 0x1b || m == 0x1f;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stub& s = stub();
  fuzz::Input input(s.b);
  std::string in((const char*)data, size);
  size_t at = 0;
  while (at <= in.size()) {
    size_t nl = in.find('\n', at);
    std::string p = in.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    // A monitor reset is the board's own business; a kill is not a packet.
    std::string reply = s.stub.handle(p);
    FUZZ_CHECK(reply.size() <= 2 * vb::GdbStub::kMaxPacket + 64, "a reply of %zu bytes", reply.size());
    FUZZ_CHECK(names_a_mode(s.b.h.board().cpu.cpsr()), "CPSR 0x%08x after \"%s\"", s.b.h.board().cpu.cpsr(),
               p.substr(0, 80).c_str());
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  s.b.h.board().cpu.clear_debug_points();
  s.b.h.board().run_for(20 * vb::kPsPerUs);
  return 0;
}
