// The board's saved state: a small binary format of named, versioned,
// length-prefixed sections, and one visitor (Archive) that each model
// walks its state with, the same function saving and restoring:
//
//   void Uart::state(Archive& a) {
//     a.io(shifting_); a.io(txq_, 16); a.io(tx_event_); ...
//   }
//
// A file is a magic, the format version, a CRC-32 and the length of the
// body, then the body's sections.  Every read is checked: a section must be
// the one expected and its version one this build knows, its payload must
// be read whole and no further, sizes are checked against what the target
// holds, booleans and enumerations against their range.  Anything else is
// a StateError naming the section and what is wrong.  Each model checks
// the values it reads against what it can be in (modes, ranges, divisors,
// relations between its fields) before it uses any of them; a refusal
// names the section and the field ("snapshot section chip/uart0, field
// rUBRDIV0: ...").  Restoring applies into the objects as it reads;
// callers that must leave a running board untouched by a bad file restore
// into a scratch copy first (see restore_snapshot, sim/host/snapshot.h).
//
// Named values are also noted, when saving, in a map of the body (section,
// field, offset, size), so that a test or a fuzzer can patch one by name.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "sim/core/clock.h"

namespace vb {

class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's frame: magic, format version, CRC-32 and length of the body.
struct StateFile {
  static constexpr char kMagic[8] = {'V', 'B', 'S', 'N', 'A', 'P', '\r', '\n'};
  static constexpr uint32_t kVersion = 1;
  static constexpr size_t kHeader = 8 + 4 + 4 + 8;
  // Largest body a reader accepts (the memories and a long console).
  static constexpr uint64_t kMaxBody = 256ull << 20;
  // The whole file from a body.
  static std::vector<uint8_t> wrap(const std::vector<uint8_t>& body);
  // The body of a file, checked (magic, version, length, CRC).
  static std::vector<uint8_t> unwrap(const std::vector<uint8_t>& file);
  // The same checks, the body left where it is in the file: its offset
  // there is kHeader, its length the file's less kHeader.
  static void check(const std::vector<uint8_t>& file);
};

uint32_t crc32(const uint8_t* p, size_t n);

// Bytes from a file made fit for a message: printable ASCII as it is,
// anything else (terminal escapes, control bytes, quotes, backslashes) as
// \xNN.
std::string escape_bytes(const std::string& bytes);

// Where a named value sits in a saved body.
struct StateField {
  std::string section;   // "chip/uart0"
  std::string name;      // "rUBRDIV0"
  size_t offset;         // from the body's start
  size_t size;           // bytes
};

class StateWriter {
 public:
  void put(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  void put_u64(uint64_t v) { put_le(v, 8); }
  void put_le(uint64_t v, int n) {
    for (int i = 0; i < n; i++) buf_.push_back((uint8_t)(v >> (8 * i)));
  }
  void begin_section(const std::string& name, uint32_t version);
  void end_section();
  std::vector<uint8_t>& bytes() { return buf_; }
  // The open sections' names, "chip/uart0".
  std::string path() const;
  // When set, each named value saved is noted here.
  std::vector<StateField>* map = nullptr;

 private:
  std::vector<uint8_t> buf_;
  std::vector<size_t> open_;   // where each open section's length goes
  std::vector<std::string> names_;
};

class StateReader {
 public:
  StateReader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  void get(void* out, size_t n);
  // The next n bytes where they are (valid while the body is), skipped.
  const uint8_t* take(size_t n);
  uint64_t get_le(int n);
  // Opens the next section, which must be `name`; returns its version
  // (at most max_version).
  uint32_t begin_section(const std::string& name, uint32_t max_version);
  void end_section();
  size_t left() const { return (size_t)(limit() - p_); }
  // What is being read, for messages ("section uart0").
  std::string where() const;
  [[noreturn]] void fail(const std::string& what) const;
  bool at_end() const { return p_ == end_ && open_.empty(); }

 private:
  const uint8_t* limit() const { return open_.empty() ? end_ : open_.back().end; }
  const uint8_t* p_;
  const uint8_t* end_;
  struct Open { std::string name; const uint8_t* end; };
  std::vector<Open> open_;
};

// One walk over the state: saving into a writer or restoring from a reader.
class Archive {
 public:
  explicit Archive(StateWriter& w) : w_(&w) {}
  explicit Archive(StateReader& r) : r_(&r) {}
  bool saving() const { return w_ != nullptr; }
  bool loading() const { return r_ != nullptr; }

  // A named, versioned section around body().  The version read back is
  // version() inside it.
  template <typename F>
  void section(const std::string& name, uint32_t version, F body) {
    if (w_) {
      w_->begin_section(name, version);
      version_ = version;
      body();
      w_->end_section();
    } else {
      version_ = r_->begin_section(name, version);
      body();
      r_->end_section();
    }
  }
  uint32_t version() const { return version_; }

