// The monitor console: a command line into the running board, as a QEMU
// or Renode user knows it, without gdb.  The same commands come from the
// terminal (Ctrl-A m), from a TCP or stdio monitor end, and from gdb's
// "monitor" command.
//
//   help                      the commands
//   stop / cont               freeze board time / resume it
//   step [N]                  run N instructions (1), then stay stopped
//   run-for TIME              run TIME of board time (2ms, 1.5s, 300us), then stop
//   time                      board time, MCLK cycles, instructions
//   info registers            every mode's registers, CPSR and SPSRs decoded
//   x/FMT ADDR                memory and registers: FMT = [COUNT][x|d|u|c][b|h|w]
//   info blocks               the on-chip blocks with their bases
//   info block NAME           one block's registers, fields decoded (uart0)
//   leds                      the LEDs
//   key N down|up|press       board key N (press: down for 100 ms of board time)
//   reset                     board reset (SDRAM kept)
//   snapshot save|load FILE   the whole board into / from a file
//   trace CAT on|off          a run-log trace category (vboard --trace's)
//   quit                      end the run
//
// Every reply ends with a newline; an error is one line starting "error: "
// and leaves the board as it was.  Reading memory or registers uses the
// models' peek, so it changes nothing the firmware could see.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/core/clock.h"

namespace vb {

class Bench;
class Board;

class Monitor {
 public:
  // What the monitor asks of the program that runs the board.  Any left
  // empty makes its command answer that it is not available here.
  struct Control {
    std::function<bool()> stopped;                  // board time frozen
    std::function<void(bool)> set_stopped;          // stop (true) / cont (false)
    std::function<void()> quit;
    // Snapshots and traces are the program's: they include its far ends.
    // Each throws std::exception with the reason when it cannot.
    std::function<void(const std::string&)> save_snapshot, load_snapshot;
    std::function<void(const std::string& category, bool on)> trace;
  };

  Monitor(Bench& bench, Board& board, Control control);

  // One command line; the reply.
  std::string execute(const std::string& line);
  static std::string help();

  // "2ms", "1.5 s", "300us", "20ns", "0.25" (seconds): board time; false
  // when it is none of these or not positive.
  static bool parse_time(const std::string& s, Ps& out);

 private:
  std::string step(uint64_t n);
  std::string run_for(Ps d);
  std::string registers();
  std::string examine(const std::string& fmt, const std::string& addr);
  std::string blocks();
  std::string block(const std::string& name);
  std::string key(const std::string& n, const std::string& how);
  std::string time();
  std::string leds();

  Bench& bench_;
  Board& board_;
  Control ctl_;
};

}  // namespace vb
