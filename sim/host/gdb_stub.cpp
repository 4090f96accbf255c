#include "sim/host/gdb_stub.h"
#include "sim/host/listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vb {

namespace {

// The registers gdb sees, in the order of the target description: the core
// view (the current mode's r0-r15 and the CPSR), then every mode's banked
// registers.
struct RegDesc {
  const char* name;
  Mode mode;
  int n;          // 0-15, 16 = CPSR, 17 = SPSR of mode
};
constexpr int kCpsr = 16, kSpsr = 17;
// A row's index is its register number in the description and in p and P, and its place in g and
// G, so moving a row changes all of them together. The first 17 rows are the core view, and their
// mode is not used. There are 44 rows: r13_svc is number 35, and a full g reply is 44 * 8 = 352
// digits.
const RegDesc kRegs[] = {
    {"r0", Mode::User, 0}, {"r1", Mode::User, 1}, {"r2", Mode::User, 2}, {"r3", Mode::User, 3},
    {"r4", Mode::User, 4}, {"r5", Mode::User, 5}, {"r6", Mode::User, 6}, {"r7", Mode::User, 7},
    {"r8", Mode::User, 8}, {"r9", Mode::User, 9}, {"r10", Mode::User, 10}, {"r11", Mode::User, 11},
    {"r12", Mode::User, 12}, {"sp", Mode::User, 13}, {"lr", Mode::User, 14}, {"pc", Mode::User, 15},
    {"cpsr", Mode::User, kCpsr},
    // User and System mode
    {"r8_usr", Mode::User, 8}, {"r9_usr", Mode::User, 9}, {"r10_usr", Mode::User, 10},
    {"r11_usr", Mode::User, 11}, {"r12_usr", Mode::User, 12}, {"r13_usr", Mode::User, 13},
    {"r14_usr", Mode::User, 14},
    // FIQ
    {"r8_fiq", Mode::Fiq, 8}, {"r9_fiq", Mode::Fiq, 9}, {"r10_fiq", Mode::Fiq, 10},
    {"r11_fiq", Mode::Fiq, 11}, {"r12_fiq", Mode::Fiq, 12}, {"r13_fiq", Mode::Fiq, 13},
    {"r14_fiq", Mode::Fiq, 14}, {"spsr_fiq", Mode::Fiq, kSpsr},
    {"r13_irq", Mode::Irq, 13}, {"r14_irq", Mode::Irq, 14}, {"spsr_irq", Mode::Irq, kSpsr},
    {"r13_svc", Mode::Svc, 13}, {"r14_svc", Mode::Svc, 14}, {"spsr_svc", Mode::Svc, kSpsr},
    {"r13_abt", Mode::Abort, 13}, {"r14_abt", Mode::Abort, 14}, {"spsr_abt", Mode::Abort, kSpsr},
    {"r13_und", Mode::Undef, 13}, {"r14_und", Mode::Undef, 14}, {"spsr_und", Mode::Undef, kSpsr},
};
constexpr int kNumRegs = sizeof kRegs / sizeof kRegs[0];
constexpr int kCoreRegs = 17;   // r0-r15 and cpsr: the org.gnu.gdb.arm.core feature

// The ARM7TDMI's processor modes (CPSR bits 4:0).  Any other value names
// no mode: the core has no register bank for it, so a CPSR write that
// holds one is refused.
bool names_a_mode(uint32_t psr) {
  switch (psr & 0x1f) {
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x17: case 0x1b: case 0x1f: return true;
    default: return false;
  }
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_bytes(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string hex_word(uint32_t v) {   // target byte order: little-endian
  uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  return hex_bytes(b, 4);
}

bool parse_hex(const std::string& s, uint64_t& v, uint64_t max = 0xffffffffu) {
  // Sixteen digits are the most that fit in 64 bits, so the value cannot overflow before it is
  // compared with max. "1f" gives 1 * 16 + 15 = 31.
  if (s.empty() || s.size() > 16) return false;
  v = 0;
  for (char c : s) {
    int h = hexval(c);
    if (h < 0) return false;
    v = v * 16 + (uint64_t)h;
  }
  return v <= max;
}

// An empty string is valid and gives no bytes. An odd digit count or a non-hex character fails,
// and out must not be used then.
bool unhex(const std::string& s, std::vector<uint8_t>& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int a = hexval(s[i]), b = hexval(s[i + 1]);
    if (a < 0 || b < 0) return false;
    out.push_back((uint8_t)(a * 16 + b));
  }
  return true;
}

// "addr,len" (hex) at the start of s.
bool parse_addr_len(const std::string& s, uint32_t& addr, uint32_t& len) {
  // Anything after the length makes it fail, so callers cut off a ':' and the data first.
  // "c400000,10" gives 0x0c400000 and 16.
  size_t comma = s.find(',');
  if (comma == std::string::npos) return false;
  uint64_t a, l;
  if (!parse_hex(s.substr(0, comma), a) || !parse_hex(s.substr(comma + 1), l)) return false;
  addr = (uint32_t)a;
  len = (uint32_t)l;
  return true;
}

int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string build_target_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>armv4t</architecture>\n<feature name=\"org.gnu.gdb.arm.core\">\n";
  for (int i = 0; i < kNumRegs; i++) {
    if (i == kCoreRegs) x += "</feature>\n<feature name=\"org.vboard.arm.banked\">\n";
    const char* type = i == 13 ? " type=\"data_ptr\"" : i == 15 ? " type=\"code_ptr\"" : "";
    char b[120];
    snprintf(b, sizeof b, "<reg name=\"%s\" bitsize=\"32\" regnum=\"%d\"%s/>\n", kRegs[i].name, i, type);
    x += b;
  }
  x += "</feature>\n</target>\n";
  return x;
}

}  // namespace

