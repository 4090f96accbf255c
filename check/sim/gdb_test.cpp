// The gdb remote stub: the protocol through a small client in the test
// (the stub serves on its own thread; the board is only touched once the
// session has ended), and one batch run of Debian's gdb-multiarch against
// vboard --gdb.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "check/need.h"
#include "sim/harness/harness.h"
#include "sim/host/gdb_stub.h"

namespace vb {
namespace {

constexpr uint32_t rPDATC = 0x01d20014, rPCONC = 0x01d20010, rINTMSK = 0x01e0000c;

// A gdb client speaking the remote protocol (acks on).
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);   // as gdb does
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200 && connect(fd_, (sockaddr*)&a, sizeof a) < 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Client() { close(fd_); }
  void raw(const std::string& s) { ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
  static std::string frame(const std::string& p) {
    unsigned sum = 0;
    for (unsigned char c : p) sum += c;
    char t[4];
    snprintf(t, sizeof t, "#%02x", sum & 0xff);
    return "$" + p + t;
  }
  // One packet out, its reply back (the stub's ack first).
  std::string cmd(const std::string& p) {
    raw(frame(p));
    return reply();
  }
  std::string reply(int timeout_ms = 20000) {
    for (;;) {
      size_t d = buf_.find('$');
      size_t h = buf_.find('#', d == std::string::npos ? 0 : d);
      if (d != std::string::npos && h != std::string::npos && h + 2 < buf_.size()) {
        std::string body = buf_.substr(d + 1, h - d - 1);
        acks_ += buf_.substr(0, d);
        buf_.erase(0, h + 3);
        raw("+");
        if (body.size() && body[0] == 'O' && body != "OK") {   // console output from the stub
          console_ += unhex(body.substr(1));
          continue;
        }
        return body;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return "<timeout>";
      char b[4096];
      ssize_t n = recv(fd_, b, sizeof b, 0);
      if (n <= 0) return "<closed>";
      buf_.append(b, (size_t)n);
    }
  }
  static std::string unhex(const std::string& h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return s;
  }
  static uint32_t word(const std::string& hex8) {   // little-endian register or memory word
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | (uint32_t)std::stoul(hex8.substr(2 * i, 2), nullptr, 16);
    return v;
  }
  static std::string hexword(uint32_t v) {
    char b[9];
    snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
    return b;
  }
  std::string acks_, console_;

 private:
  int fd_;
  std::string buf_;
};

std::string hex(uint32_t v) {
  char b[12];
  snprintf(b, sizeof b, "%x", v);
  return b;
}

// The debug test program booted, a stub on a free port serving it until
// board time `limit` on its own thread.
struct GdbSession : ::testing::Test {
  Harness h;
  std::unique_ptr<GdbStub> stub;
  std::thread server;
  RunResult result = RunResult::Stopped;
  void start(double limit_ms) {
    h.start(fw_image("check/progs/debug.elf"));
    stub = std::make_unique<GdbStub>(h.bench(), h.board(), 0);
    server = std::thread([this, limit_ms] { result = stub->run((Ps)(limit_ms * kPsPerMs), true); });
  }
  void finish() {
    if (server.joinable()) server.join();
  }
  void TearDown() override { finish(); }
  int reg_index(const std::string& name) {
    std::string x = GdbStub::target_xml();
    size_t at = x.find("name=\"" + name + "\"");
    EXPECT_NE(at, std::string::npos) << name;
    size_t r = x.find("regnum=\"", at);
    return std::stoi(x.substr(r + 8));
  }
};

// The same program without a debugger, up to the same board time.
struct Reference {
  uint64_t insns, cycles;
  uint32_t count, ticks, bumps, pc, cpsr;
};
Reference reference_run(double ms) {
  Harness r;
  r.start(fw_image("check/progs/debug.elf"));
  r.run_ms(ms);
  return {r.board().cpu.instructions(), r.cycles(), r.read32(r.symbol("count")), r.read32(r.symbol("ticks")),
          r.read32(r.symbol("bumps")), r.reg(15), r.cpsr()};
}

TEST_F(GdbSession, TargetDescriptionAndRegistersOfEveryMode) {
  start(5);
  Client c(stub->port());
  EXPECT_NE(c.cmd("qSupported:multiprocess+;swbreak+;xmlRegisters=arm").find("qXfer:features:read+"),
            std::string::npos);
  EXPECT_EQ(c.acks_.find('+'), 0u) << "the stub acks each packet";
  std::string xml;
  for (;;) {
    std::string r = c.cmd("qXfer:features:read:target.xml:" + hex((uint32_t)xml.size()) + ",200");
    ASSERT_FALSE(r.empty());
    xml += r.substr(1);
    if (r[0] == 'l') break;
    ASSERT_EQ(r[0], 'm');
  }
  EXPECT_EQ(xml, GdbStub::target_xml());
  EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
  EXPECT_EQ(c.cmd("?"), "S05");
  // Held before the first instruction: the loader's entry state.
  std::string g = c.cmd("g");
  ASSERT_EQ(g.size(), 44u * 8) << g;
  EXPECT_EQ(Client::word(g.substr(15 * 8, 8)), 0x0c000000u);
  EXPECT_EQ(Client::word(g.substr(16 * 8, 8)) & 0xff, 0xd3u);
  EXPECT_EQ(h.now_ms(), 0.0);

  // Run the reset code up to Main: each mode's stack is set.
  uint32_t main = h.symbol("Main");
  EXPECT_EQ(c.cmd("Z0," + hex(main) + ",4"), "OK");
  EXPECT_EQ(c.cmd("c"), "S05");
  EXPECT_EQ(c.cmd("z0," + hex(main) + ",4"), "OK");
  EXPECT_EQ(Client::word(c.cmd("p" + hex(15))), main);
  const struct { const char* reg; uint32_t want; } banked[] = {
      {"r13_irq", 0x0c7ff800}, {"r13_fiq", 0x0c7ff400}, {"r8_fiq", 0xf1f0f1f0}, {"r13_svc", 0x0c7ff000},
      {"sp", 0x0c7ff000},
  };
  for (auto& b : banked) {
    EXPECT_EQ(Client::word(c.cmd("p" + hex(reg_index(b.reg)))), b.want) << b.reg;
  }
  EXPECT_EQ(Client::word(c.cmd("p" + hex(reg_index("cpsr")))) & 0xff, 0x53u);
  // Writing a banked register leaves the current mode's alone.
  EXPECT_EQ(c.cmd("P" + hex(reg_index("r13_und")) + "=" + Client::hexword(0x0c7fe000)), "OK");
  EXPECT_EQ(c.cmd("P" + hex(reg_index("spsr_irq")) + "=" + Client::hexword(0x60000010)), "OK");
  EXPECT_EQ(Client::word(c.cmd("p" + hex(reg_index("r13_und")))), 0x0c7fe000u);
  EXPECT_EQ(Client::word(c.cmd("p" + hex(reg_index("spsr_irq")))), 0x60000010u);
  EXPECT_EQ(Client::word(c.cmd("p" + hex(reg_index("sp")))), 0x0c7ff000u);
  EXPECT_EQ(c.cmd("p" + hex(99)), "E01");
  c.raw(Client::frame("k"));
  finish();
  EXPECT_TRUE(stub->killed());
  EXPECT_EQ(h.board().cpu.banked_reg(Mode::Undef, 13), 0x0c7fe000u);
  EXPECT_EQ(h.board().cpu.banked_spsr(Mode::Irq), 0x60000010u);
  EXPECT_EQ(h.cpsr() & 0x1f, 0x13u);
}

// Breakpoints, steps, a watchpoint and Ctrl-C leave the run exactly where
// a run without the debugger is at the same board time: no cycle is
// charged twice or lost, and time stood still while the CPU was stopped.
TEST_F(GdbSession, StopsAndStepsLeaveBoardTimeAsWithoutDebugger) {
  const double kLimit = 3.0;
  Reference ref = reference_run(kLimit);
  ASSERT_GT(ref.ticks, 40u);   // the timer interrupt ran all along
  start(kLimit);
  Client c(stub->port());
  uint32_t bump = h.symbol("bump"), count = h.symbol("count"), irq = 0x18;
  // A breakpoint hit again and again: inside the loop and at the IRQ vector.
  EXPECT_EQ(c.cmd("Z0," + hex(bump) + ",4"), "OK");
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(c.cmd("c"), "S05");
    EXPECT_EQ(Client::word(c.cmd("p" + hex(15))), bump);
  }
  EXPECT_EQ(Client::word(c.cmd("m" + hex(count) + ",4")), 5u);
  // Steps: one instruction each, from the breakpoint on.
  uint32_t pc = bump;
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(c.cmd("s"), "S05");
    uint32_t now = Client::word(c.cmd("p" + hex(15)));
    EXPECT_TRUE(now == pc + 4 || now == irq) << std::hex << now << " after " << pc;
    pc = now;
  }
  EXPECT_EQ(c.cmd("z0," + hex(bump) + ",4"), "OK");
  EXPECT_EQ(c.cmd("Z1," + hex(irq) + ",4"), "OK");   // a hardware breakpoint: the next interrupt
  EXPECT_EQ(c.cmd("c"), "S05");
  EXPECT_EQ(Client::word(c.cmd("p" + hex(15))), irq);
  EXPECT_EQ(c.cmd("z1," + hex(irq) + ",4"), "OK");
  // A write watchpoint on the counter: stops after the store.
  uint32_t before = Client::word(c.cmd("m" + hex(count) + ",4"));
  EXPECT_EQ(c.cmd("Z2," + hex(count) + ",4"), "OK");
  EXPECT_EQ(c.cmd("c"), "T05watch:" + std::string(8 - hex(count).size(), '0') + hex(count) + ";");
  EXPECT_EQ(Client::word(c.cmd("m" + hex(count) + ",4")), before + 1);
  EXPECT_EQ(c.cmd("z2," + hex(count) + ",4"), "OK");
  // A read watchpoint on bumps (read in bump, not in the loop).
  uint32_t bumps = h.symbol("bumps");
  EXPECT_EQ(c.cmd("Z3," + hex(bumps) + ",4"), "OK");
  EXPECT_EQ(c.cmd("c").substr(0, 10), "T05rwatch:");
  uint32_t at = Client::word(c.cmd("p" + hex(15)));
  EXPECT_EQ(at, bump + 8) << "stopped after the load";
  EXPECT_EQ(c.cmd("z3," + hex(bumps) + ",4"), "OK");
  // Stopped, board time stands still however long gdb takes.
  c.cmd("qRcmd," + [] {
    std::string s;
    for (char ch : std::string("time")) s += hex((unsigned char)ch);
    return s;
  }());
  std::string t1 = c.console_;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  c.console_.clear();
  c.cmd("qRcmd,74696d65");
  EXPECT_EQ(c.console_, t1);
  EXPECT_NE(t1.find("board time 0."), std::string::npos) << t1;
  // Ctrl-C while it runs freely.
  c.raw(Client::frame("c"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.raw("\x03");
  std::string r = c.reply();
  EXPECT_TRUE(r == "S02" || r == "W00") << r;   // W00: it reached the end first
  if (r == "S02") EXPECT_EQ(c.cmd("c"), "W00");   // then on to the end of the run
  finish();
  EXPECT_EQ(result, RunResult::TimeUp);
  EXPECT_EQ(h.board().cpu.instructions(), ref.insns);
  EXPECT_EQ(h.cycles(), ref.cycles);
  EXPECT_EQ(h.read32(count), ref.count);
  EXPECT_EQ(h.read32(h.symbol("ticks")), ref.ticks);
  EXPECT_EQ(h.read32(bumps), ref.bumps);
  EXPECT_EQ(h.reg(15), ref.pc);
  EXPECT_EQ(h.cpsr(), ref.cpsr);
}

// Memory: RAM as it is, registers through their models (a read peeks, a
// write is a write), nothing where no memory or model answers; bad packets.
TEST_F(GdbSession, MemoryRegistersAndBadPackets) {
  start(5);
  Client c(stub->port());
  uint32_t main = h.symbol("Main");
  uint32_t code = h.read32(main);   // (the stub holds the CPU before its first instruction)
  c.cmd("Z0," + hex(main) + ",4");
  EXPECT_EQ(c.cmd("c"), "S05");
  EXPECT_EQ(Client::word(c.cmd("m" + hex(main) + ",4")), code);
  EXPECT_EQ(Client::word(c.cmd("m" + hex(rINTMSK) + ",4")), 0x07ffffffu & ~((1u << 26) | (1u << 13)));
  std::string two = c.cmd("m" + hex(rINTMSK) + ",8");
  EXPECT_EQ(two.size(), 16u) << two;
  // The LEDs through rPCONC and rPDATC, written by gdb.
  EXPECT_EQ(c.cmd("M" + hex(rPCONC) + ",4:" + Client::hexword(0x54)), "OK");
  EXPECT_EQ(c.cmd("M" + hex(rPDATC) + ",4:" + Client::hexword(0x0a)), "OK");
  EXPECT_EQ(Client::word(c.cmd("m" + hex(rPDATC) + ",4")) & 0xe, 0xau);
  uint32_t count = h.symbol("count");
  EXPECT_EQ(c.cmd("M" + hex(count) + ",4:" + Client::hexword(1000)), "OK");
  EXPECT_EQ(c.cmd("X" + hex(count + 4) + ",0:"), "OK");
  EXPECT_EQ(c.cmd("m0a000000,4"), "E14") << "bank 5 holds nothing";
  EXPECT_EQ(c.cmd("mf0000000,4"), "E14") << "outside the memory map";
  EXPECT_EQ(c.cmd("M0a000000,4:00000000"), "E14");
  EXPECT_EQ(c.cmd("mzz,4"), "E01");
  EXPECT_EQ(c.cmd("Z9,0,4"), "E01");
  EXPECT_EQ(c.cmd("vFrobnicate"), "");
  // A packet with a bad checksum is refused and not acted on.
  c.raw("$M" + hex(count) + ",4:00000000#00");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c.cmd("qAttached"), "1");
  EXPECT_EQ(Client::word(c.cmd("m" + hex(count) + ",4")), 1000u);
  EXPECT_EQ(c.cmd("D"), "OK");
  finish();
  EXPECT_EQ(result, RunResult::TimeUp) << "detached, it ran on to the end";
  EXPECT_EQ(h.leds() & 0x7, 0x5u) << "LED1 and LED3 from PC1 and PC3";
  EXPECT_GT(h.read32(count), 1000u);
  EXPECT_NE(c.acks_.find('-'), std::string::npos) << "the bad packet was nacked";
}

// Register writes the core cannot hold: a CPSR whose mode bits name no
// mode is refused (from any mode, in P and G alike, nothing applied), and
// a PC off its state's alignment keeps only the bits R15 has (ARM state:
// bits 1:0 are zero), so the step runs the instruction at the aligned
// address.
TEST_F(GdbSession, ImpossibleCpsrAndUnalignedPcWrites) {
  start(5);
  Client c(stub->port());
  uint32_t main = h.symbol("Main");
  c.cmd("Z0," + hex(main) + ",4");
  ASSERT_EQ(c.cmd("c"), "S05");
  c.cmd("z0," + hex(main) + ",4");
  std::string cpsr = hex(reg_index("cpsr"));
  EXPECT_EQ(c.cmd("P" + cpsr + "=" + Client::hexword(0x000000d3)), "OK");
  struct { uint32_t mode_psr; const char* what; } bad[] = {
      {0x00000000, "mode 0"}, {0x000000d4, "mode 0x14"}, {0x6000001e, "mode 0x1e"}};
  for (uint32_t from : {0x000000d3u, 0x00000010u}) {   // from SVC, and from User mode
    ASSERT_EQ(c.cmd("P" + cpsr + "=" + Client::hexword(from)), "OK");
    for (auto& b : bad) {
      EXPECT_EQ(c.cmd("P" + cpsr + "=" + Client::hexword(b.mode_psr)), "E01") << b.what;
      EXPECT_EQ(Client::word(c.cmd("p" + cpsr)), from) << b.what;
    }
  }
  std::string g = c.cmd("g");
  std::string gbad = g.substr(0, 13 * 8) + Client::hexword(0x12345678) + g.substr(14 * 8, 2 * 8) +
                     Client::hexword(0x00000005) + g.substr(17 * 8);
  EXPECT_EQ(c.cmd("G" + gbad), "E01");
  EXPECT_EQ(c.cmd("g"), g) << "a refused G writes nothing";
  ASSERT_EQ(c.cmd("P" + cpsr + "=" + Client::hexword(0x000000d3)), "OK");
  for (uint32_t low : {1u, 2u, 3u}) {
    EXPECT_EQ(c.cmd("P" + hex(15) + "=" + Client::hexword(main + low)), "OK");
    EXPECT_EQ(Client::word(c.cmd("p" + hex(15))), main) << low;
    EXPECT_EQ(Client::word(c.cmd("p" + cpsr)) & 0x20, 0u) << "still in ARM state";
  }
  EXPECT_EQ(c.cmd("P" + hex(15) + "=" + Client::hexword(main + 2)), "OK");
  EXPECT_EQ(c.cmd("s"), "S05");
  EXPECT_EQ(Client::word(c.cmd("p" + hex(15))), main + 4) << "the step ran Main's first instruction";
  EXPECT_EQ(c.cmd("s" + hex(main + 3)), "S05");
  EXPECT_EQ(Client::word(c.cmd("p" + hex(15))), main + 4);
  c.raw(Client::frame("k"));
  finish();
  EXPECT_TRUE(stub->killed());
}

// The framing: a packet longer than qSupported's PacketSize is refused
// (nacked) and its bytes never held, however many come; a '$' that began
// no packet neither hides the next packet nor the ack of the reply.
TEST_F(GdbSession, OverlongPacketsAndStrayDollars) {
  start(5);
  Client c(stub->port());
  std::string sup = c.cmd("qSupported");
  size_t at = sup.find("PacketSize=");
  ASSERT_NE(at, std::string::npos);
  size_t max = std::stoul(sup.substr(at + 11), nullptr, 16);
  EXPECT_EQ(max, GdbStub::kMaxPacket);
  // A body just within the bound is taken; one byte more is not.
  std::string big = "qSymbol:" + std::string(max - 8, 'a');
  ASSERT_EQ(big.size(), max);
  EXPECT_EQ(c.cmd(big), "OK");
  c.acks_.clear();
  c.raw(Client::frame(big + "a"));
  EXPECT_EQ(c.cmd("qAttached"), "1");
  EXPECT_NE(c.acks_.find('-'), std::string::npos) << "the overlong packet was nacked: " << c.acks_;
  // Megabytes of a packet that never ends, then a packet: the stub answers.
  c.raw("$");
  std::string chunk(1 << 16, 'x');
  for (int i = 0; i < 64; i++) c.raw(chunk);
  c.raw("#00");
  EXPECT_EQ(c.cmd("qAttached"), "1");
  // A stray '$' before a packet, and one after it: each reply is acked at
  // once (the stub does not sit out its ack timeout), so the next command
  // is answered promptly.
  c.raw("$");
  EXPECT_EQ(c.cmd("qAttached"), "1");
  c.raw(Client::frame("qC") + "$");
  EXPECT_EQ(c.reply(2000), "QC1");
  c.raw(Client::frame("qAttached"));
  EXPECT_EQ(c.reply(2000), "1") << "the reply was not held waiting for an ack";
  c.raw(Client::frame("k"));
  finish();
  EXPECT_TRUE(stub->killed());
}

// A step while the CPU waits in IDLE mode lets board time run to its
// wake-up (the next timer interrupt) and stops at the IRQ vector; with
// every interrupt masked nothing wakes it, and the step ends after the
// stub's bound of board time with the PC where it was.
TEST_F(GdbSession, StepInIdleModeRunsToTheWakeUp) {
  start(3000);
  Client c(stub->port());
  uint32_t main = h.symbol("Main");
  c.cmd("Z0," + hex(main) + ",4");
  ASSERT_EQ(c.cmd("c"), "S05");
  c.cmd("z0," + hex(main) + ",4");
  uint32_t ticks = Client::word(c.cmd("m" + hex(h.symbol("ticks")) + ",4"));
  constexpr uint32_t rCLKCON = 0x01d80004;
  ASSERT_EQ(c.cmd("M" + hex(rCLKCON) + ",4:" + Client::hexword(0x7ff8 | 4)), "OK");   // IDLE
  ASSERT_TRUE(h.board().cpu.halted());
  EXPECT_EQ(c.cmd("s"), "S05");
  EXPECT_EQ(Client::word(c.cmd("p" + hex(15))), 0x18u) << "stopped at the IRQ vector";
  EXPECT_EQ(Client::word(c.cmd("m" + hex(h.symbol("ticks")) + ",4")), ticks);
  EXPECT_EQ(c.console_, "");
  c.cmd("qRcmd,74696d65");   // monitor time
  std::string t0 = c.console_;
  c.console_.clear();
  ASSERT_EQ(c.cmd("M" + hex(rINTMSK) + ",4:" + Client::hexword(0x07ffffff)), "OK");
  ASSERT_EQ(c.cmd("M" + hex(rCLKCON) + ",4:" + Client::hexword(0x7ff8 | 4)), "OK");
  EXPECT_EQ(c.cmd("s"), "S05");
  EXPECT_EQ(Client::word(c.cmd("p" + hex(15))), 0x18u) << "the PC where it was";
  EXPECT_NE(c.console_.find("IDLE or STOP mode and nothing woke it in 1"), std::string::npos) << c.console_;
  EXPECT_TRUE(h.board().cpu.halted());
  c.console_.clear();
  c.cmd("qRcmd,74696d65");
  EXPECT_NE(c.console_, t0) << "board time ran";
  c.raw(Client::frame("k"));
  finish();
  EXPECT_TRUE(stub->killed());
}

// Debian's gdb-multiarch against vboard --gdb, in batch mode.
TEST(GdbMultiarch, BatchSessionAgainstVboard) {
  if (system("command -v gdb-multiarch >/dev/null 2>&1") != 0)
    VB_MISSING("gdb-multiarch is not installed (tools/deps.sh installs it)");
  std::string elf = fw_image("check/progs/debug.elf");
  std::string err = ::testing::TempDir() + "vboard_gdb_" + std::to_string(getpid()) + ".err";
  std::string cmd = std::string("timeout 60 ") + VBOARD + " " + elf + " --gdb 0 --wait-gdb --run-for 2 </dev/null >/dev/null 2>" + err + " & echo $!";
  FILE* p = popen(cmd.c_str(), "r");
  int pid = 0;
  ASSERT_EQ(fscanf(p, "%d", &pid), 1);
  pclose(p);
  int port = 0;
  for (int i = 0; i < 500 && !port; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    FILE* f = fopen(err.c_str(), "r");
    if (!f) continue;
    char line[256];
    while (fgets(line, sizeof line, f))
      if (const char* at = strstr(line, "127.0.0.1:")) port = atoi(at + 10);
    fclose(f);
  }
  ASSERT_NE(port, 0) << "vboard did not say where it listens";
  std::string g = "timeout 60 gdb-multiarch -nx -q -batch " + elf + " -ex 'target remote :" + std::to_string(port) +
                  "' -ex 'break Main' -ex continue -ex stepi -ex 'info registers' -ex 'x/4x 0x01d20010'"
                  " -ex 'watch *(int *)&count' -ex continue -ex 'monitor time' -ex kill 2>&1";
  p = popen(g.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  EXPECT_EQ(WEXITSTATUS(st), 0) << out;
  for (const char* want : {"Breakpoint 1, ", "Main", "r13_irq        0xc7ff800", "cpsr           0x", "spsr_svc",
                           "0x1d20010:", "Hardware watchpoint 2: *(int *)&count", "Old value = 0",
                           "New value = 1", "board time 0."})
    EXPECT_NE(out.find(want), std::string::npos) << "no \"" << want << "\" in:\n" << out;
  int vst = 0;
  waitpid(pid, &vst, 0);   // not our child (started by the shell): reaped there
  for (int i = 0; i < 500 && kill(pid, 0) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(kill(pid, 0), 0) << "vboard ends when gdb kills the program";
}

}  // namespace
}  // namespace vb
