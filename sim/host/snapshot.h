// A snapshot of one board with the far ends of its cables: the board's
// whole state (sim/board/board.h, Board::state), the UART host ends (what
// they received, what they still have to send, the frame on its way) and
// the virtual USB host between transfers, in the format of
// sim/core/state.h.  A restored snapshot runs on exactly as the original
// board would have: the same console bytes, register writes, LED changes
// and cycle counts at the same board times.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/state.h"
#include "sim/host/ends.h"

namespace vb {

struct Snapshot {
  std::vector<uint8_t> file;   // the whole snapshot file (magic, version, CRC, body)
  // Taken in this process (or checked once already): restoring it skips
  // the trial restore into a scratch board.
  bool checked = false;
  bool empty() const { return file.empty(); }
};

// Console marks of a UART pair (the harness's "read so far"), carried in
// the snapshot; vboard writes the transcript lengths.
using ConsoleMarks = std::array<uint64_t, 2>;

// Throws StateError when the board cannot be saved now (a harness call in
// progress, a USB transfer running).  With a map, the place of each named
// value in the body is noted there (sim/core/state.h).
Snapshot take_snapshot(Board& b, BoardEnds& ends, const ConsoleMarks& marks, std::vector<StateField>* map = nullptr);

// The scratch board a snapshot not known to be sound is tried on, kept
// from one trial to the next: made (with its ends) on the first, for the
// board restored onto, and put back to its state as made before each
// later one, a restore of its own snapshot, which costs a small part of
// making a board.  Made again for another board, or one whose image
// changed.
class TrialBoard {
 public:
  TrialBoard();
  ~TrialBoard();
  // Restores the file (checked by StateFile::check) onto the scratch board
  // for b; a fault in it is a StateError.
  void trial(const std::vector<uint8_t>& file, const Board& b, uint32_t baud);

 private:
  std::unique_ptr<Board> board_;
  std::unique_ptr<BoardEnds> ends_;
  Snapshot made_;
  const Board* for_ = nullptr;
  std::string image_;
  uint32_t baud_ = 0;
};

// Restores onto a board made with the same options and image, and its
// ends.  A snapshot not known to be sound is first restored into a scratch
// board of the same options (trial's, when given; else one made for it);
// any fault in it (truncated, corrupted, foreign, another variant or
// image, a value out of range) is a StateError and leaves the board and
// its ends as they were.
void restore_snapshot(const Snapshot& s, Board& b, BoardEnds& ends, ConsoleMarks& marks, TrialBoard* trial = nullptr);

// Files.  Errors (unreadable, unwritable) are StateError naming the path.
void write_snapshot_file(const Snapshot& s, const std::string& path);
Snapshot read_snapshot_file(const std::string& path);

}  // namespace vb