const std::string& GdbStub::target_xml() {
  static const std::string x = build_target_xml();
  return x;
}

GdbStub::GdbStub(Bench& bench, Board& board, uint16_t port) : bench_(bench), board_(board) {
  // Loopback only: the board is not on the network.
  listen_fd_ = listen_tcp("gdb", port, &port_, false);
}

GdbStub::~GdbStub() {
  if (client_ >= 0) close(client_);
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool GdbStub::held_ends_run() {
  refuse_extra_client();
  if (!ended_ && while_held && while_held()) ended_ = true;
  return ended_;
}

// One debugger at a time: a second connection while one is attached is
// told why and closed (it would otherwise wait unanswered in the queue).
void GdbStub::refuse_extra_client() {
  if (client_ < 0) return;
  pollfd p{listen_fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;   // nobody waiting (accept would block)
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  static const char kWhy[] = "another gdb is attached to this board (one at a time)\n";
  std::string hex;
  char b[4];
  for (const char* c = kWhy; *c; c++) {
    snprintf(b, sizeof b, "%02x", (unsigned char)*c);
    hex += b;
  }
  // An 'O' packet gdb prints, then an error reply to its first request.
  for (const std::string& payload : {"O" + hex, std::string("E01")}) {
    unsigned sum = 0;
    for (unsigned char ch : payload) sum += ch;
    char cs[4];
    snprintf(cs, sizeof cs, "%02x", sum & 0xff);
    std::string pkt = "$" + payload + "#" + cs;
    (void)!send(fd, pkt.data(), pkt.size(), MSG_NOSIGNAL);
  }
  close(fd);
  say("gdb: a second client was refused: another gdb is attached");
}

// How often a held CPU looks at while_held, in milliseconds of wall time.
constexpr int kHeldPollMs = 10;

bool GdbStub::accept_client(bool block) {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, block ? kHeldPollMs : 0) > 0) break;
    if (!block || held_ends_run()) return false;
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int fd = accept4(listen_fd_, (sockaddr*)&a, &len, SOCK_CLOEXEC);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_ = fd;
  no_ack_ = false;
  discarding_ = false;
  inbuf_.clear();
  queued_.clear();
  say("gdb attached (board time " + fmt_time(board_.now()) + ")");
  return true;
}

