// Several boards on one timeline.  Each board is its own clock domain (its
// own MCLK, cycle counter and events); the bench runs them in turns of at
// most kCableLatency of board time, so that no board is ever more than
// that ahead of another.  A cable between two boards delivers what one
// sends no sooner than kCableLatency later, so the receiver has never run
// past it: the run is as deterministic as a single board's.
//
// Cables between boards: a character arrives when its stop bit ends (it
// takes at least 10 bit times, 87 us at 115200 bps, more than the latency);
// an nRTS change reaches the other end's nCTS after kCableLatency, a delay
// a real line driver does not have.  Firmware that reacts to nCTS within
// the time of one character behaves as on the bench; above 500 kbps a
// character would arrive no sooner than the latency.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "sim/board/board.h"
#include "sim/devices/irda.h"

namespace vb {

class Bench {
 public:
  static constexpr Ps kCableLatency = 20 * kPsPerUs;

  Bench() = default;
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  Board& add(BoardOptions opts = {});
  size_t size() const { return boards_.size(); }
  Board& board(size_t i) { return *boards_.at(i); }

  // A null-modem cable from board a's UART ua to board b's UART ub
  // (TxD to RxD and nRTS to nCTS, both ways).
  void cable(Board& a, int ua, Board& b, int ub);
  // The IrDA transceivers on the UART1 pins of boards a and b, facing each
  // other (sim/devices/irda.h); the UART1s' host ends are cut off.
  void link_irda(Board& a, Board& b);

  // Run every board up to board time t, or until pred() holds (checked
  // after each board's turn), a board faults or reaches its return trap.
  RunResult run_until(Ps t, const std::function<bool()>& pred = nullptr);
  // The board that stopped the last run (a fault, a trap or a debugger
  // stop), or null.
  Board* stopped_board() const { return stopped_; }
  // The earliest board's time.
  Ps now() const;

 private:
  std::vector<std::unique_ptr<Board>> boards_;
  std::vector<std::unique_ptr<IrdaLink>> links_;   // before the boards they join go
  Board* stopped_ = nullptr;
};

}  // namespace vb
