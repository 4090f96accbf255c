/*
 * Turns a board and the host ends of its cables into one byte image and back. The function walk
 * fixes the sections and their order for both directions, so saving and restoring cannot drift
 * apart. Taking a snapshot walks over a writer and wraps the bytes. Restoring checks the file,
 * tries it on a scratch board unless it is marked as checked, and then walks the real board over a
 * reader.
 */
#include "sim/host/snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/core/file.h"
#include "sim/core/state.h"

namespace vb {

namespace {

void walk(Archive& a, Board& b, BoardEnds& e, ConsoleMarks& marks) {
  b.state(a);
  a.section("uart0 host", 1, [&] { e.host0.state(a); });
  a.section("uart1 host", 1, [&] { e.host1.state(a); });
  a.section("usb host", 1, [&] { e.usb.state(a); });
  // Last on purpose: when reading, the marks are checked against received(), which the two host
  // sections above must have restored first.
  a.section("console marks", 1, [&] {
    a.io(marks);
    for (int n = 0; n < 2; n++)
      a.expect(marks[n] <= e.host(n).received().size(), "a console mark past the end of the console");
  });
}

// The body is read where it lies in the file (checked by StateFile::check).
void apply(const std::vector<uint8_t>& file, Board& b, BoardEnds& e, ConsoleMarks& marks) {
  StateReader r(file.data() + StateFile::kHeader, file.size() - StateFile::kHeader);
  Archive a(r);
  walk(a, b, e, marks);
  // Bytes left over are an error too, so a body that merely begins like a valid one is refused.
  if (!r.at_end()) r.fail(std::to_string(r.left()) + " bytes after the last section");
}

}  // namespace

Snapshot take_snapshot(Board& b, BoardEnds& ends, const ConsoleMarks& marks, std::vector<StateField>* map) {
  StateWriter w;
  w.map = map;
  Archive a(w);
  // walk takes the marks by non-const reference because a reader fills them; the caller's are
  // const, hence the copy.
  ConsoleMarks m = marks;
  walk(a, b, ends, m);
  a.check_events(b.sched);
  Snapshot s;
  s.file = StateFile::wrap(w.bytes());
  s.checked = true;
  return s;
}

TrialBoard::TrialBoard() = default;
TrialBoard::~TrialBoard() = default;

void TrialBoard::trial(const std::vector<uint8_t>& file, const Board& b, uint32_t baud) {
  ConsoleMarks m{};
  bool fresh = false;
  if (!board_ || for_ != &b || image_ != b.image_id() || baud_ != baud) {
    fresh = true;
  } else {
    // An earlier trial may have stopped halfway, so the scratch board goes back to its state as
    // made before the new file is applied.
    try {
      apply(made_.file, *board_, *ends_, m);
      board_->log.clear();
    } catch (const StateError&) {
      fresh = true;   // (its own snapshot: not expected) made anew
    }
  }
  if (fresh) {
    // The ends were built on the old board, so they go before it.
    ends_.reset();
    board_.reset();
    BoardOptions o = b.opts;
    o.echo_warnings = false;
    board_ = std::make_unique<Board>(o);
    board_->copy_image_identity(b);
    ends_ = std::make_unique<BoardEnds>(*board_, baud);
    made_ = take_snapshot(*board_, *ends_, m);
    for_ = &b;
    image_ = b.image_id();
    baud_ = baud;
  }
  apply(file, *board_, *ends_, m);
}

void restore_snapshot(const Snapshot& s, Board& b, BoardEnds& ends, ConsoleMarks& marks, TrialBoard* trial) {
  StateFile::check(s.file);
  // The flag is not set after a successful trial, as s is const: restoring the same unchecked
  // snapshot again repeats the trial.
  if (!s.checked) {
    // A trial on a scratch board of the same make: the real one is only
    // touched by a snapshot that restored whole there.
    if (trial) {
      trial->trial(s.file, b, ends.host0.baud());
    } else {
      BoardOptions o = b.opts;
      o.echo_warnings = false;
      Board scratch(o);
      scratch.copy_image_identity(b);
      BoardEnds scratch_ends(scratch, ends.host0.baud());
      ConsoleMarks m{};
      apply(s.file, scratch, scratch_ends, m);
    }
  }
  apply(s.file, b, ends, marks);
}

void write_snapshot_file(const Snapshot& s, const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) throw StateError(path + ": cannot write the snapshot: " + strerror(errno));
  bool ok = fwrite(s.file.data(), 1, s.file.size(), f) == s.file.size();
  // fclose runs even after a short write, and its result counts because buffered bytes may fail to
  // reach the disk only then.
  ok = (fclose(f) == 0) && ok;
  if (!ok) throw StateError(path + ": writing the snapshot failed: " + strerror(errno));
}

Snapshot read_snapshot_file(const std::string& path) {
  Snapshot s;
  try {
    s.file = read_file(path, StateFile::kHeader + StateFile::kMaxBody + 1);
  } catch (const std::exception& e) {
    throw StateError(e.what());
  }
  return s;
}

}  // namespace vb