void GdbStub::drop_client() {
  if (client_ < 0) return;
  close(client_);
  client_ = -1;
  discarding_ = false;
  inbuf_.clear();
  // The probe is gone: nothing of it may stop the board any more.
  board_.cpu.clear_debug_points();
  board_.cpu.set_single_step(false);
  say("gdb detached (board time " + fmt_time(board_.now()) + ")");
}

// Reads one packet.  Blocking: waits for it (false when gdb hung up);
// non-blocking: takes what has arrived (false when no whole packet is
// there).  A Ctrl-C byte outside a packet is returned as "\x03".
//
// A packet's body never holds a bare '$' (binary data escapes it), so a
// '$' before the '#' of the packet it seemed to begin was noise, and the
// packet starts at the later one.  A body longer than the PacketSize of
// qSupported is refused (nacked) and its bytes are dropped as they come,
// never held.
bool GdbStub::read_packet(std::string& out, bool block) {
  for (;;) {
    if (discarding_) {
      size_t hash = inbuf_.find('#');
      if (hash == std::string::npos) {
        inbuf_.clear();
      } else if (hash + 2 < inbuf_.size()) {
        inbuf_.erase(0, hash + 3);
        discarding_ = false;
        if (!no_ack_ && send(client_, "-", 1, MSG_NOSIGNAL) < 0) return false;
        continue;
      } else {
        inbuf_.erase(0, hash);   // the checksum is on its way
      }
    } else {
      // Drop acks and noise before a packet.
      size_t i = 0;
      while (i < inbuf_.size() && inbuf_[i] != '$' && inbuf_[i] != '\x03') i++;
      inbuf_.erase(0, i);
      if (!inbuf_.empty() && inbuf_[0] == '\x03') {
        inbuf_.erase(0, 1);
        out = "\x03";
        return true;
      }
      size_t hash = inbuf_.find('#');
      size_t again = inbuf_.find('$', 1);
      if (!inbuf_.empty() && again != std::string::npos && (hash == std::string::npos || again < hash)) {
        inbuf_.erase(0, again);   // a '$' that began no packet
        continue;
      }
      if (!inbuf_.empty() && (hash == std::string::npos ? inbuf_.size() : hash) > kMaxPacket + 1) {
        discarding_ = true;
        inbuf_.erase(0, hash == std::string::npos ? inbuf_.size() : hash);
        continue;
      }
      if (!inbuf_.empty() && hash != std::string::npos && hash + 2 < inbuf_.size()) {
        std::string body = inbuf_.substr(1, hash - 1);
        int h1 = hexval(inbuf_[hash + 1]), h2 = hexval(inbuf_[hash + 2]);
        inbuf_.erase(0, hash + 3);
        unsigned sum = 0;
        for (unsigned char c : body) sum += c;
        bool good = h1 >= 0 && h2 >= 0 && (unsigned)(h1 * 16 + h2) == (sum & 0xff);
        if (!no_ack_) {
          const char* ack = good ? "+" : "-";
          if (send(client_, ack, 1, MSG_NOSIGNAL) < 0) return false;
        }
        if (!good) continue;
        // Binary data (X packets) escape with '}'.
        std::string p;
        for (size_t k = 0; k < body.size(); k++) {
          if (body[k] == '}' && k + 1 < body.size()) p += (char)(body[++k] ^ 0x20);
          else p += body[k];
        }
        out = p;
        return true;
      }
    }
    if (client_ < 0) return false;
    pollfd pf{client_, POLLIN, 0};
    int r = poll(&pf, 1, block ? kHeldPollMs : 0);
    if (r <= 0 && block && (r == 0 || errno == EINTR)) {
      if (held_ends_run()) return false;
      continue;
    }
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = recv(client_, buf, sizeof buf, 0);
    if (n <= 0) {
      drop_client();
      return false;
    }
    inbuf_.append(buf, (size_t)n);
  }
}

