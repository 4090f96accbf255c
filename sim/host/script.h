// Scripted sessions: a small line language that drives a board the way a
// person at the terminal and the keys would, and checks what it answers,
// so that an image can be tested in CI without writing C++.
//
//   # comment                      (and blank lines)
//   expect TEXT [within SECONDS]   wait until TEXT appears on the console
//                                  after the previous match (default 5 s
//                                  of board time)
//   send TEXT                      type TEXT on the console (each byte
//                                  waits until the board has read the last)
//   press K / release K            board key K (0-3)
//   wait SECONDS                   let board time pass
//   expect-leds PATTERN [within SECONDS]
//                                  wait until the LEDs show PATTERN: one
//                                  character per LED, LED1 first, 1 lit,
//                                  0 dark, x either (default 5 s)
//   reset                          board reset (as the watchdog; SDRAM kept)
//
// TEXT is the rest of the line, or a "quoted string" (to keep blanks at
// its ends or to end in "within N"); both take the escapes \r \n \t \\ \"
// and \xHH.  Enter on a terminal is \r.  SECONDS is a decimal number.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/bench.h"
#include "sim/board/board.h"
#include "sim/host/uart_host.h"

namespace vb {

// A script that cannot be read: "FILE:LINE: what is wrong".
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Script {
 public:
  static constexpr double kDefaultWithin = 5.0;

  struct Step {
    enum Op { Expect, Send, Press, Release, Wait, ExpectLeds, Reset } op;
    int line;
    std::string source;     // the line as written
    std::string text;       // Expect, Send: the bytes; ExpectLeds: the pattern
    double seconds = 0;     // Wait; Expect and ExpectLeds: within
    int key = 0;
  };

  // Reads a script for a board with `keys` keys and `leds` LEDs; throws
  // ScriptError on the first line it cannot read.
  static Script parse(const std::string& text, const std::string& name, int keys, int leds);
  const std::vector<Step>& steps() const { return steps_; }

  struct Result {
    bool ok = true;
    const Step* failed = nullptr;   // the step not met
    std::string why;                // what happened instead
  };
  // Runs the script on `board` (on `bench`), whose console's host end is
  // `console`, never past board time `limit`.
  Result run(Bench& bench, Board& board, UartHost& console, Ps limit = kNever) const;

 private:
  std::string name_;
  std::vector<Step> steps_;
};

}  // namespace vb
