// A gdb remote stub: the JTAG probe of the virtual board.  gdb (any ARM
// gdb, e.g. gdb-multiarch) attaches with `target remote :PORT` on the
// loopback interface and sees the ARM7TDMI with the registers of every
// mode (a target description: the core registers plus the banked r8-r14
// and SPSRs), memory, software and hardware breakpoints, watchpoints,
// single step, continue and Ctrl-C.
//
// Board time is frozen while the CPU is stopped (nothing runs while the
// stub waits for gdb), and the cycle accounting is the same as in a run
// without the debugger: a run with stops, steps and breakpoints ends in the
// same state at the same board time as one without.
//
// Memory reads of register addresses go through the models' peek (no side
// effect: reading rURXH0 from gdb does not take a character); writes go
// through the models as a CPU write would, with its effects.
//
// Watchpoints stop after the instruction that made the access (gdb on ARM
// then steps one more instruction before it reports, as with other stubs
// whose watchpoints trigger after the access).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/bench.h"
#include "sim/board/board.h"

namespace vb {

class GdbStub {
 public:
  // Listens on 127.0.0.1:port (0: a free port the system picks).  Throws
  // std::runtime_error when the port cannot be had.
  GdbStub(Bench& bench, Board& board, uint16_t port);
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  uint16_t port() const { return port_; }

  // Runs the bench up to board time `limit` under the debugger.  With
  // wait_for_gdb the CPU is held before its first instruction until gdb
  // attaches.  Without a debugger attached the board runs freely; one
  // that attaches stops it.  Returns how the run ended: TimeUp, Stopped
  // (stopped by someone else, or by gdb's kill: killed()), Fault (with no
  // debugger attached to look at it).
  RunResult run(Ps limit, bool wait_for_gdb);
  bool killed() const { return killed_; }

  // Lines for the person ("gdb attached from ..."), and a call each time
  // board time goes on after a stop (a paced terminal re-bases its clock).
  std::function<void(const std::string&)> on_message;
  std::function<void()> on_resume;
  // gdb's "monitor CMD" (qRcmd): the reply text; without it only "time"
  // and "reset" are known.
  std::function<std::string(const std::string&)> on_monitor;
  // Asked every few milliseconds of wall time while the CPU is held
  // (waiting for gdb to attach, or stopped under gdb): true ends the run
  // there (the person quit, a signal); an attached gdb is told the
  // program exited.
  std::function<bool()> while_held;

  // --- the protocol, for tests and the run loop ----------------------------
  // The reply to one packet's payload (without $ and checksum), with the
  // CPU stopped.  Commands that resume the CPU are not handled here.
  std::string handle(const std::string& packet);
  // The target description gdb reads (qXfer:features:read:target.xml).
  static const std::string& target_xml();

 private:
  enum class Resume { None, Continue, Step, Detach, Kill, Gone, Ended };
  Resume serve();                        // answer packets until one resumes the CPU
  bool read_packet(std::string& out, bool block);
  void send_packet(const std::string& payload);
  void send_console(const std::string& text);   // an 'O' packet gdb prints
  bool poll_io();                        // while running: true to stop the board
  bool accept_client(bool block);
  void drop_client();
  RunResult resume(Resume how, Ps limit);
  std::string stop_reply();
  std::string read_memory(uint32_t addr, uint32_t len, bool& ok);
  bool write_memory(uint32_t addr, const std::vector<uint8_t>& bytes);
  bool reg_get(int n, uint32_t& v);
  bool reg_set(int n, uint32_t v);
  std::string monitor(const std::string& cmd);
  void say(const std::string& s) { if (on_message) on_message(s); }
  bool held_ends_run();                  // while_held said so (now or before)

  Bench& bench_;
  Board& board_;
  int listen_fd_ = -1, client_ = -1;
  uint16_t port_ = 0;
  bool no_ack_ = false;
  bool killed_ = false;
  bool ended_ = false;                  // while_held ended the run
  bool interrupted_ = false;            // Ctrl-C or a new connection stopped the run
  int last_signal_ = 5;                 // of the last stop, for '?'
  std::string last_stop_ = "S05";
  std::string inbuf_;
  std::vector<std::string> queued_;   // packets that came while the board ran
  unsigned poll_count_ = 0;
  int64_t last_poll_ns_ = 0;
  uint32_t resume_addr_ = 0;
  bool resume_at_ = false;
};

}  // namespace vb