void GdbStub::send_packet(const std::string& payload) {
  if (client_ < 0) return;
  unsigned sum = 0;
  std::string esc;
  for (unsigned char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      esc += '}';
      esc += (char)(c ^ 0x20);
    } else {
      esc += (char)c;
    }
  }
  for (unsigned char c : esc) sum += c;
  char tail[4];
  snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
  std::string pkt = "$" + esc + tail;
  for (int attempt = 0; attempt < 3; attempt++) {
    const char* p = pkt.data();
    size_t left = pkt.size();
    while (left) {
      ssize_t n = send(client_, p, left, MSG_NOSIGNAL);
      if (n <= 0) {
        drop_client();
        return;
      }
      p += n;
      left -= (size_t)n;
    }
    if (no_ack_) return;
    // Wait for the ack; a '-' asks for the packet again.  The ack is a '+'
    // or '-' outside the whole packets that came meanwhile (those stay for
    // read_packet); a '$' that began no whole packet does not hide it.
    for (;;) {
      int ack = -1;
      for (size_t i = 0; i < inbuf_.size();) {
        char ch = inbuf_[i];
        if (ch == '+' || ch == '-') {
          inbuf_.erase(i, 1);
          ack = ch == '+';
          break;
        }
        if (ch == '$') {
          size_t hash = inbuf_.find('#', i), again = inbuf_.find('$', i + 1);
          if (hash != std::string::npos && hash + 2 < inbuf_.size() && (again == std::string::npos || again > hash)) {
            i = hash + 3;
            continue;
          }
        }
        i++;
      }
      if (ack == 1) return;
      if (ack == 0) break;   // resend
      if (inbuf_.size() > 2 * kMaxPacket) return;   // packets, no ack: take it as given
      pollfd pf{client_, POLLIN, 0};
      if (poll(&pf, 1, 5000) <= 0) return;   // no ack: take it as given
      char buf[512];
      ssize_t n = recv(client_, buf, sizeof buf, 0);
      if (n <= 0) {
        drop_client();
        return;
      }
      inbuf_.append(buf, (size_t)n);
    }
  }
}

void GdbStub::send_console(const std::string& text) {
  send_packet("O" + hex_bytes((const uint8_t*)text.data(), text.size()));
}

bool GdbStub::reg_get(int i, uint32_t& v) {
  if (i < 0 || i >= kNumRegs) return false;
  const RegDesc& r = kRegs[i];
  Cpu& c = board_.cpu;
  // The core rows follow the CPU's current mode: in Svc mode sp reads that mode's r13, although
  // the table says User.
  if (i < kCoreRegs) v = r.n == kCpsr ? c.cpsr() : c.reg(r.n);
  else v = r.n == kSpsr ? c.banked_spsr(r.mode) : c.banked_reg(r.mode, r.n);
  return true;
}

// The PC as the core holds it: in ARM state bits 1:0 of R15 are zero, in
// Thumb state bit 0 (the ARM7TDMI data sheet's register set), so those
// bits of a value written are dropped.  (The engine takes bit 0 of a PC
// write as the state to run in: it is given the current state's.)
void GdbStub::set_pc(uint32_t v) {
  Cpu& c = board_.cpu;
  bool thumb = c.cpsr() & 0x20;
  c.set_reg(15, thumb ? (v & ~1u) | 1u : v & ~3u);
}

bool GdbStub::reg_set(int i, uint32_t v) {
  if (i < 0 || i >= kNumRegs) return false;
  const RegDesc& r = kRegs[i];
  Cpu& c = board_.cpu;
  if (i < kCoreRegs) {
    if (r.n == kCpsr) {
      if (!names_a_mode(v)) return false;
      uint32_t pc = c.reg(15);
      c.set_cpsr(v);
      set_pc(pc);   // the PC follows the state the CPSR now selects
    } else if (r.n == 15) {
      set_pc(v);
    } else {
      c.set_banked_reg((Mode)(c.cpsr() & 0x1f), r.n, v);
    }
  } else if (r.n == kSpsr) {
    c.set_banked_spsr(r.mode, v);
  } else {
    c.set_banked_reg(r.mode, r.n, v);
  }
  return true;
}