  // Integers, enumerations, booleans, doubles.
  template <typename T>
  void io(T& v) {
    static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "a plain value");
    if constexpr (std::is_same<T, bool>::value) {
      uint8_t b = v;
      io_raw(b);
      if (r_ && b > 1) fail("a boolean reads " + std::to_string(b));
      v = b;
    } else if constexpr (std::is_floating_point<T>::value) {
      static_assert(sizeof(T) == 8, "doubles only");
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      io_raw(bits);
      std::memcpy(&v, &bits, 8);
    } else {
      io_raw(v);
    }
  }
  // A named value: its name goes into any refusal of it and, when
  // saving, into the body's map.
  template <typename T>
  void io(T& v, const char* name) {
    named(name, [&] { io(v); });
  }
  // An enumeration whose values are 0..count-1.
  template <typename E>
  void io_enum(E& e, int count) {
    int64_t x = (int64_t)e;
    io(x);
    if (r_ && (x < 0 || x >= count)) fail("a value out of its range (" + std::to_string(x) + ")");
    e = (E)x;
  }
  template <typename E>
  void io_enum(E& e, int count, const char* name) {
    named(name, [&] { io_enum(e, count); });
  }
  // An integer that must stay within [lo, hi] (an index, a count).
  template <typename T>
  void io_in(T& v, int64_t lo, int64_t hi) {
    io(v);
    if (r_ && ((int64_t)v < lo || (int64_t)v > hi))
      fail("a value out of its range (" + std::to_string((int64_t)v) + ", not " + std::to_string(lo) + ".." +
           std::to_string(hi) + ")");
  }
  template <typename T>
  void io_in(T& v, int64_t lo, int64_t hi, const char* name) {
    named(name, [&] { io_in(v, lo, hi); });
  }
  // An unsigned value that must stay within [lo, hi].
  template <typename T>
  void io_upto(T& v, uint64_t lo, uint64_t hi, const char* name) {
    named(name, [&] {
      io(v);
      if (r_ && ((uint64_t)v < lo || (uint64_t)v > hi))
        fail("a value out of its range (" + std::to_string((uint64_t)v) + ", not " + std::to_string(lo) + ".." +
             std::to_string(hi) + ")");
    });
  }
  // The walk of `body` as the value `name`: refusals inside it name it,
  // and a save notes where its bytes went.
  template <typename F>
  void named(const char* name, F body) {
    const char* outer = field_;
    field_ = name;
    size_t at = w_ ? w_->bytes().size() : 0;
    body();
    if (w_ && w_->map) w_->map->push_back({w_->path(), name, at, w_->bytes().size() - at});
    field_ = outer;
  }
  template <typename T, size_t N>
  void io(std::array<T, N>& a) {
    for (auto& x : a) io(x);
  }
  template <typename T, size_t N>
  void io(T (&a)[N]) {
    for (auto& x : a) io(x);
  }
  void io(std::string& s, size_t max);
  void io(std::string& s, size_t max, const char* name) {
    named(name, [&] { io(s, max); });
  }
  void io(std::vector<uint8_t>& v, size_t max);
  // Exactly n bytes at p (a memory of a fixed size).
  void io_bytes(uint8_t* p, size_t n);
  // A memory of n bytes, saved as its pages that differ from `fill`.
  void io_memory(uint8_t* p, size_t n, uint8_t fill);
  // Restoring only: a memory of n bytes saved by io_memory, read and
  // checked whole but not copied: page i's bytes are at pages[i], where
  // they lie in the body being read, or nullptr for a page of the fill
  // (a page listed twice: its last copy).
  void memory_pages(size_t n, std::vector<const uint8_t*>& pages);

  // A sequence of at most max elements, each walked by elem(Archive&, T&).
  template <typename C, typename F>
  void seq(C& c, size_t max, F elem) {
    uint64_t n = c.size();
    io(n);
    if (r_) {
      if (n > max) fail(std::to_string(n) + " entries where at most " + std::to_string(max) + " fit");
      c.clear();
      c.resize(n);
    }
    for (auto& x : c) elem(*this, x);
  }
  // A sequence of plain values.
  template <typename T>
  void io(std::deque<T>& d, size_t max) {
    seq(d, max, [](Archive& a, T& x) { a.io(x); });
  }
  template <typename T>
  void io(std::vector<T>& d, size_t max) {
    seq(d, max, [](Archive& a, T& x) { a.io(x); });
  }
  void io(std::set<std::string>& s, size_t max);
  void io(std::vector<std::string>& s, size_t max);

  // A model's timed event: armed or not, when, and its place among events
  // due at the same time.  Every event of a scheduler must be walked (see
  // check_events).
  void io(Event& e);
  // After a save: throws std::logic_error naming an event of the scheduler
  // that no model saved (a model forgot one).
  void check_events(const Scheduler& s) const;

  // A check the reader makes (the saved board's shape must be this one's).
  void expect(bool ok, const std::string& what) {
    if (r_ && !ok) fail(what);
  }
  // A check of a value already read, or of a relation between values,
  // refused in the name of `field`.
  void check(bool ok, const char* field, const std::string& what) {
    if (!r_ || ok) return;
    const char* outer = field_;
    field_ = field;
    fail(what);
    field_ = outer;
  }
  // Refuses the snapshot: the section, the field being read (if named)
  // and what is wrong.
  [[noreturn]] void fail(const std::string& what) const;

 private:
  template <typename T>
  void io_raw(T& v) {
    if (w_) {
      w_->put_le((uint64_t)v, sizeof(T));
    } else {
      v = (T)r_->get_le(sizeof(T));
    }
  }
  StateWriter* w_ = nullptr;
  StateReader* r_ = nullptr;
  uint32_t version_ = 0;
  const char* field_ = nullptr;
  std::set<const Event*> seen_;
};

}  // namespace vb