// Memory as the CPU sees it: RAM and flash directly, registers through
// their models' peek.  Stops at the first address nothing answers.
std::string GdbStub::read_memory(uint32_t addr, uint32_t len, bool& ok) {
  std::vector<uint8_t> out;
  // 64 bits keep the end from wrapping: 4 bytes at 0xfffffffc end at 0x100000000, not at 0.
  uint64_t a = addr, end = (uint64_t)addr + len;
  while (a < end) {
    if (uint8_t* p = board_.host_ptr((uint32_t)a, 1)) {
      out.push_back(*p);
      a++;
      continue;
    }
    uint64_t left = end - a;
    // The widest aligned access that fits is used, so a word register is peeked as one word: 6
    // bytes at an address ending in 2 are taken as 2 and then 4.
    unsigned size = (a % 4 == 0 && left >= 4) ? 4 : (a % 2 == 0 && left >= 2) ? 2 : 1;
    uint32_t v;
    if (!board_.bus.peek((uint32_t)a, size, v)) break;
    for (unsigned k = 0; k < size; k++) out.push_back((uint8_t)(v >> (8 * k)));
    a += size;
  }
  // A partial read counts as success and returns the bytes up to the gap; only a read that fails
  // at its first address is an error.
  ok = !out.empty() || len == 0;
  return hex_bytes(out.data(), out.size());
}

// Bytes go in address order and nothing is undone, so a failure part way leaves the earlier bytes
// written.
bool GdbStub::write_memory(uint32_t addr, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < b.size()) {
    uint32_t a = addr + (uint32_t)i;
    if (uint8_t* p = board_.host_ptr(a, 1)) {
      *p = b[i];
      // The byte was changed behind the CPU's back, so it is told that the code here may be
      // different.
      board_.cpu.invalidate_code(a, a + 1);
      i++;
      continue;
    }
    size_t left = b.size() - i;
    unsigned size = (a % 4 == 0 && left >= 4) ? 4 : (a % 2 == 0 && left >= 2) ? 2 : 1;
    if (!board_.bus.device_at(a)) return false;
    uint32_t v = 0;
    // Least significant byte first: 78 56 34 12 becomes one write of 0x12345678.
    for (unsigned k = 0; k < size; k++) v |= (uint32_t)b[i + k] << (8 * k);
    board_.bus.mmio_write(a, size, v);   // the model sees the write, with its effects
    i += size;
  }
  return true;
}

std::string GdbStub::monitor(const std::string& cmd) {
  if (on_monitor) return on_monitor(cmd);
  if (cmd == "time") {
    char b[96];
    snprintf(b, sizeof b, "board time %s, %llu MCLK cycles, %llu instructions\n", fmt_time(board_.now()).c_str(),
             (unsigned long long)board_.clock.cycles, (unsigned long long)board_.cpu.instructions());
    return b;
  }
  if (cmd == "reset") {
    board_.reset();
    return "board reset (SDRAM kept)\n";
  }
  return "monitor commands: time (board time, cycles, instructions), reset (board reset, SDRAM kept)\n";
}

std::string GdbStub::stop_reply() {
  // A watchpoint stop names its kind and address, as in T05watch:0c400010; while other stops are a
  // plain signal 5 (SIGTRAP).
  const Cpu::DebugStop& s = board_.cpu.debug_stop();
  char b[64];
  if (s.kind == Cpu::DebugStop::Watchpoint) {
    const char* k = s.watch == Cpu::WatchKind::Write ? "watch" : s.watch == Cpu::WatchKind::Read ? "rwatch" : "awatch";
    snprintf(b, sizeof b, "T05%s:%08x;", k, s.addr);
    return b;
  }
  return "S05";
}

std::string GdbStub::handle(const std::string& p) {
  if (p.empty()) return "";
  Cpu& cpu = board_.cpu;
  switch (p[0]) {
    case '?':
      return last_stop_;
    case 'g': {
      std::string s;
      for (int i = 0; i < kNumRegs; i++) {
        uint32_t v;
        reg_get(i, v);
        s += hex_word(v);
      }
      return s;
    }
    case 'G': {
      std::vector<uint8_t> b;
      if (!unhex(p.substr(1), b)) return "E01";
      auto word = [&b](int i) {
        return b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | (uint32_t)b[4 * i + 3] << 24;
      };
      int n = (int)std::min<size_t>(kNumRegs, b.size() / 4);
      // All or nothing: a CPSR that names no mode refuses the whole write.
      if (n > kCpsr && !names_a_mode(word(kCpsr))) return "E01";
      // In register order, the PC last (in the state the CPSR selects).
      for (int i = 0; i < n; i++)
        if (i != 15) reg_set(i, word(i));
      if (n > 15) set_pc(word(15));
      return "OK";
    }
    case 'p': {
      uint64_t n;
      uint32_t v;
      if (!parse_hex(p.substr(1), n) || !reg_get((int)n, v)) return "E01";
      return hex_word(v);
    }
    case 'P': {
      size_t eq = p.find('=');
      uint64_t n;
      std::vector<uint8_t> b;
      if (eq == std::string::npos || !parse_hex(p.substr(1, eq - 1), n) || !unhex(p.substr(eq + 1), b) ||
          b.size() != 4)
        return "E01";
      if (!reg_set((int)n, b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24)) return "E01";
      return "OK";
    }
    case 'm': {
      uint32_t a, l;
      if (!parse_addr_len(p.substr(1), a, l) || l > kMaxPacket / 2) return "E01";   // the reply fits a packet
      bool ok;
      std::string s = read_memory(a, l, ok);
      return ok ? s : "E14";   // EFAULT
    }
    case 'M': {
      size_t colon = p.find(':');
      uint32_t a, l;
      std::vector<uint8_t> b;
      if (colon == std::string::npos || !parse_addr_len(p.substr(1, colon - 1), a, l) ||
          !unhex(p.substr(colon + 1), b) || b.size() != l)
        return "E01";
      return write_memory(a, b) ? "OK" : "E14";
    }
    case 'X': {
      size_t colon = p.find(':');
      uint32_t a, l;
      if (colon == std::string::npos || !parse_addr_len(p.substr(1, colon - 1), a, l)) return "E01";
      std::vector<uint8_t> b(p.begin() + (long)colon + 1, p.end());
      if (b.size() != l) return "E01";
      return write_memory(a, b) ? "OK" : "E14";
    }
    case 'Z':
    case 'z': {
      // Z0 software, Z1 hardware breakpoint (both stop before the
      // instruction, nothing is written into memory), Z2 write, Z3 read,
      // Z4 access watchpoint.
      if (p.size() < 4 || p[2] != ',') return "E01";
      int type = p[1] - '0';
      uint32_t a, l;
      if (type < 0 || type > 4 || !parse_addr_len(p.substr(3), a, l)) return "E01";
      bool add = p[0] == 'Z';
      if (type <= 1) {
        if (add) cpu.add_breakpoint(a);
        else cpu.remove_breakpoint(a);
      } else {
        Cpu::WatchKind k = type == 2 ? Cpu::WatchKind::Write : type == 3 ? Cpu::WatchKind::Read : Cpu::WatchKind::Access;
        if (l == 0 || l > 0x100000) return "E01";
        if (add) cpu.add_watchpoint(a, l, k);
        else cpu.remove_watchpoint(a, l, k);
      }
      return "OK";
    }
    case 'H':
    case 'T':
      return "OK";   // one thread
    case 'q': {
      if (p.rfind("qSupported", 0) == 0) {
        char b[80];
        snprintf(b, sizeof b, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+", kMaxPacket);
        return b;
      }
      if (p == "qAttached") return "1";
      if (p == "qC") return "QC1";
      if (p == "qfThreadInfo") return "m1";
      if (p == "qsThreadInfo") return "l";
      if (p.rfind("qSymbol", 0) == 0) return "OK";
      if (p.rfind("qXfer:features:read:target.xml:", 0) == 0) {
        uint32_t off, l;
        if (!parse_addr_len(p.substr(strlen("qXfer:features:read:target.xml:")), off, l)) return "E01";
        const std::string& x = target_xml();
        if (off >= x.size()) return "l";
        std::string part = x.substr(off, l);
        return (off + part.size() >= x.size() ? "l" : "m") + part;
      }
      if (p.rfind("qXfer:features:read:", 0) == 0) return "E00";
      if (p.rfind("qRcmd,", 0) == 0) {
        std::vector<uint8_t> b;
        if (!unhex(p.substr(6), b)) return "E01";
        send_console(monitor(std::string(b.begin(), b.end())));
        return "OK";
      }
      return "";
    }
    case 'Q':
      if (p == "QStartNoAckMode") return "OK";
      return "";
    default:
      return "";
  }
}

// Answers packets until one resumes the CPU.
GdbStub::Resume GdbStub::serve() {
  std::string p;
  for (;;) {
    if (client_ < 0) return Resume::Gone;
    if (!queued_.empty()) {
      p = queued_.front();
      queued_.erase(queued_.begin());
    } else if (!read_packet(p, true)) {
      if (ended_) return Resume::Ended;
      if (client_ < 0) return Resume::Gone;
      continue;
    }
    if (p == "\x03") {   // already stopped
      send_packet(last_stop_);
      continue;
    }
    char c = p[0];
    if (c == 'c' || c == 's' || c == 'C' || c == 'S') {
      // c[addr], s[addr]; C sig[;addr], S sig[;addr]: the signal is dropped
      // (the board has no signals to deliver).
      std::string rest = p.substr(1);
      if (c == 'C' || c == 'S') {
        size_t semi = rest.find(';');
        rest = semi == std::string::npos ? "" : rest.substr(semi + 1);
      }
      resume_at_ = false;
      if (!rest.empty()) {
        uint64_t a;
        if (!parse_hex(rest, a)) {
          send_packet("E01");
          continue;
        }
        resume_at_ = true;
        resume_addr_ = (uint32_t)a;
      }
      return (c == 'c' || c == 'C') ? Resume::Continue : Resume::Step;
    }
    if (p.rfind("vCont", 0) == 0) {
      if (p == "vCont?") {
        send_packet("vCont;c;C;s;S");
        continue;
      }
      // vCont;ACTION[:thread]... : one thread, so the first action counts.
      char a = p.size() > 6 ? p[6] : 0;
      resume_at_ = false;
      if (a == 'c' || a == 'C') return Resume::Continue;
      if (a == 's' || a == 'S') return Resume::Step;
      send_packet("E01");
      continue;
    }
    if (c == 'D') {
      send_packet("OK");
      return Resume::Detach;
    }
    if (c == 'k') return Resume::Kill;
    if (p == "QStartNoAckMode") {
      send_packet("OK");
      no_ack_ = true;
      continue;
    }
    send_packet(handle(p));
  }
}

// While the board runs: a new connection or gdb's Ctrl-C stops it.  The
// sockets are looked at every few milliseconds of wall time.
bool GdbStub::poll_io() {
  if (++poll_count_ % 64) return false;
  int64_t t = wall_ns();
  if (t - last_poll_ns_ < 5000000) return false;
  last_poll_ns_ = t;
  if (client_ < 0) {
    if (accept_client(false)) {
      interrupted_ = true;
      return true;
    }
    return false;
  }
  refuse_extra_client();
  std::string p;
  while (read_packet(p, false)) {
    if (p == "\x03") {
      interrupted_ = true;
      return true;
    }
    // Anything else while running is out of turn in all-stop mode; it is
    // answered once the CPU stops.
    queued_.push_back(p);
  }
  return false;
}

RunResult GdbStub::resume(Resume how, Ps limit) {
  Cpu& cpu = board_.cpu;
  if (resume_at_) set_pc(resume_addr_);
  if (on_resume) on_resume();
  interrupted_ = false;
  auto pred = [this] { return poll_io(); };
  if (how == Resume::Step && cpu.halted()) {
    // In IDLE or STOP mode the core executes nothing until it is woken:
    // the step lets board time run to the wake-up (an interrupt request,
    // an external interrupt or RTC alarm) and then makes its one step.  A
    // CPU that nothing wakes within kHaltedStepLimit of board time ends
    // the step there, with the PC where it was.
    Ps until = std::min(limit, board_.now() + kHaltedStepLimit);
    RunResult r = bench_.run_until(until, [this, &cpu] { return !cpu.halted() || poll_io(); });
    if (r == RunResult::TimeUp && until < limit) {
      send_console("the CPU is in IDLE or STOP mode and nothing woke it in " + fmt_time(kHaltedStepLimit) +
                   " of board time; a continue runs on until something does\n");
      return RunResult::Trap;   // a stop where it is
    }
    if (r != RunResult::Stopped || interrupted_ || client_ < 0 || cpu.halted()) return r;
  }
  // From a breakpoint, the instruction there runs first (one step), then
  // the run goes on to the next stop.
  if (how == Resume::Step || cpu.has_breakpoint(cpu.reg(15))) {
    cpu.set_single_step(true);
    RunResult r = bench_.run_until(limit, pred);
    cpu.set_single_step(false);
    if (how == Resume::Step || r != RunResult::Break || cpu.debug_stop().kind != Cpu::DebugStop::Step) return r;
  }
  return bench_.run_until(limit, pred);
}

RunResult GdbStub::run(Ps limit, bool wait_for_gdb) {
  bool stopped = false;
  if (wait_for_gdb) {
    say("waiting for gdb on 127.0.0.1:" + std::to_string(port_) + " (target remote :" + std::to_string(port_) + ")");
    while (!accept_client(true))
      if (ended_) return RunResult::Stopped;
    stopped = true;
    last_stop_ = "S05";
  }
  for (;;) {
    if (!stopped || client_ < 0) {
      interrupted_ = false;
      RunResult r = bench_.run_until(limit, [this] { return poll_io(); });
      if (r == RunResult::Stopped && interrupted_) {
        stopped = true;
        last_stop_ = "S05";   // a debugger attached: the target is stopped
        continue;
      }
      if (r == RunResult::Break) {   // a breakpoint set before gdb went away
        stopped = true;
        continue;
      }
      return r;
    }
    Resume how = serve();
    if (how == Resume::Gone || how == Resume::Detach) {
      if (how == Resume::Detach) drop_client();
      stopped = false;
      continue;
    }
    if (how == Resume::Ended) {
      send_packet("W00");
      drop_client();
      return RunResult::Stopped;
    }
    if (how == Resume::Kill) {
      say("gdb kill: the run ends (board time " + fmt_time(board_.now()) + ")");
      killed_ = true;
      drop_client();
      board_.stop();
      return RunResult::Stopped;
    }
    RunResult r = resume(how, limit);
    switch (r) {
      case RunResult::Break:
        last_stop_ = stop_reply();
        break;
      case RunResult::Stopped:
        if (!interrupted_) {   // someone else ended the run (the terminal, a signal)
          send_packet("W00");
          drop_client();
          return r;
        }
        last_stop_ = "S02";
        break;
      case RunResult::Fault:
        send_console("the board stopped: " + board_.fault() + "\n");
        last_stop_ = "S0b";
        break;
      case RunResult::TimeUp:
        send_packet("W00");
        drop_client();
        return r;
      case RunResult::Trap:
        last_stop_ = "S05";
        break;
    }
    send_packet(last_stop_);
  }
}

}  // namespace vb
