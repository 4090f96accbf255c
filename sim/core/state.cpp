/*
 * Saves a board's state as one checked block of bytes and restores it. StateFile wraps the body in
 * a header with magic, version, CRC and length; StateWriter and StateReader handle the nested,
 * versioned sections inside. A model has one state function for both directions: Archive writes
 * the fields when saving and overwrites them when loading, so the order of io calls is itself the
 * format. Owners must pass their events through io, which check_events confirms afterwards.
 */
#include "sim/core/state.h"

#include <cstdio>

#include "sim/core/dma_port.h"
#include "sim/core/iic_bus.h"
#include "sim/core/signals.h"

namespace vb {

// The common reflected CRC-32, as used by zlib and PNG: the nine characters 123456789 give
// 0xcbf43926. The table holds the effect of each byte value and is filled on the first call.
uint32_t crc32(const uint8_t* p, size_t n) {
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    made = true;
  }
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; i++) c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Backslash and quote are escaped too, so the result can stand inside quotes and be read back
// without doubt: a newline becomes \x0a.
std::string escape_bytes(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      s += (char)c;
    } else {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      s += b;
    }
  }
  return s;
}

// Before C++17 a static constexpr array whose address is used needs this definition outside its
// class.
constexpr char StateFile::kMagic[8];

// The CRC covers the body alone, not the header. check reads the fields back in this same order.
std::vector<uint8_t> StateFile::wrap(const std::vector<uint8_t>& body) {
  StateWriter w;
  w.put(kMagic, 8);
  w.put_le(kVersion, 4);
  w.put_le(crc32(body.data(), body.size()), 4);
  w.put_u64(body.size());
  w.put(body.data(), body.size());
  return std::move(w.bytes());
}

// The order of the tests decides which error is seen: a file of another format version is reported
// as such and not as corrupted. The size test against kHeader must come before the subtractions
// below, which are unsigned and would wrap.
void StateFile::check(const std::vector<uint8_t>& f) {
  if (f.size() < 8 || std::memcmp(f.data(), kMagic, 8) != 0)
    throw StateError("not a vboard snapshot (no snapshot magic at its start)");
  if (f.size() < kHeader) throw StateError("snapshot truncated in its header (" + std::to_string(f.size()) + " bytes)");
  StateReader r(f.data() + 8, kHeader - 8);
  uint32_t version = (uint32_t)r.get_le(4);
  uint32_t crc = (uint32_t)r.get_le(4);
  uint64_t len = r.get_le(8);
  if (version != kVersion)
    throw StateError("snapshot format version " + std::to_string(version) + "; this vboard reads version " +
                     std::to_string(kVersion));
  if (len > kMaxBody) throw StateError("snapshot body of " + std::to_string(len) + " bytes is larger than any board's state");
  if (f.size() - kHeader < len)
    throw StateError("snapshot truncated: " + std::to_string(f.size() - kHeader) + " of " + std::to_string(len) +
                     " bytes of its body");
  if (f.size() - kHeader > len)
    throw StateError("snapshot has " + std::to_string(f.size() - kHeader - len) + " bytes after its end");
  if (crc32(f.data() + kHeader, f.size() - kHeader) != crc) throw StateError("snapshot corrupted (its CRC does not match)");
}

std::vector<uint8_t> StateFile::unwrap(const std::vector<uint8_t>& f) {
  check(f);
  return std::vector<uint8_t>(f.begin() + kHeader, f.end());
}

std::string StateWriter::path() const {
  std::string s;
  for (size_t i = 0; i < names_.size(); i++) s += (i ? "/" : "") + names_[i];
  return s;
}

// Writes name length, name, version and an 8-byte length that stays 0 until end_section. The
// name's length has one byte, so names must stay below 256 bytes.
void StateWriter::begin_section(const std::string& name, uint32_t version) {
  names_.push_back(name);
  put_le(name.size(), 1);
  put(name.data(), name.size());
  put_le(version, 4);
  open_.push_back(buf_.size());
  put_u64(0);
}

void StateWriter::end_section() {
  size_t at = open_.back();
  open_.pop_back();
  names_.pop_back();
  // The length leaves out its own 8 bytes. For a section named uart at the start of the buffer,
  // the field sits at 1 + 4 + 4 = 9; with 4 bytes of body the buffer is 21 long, and 21 - 9 - 8
  // gives 4. An outer section's length includes its inner sections whole.
  uint64_t len = buf_.size() - at - 8;
  for (int i = 0; i < 8; i++) buf_[at + i] = (uint8_t)(len >> (8 * i));
}

std::string StateReader::where() const {
  if (open_.empty()) return "snapshot";
  std::string s = "snapshot section ";
  for (size_t i = 0; i < open_.size(); i++) s += (i ? "/" : "") + open_[i].name;
  return s;
}

void StateReader::fail(const std::string& what) const { throw StateError(where() + ": " + what); }

void StateReader::get(void* out, size_t n) {
  // Compares n with the distance left instead of forming p_ + n, which could overflow for a huge
  // n.
  if ((size_t)(limit() - p_) < n)
    fail(open_.empty() ? "truncated" : "its data ends early (" + std::to_string(n) + " more bytes wanted)");
  // An empty vector may pass a null pointer, which memcpy does not allow even for 0 bytes.
  if (n) std::memcpy(out, p_, n);
  p_ += n;
}

// Hands out a pointer into the input instead of a copy, so the result is good only as long as the
// input bytes are. memory_pages relies on this to avoid copying pages twice.
const uint8_t* StateReader::take(size_t n) {
  if ((size_t)(limit() - p_) < n)
    fail(open_.empty() ? "truncated" : "its data ends early (" + std::to_string(n) + " more bytes wanted)");
  const uint8_t* at = p_;
  p_ += n;
  return at;
}

// n may be at most 8, the size of the local buffer.
uint64_t StateReader::get_le(int n) {
  uint8_t b[8];
  get(b, n);
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v |= (uint64_t)b[i] << (8 * i);
  return v;
}

uint32_t StateReader::begin_section(const std::string& name, uint32_t max_version) {
  if (left() == 0) fail("ends where section \"" + name + "\" was expected");
  size_t nlen = (size_t)get_le(1);
  std::string got(nlen, '\0');
  get(&got[0], nlen);
  // The name found comes from the file and may hold any bytes, so it is escaped before it goes
  // into the message.
  if (got != name) fail("section \"" + escape_bytes(got) + "\" where \"" + name + "\" was expected");
  uint32_t version = (uint32_t)get_le(4);
  uint64_t len = get_le(8);
  if (len > left())
    fail("section \"" + name + "\" claims " + std::to_string(len) + " bytes, only " + std::to_string(left()) +
         " follow");
  // Pushed before the version test, so that a version error names this section in its path. The
  // length was checked first, which keeps the section's end inside the enclosing data.
  open_.push_back({name, p_ + len});
  if (version == 0 || version > max_version)
    fail("version " + std::to_string(version) + " (this vboard reads up to " + std::to_string(max_version) + ")");
  return version;
}

void StateReader::end_section() {
  // A section must be read to its last byte. Leftovers mean that reader and writer disagree on the
  // layout, and going on would misread what follows.
  if (p_ != open_.back().end) fail(std::to_string(open_.back().end - p_) + " bytes left unread (a longer section than this vboard writes)");
  open_.pop_back();
}

// When loading, the reader throws and adds the section path; the last throw is reached only when
// saving.
void Archive::fail(const std::string& what) const {
  std::string w = field_ ? std::string("field ") + field_ + ": " + what : what;
  if (r_) r_->fail(w);
  throw StateError(w);
}

void Archive::io(std::string& s, size_t max) {
  uint64_t n = s.size();
  io(n);
  if (r_) {
    // n is now the count from the file, so it is tested before the string grows to that size.
    if (n > max) fail("a text of " + std::to_string(n) + " bytes where at most " + std::to_string(max) + " fit");
    s.assign((size_t)n, '\0');
    r_->get(&s[0], (size_t)n);
  } else {
    w_->put(s.data(), s.size());
  }
}

void Archive::io(std::vector<uint8_t>& v, size_t max) {
  uint64_t n = v.size();
  io(n);
  if (r_) {
    if (n > max) fail(std::to_string(n) + " bytes where at most " + std::to_string(max) + " fit");
    v.assign((size_t)n, 0);
    r_->get(v.data(), (size_t)n);
  } else {
    w_->put(v.data(), v.size());
  }
}

// The length is fixed by the board: it is stored only to be compared on loading, and nothing is
// resized.
void Archive::io_bytes(uint8_t* p, size_t n) {
  uint64_t len = n;
  io(len);
  if (r_ && len != n) fail(std::to_string(len) + " bytes where the board has " + std::to_string(n));
  if (r_) r_->get(p, n);
  else w_->put(p, n);
}

// Stores only the pages that hold some byte other than fill. With n = 10000 there are 3 pages, the
// last of 10000 - 8192 = 1808 bytes; if only page 1 was touched, just that index and its 4096
// bytes are written. The layout must match what memory_pages reads.
void Archive::io_memory(uint8_t* p, size_t n, uint8_t fill) {
  constexpr size_t kPage = 4096;
  size_t pages = (n + kPage - 1) / kPage;
  if (r_) {
    std::vector<const uint8_t*> at;
    // Reads and checks the whole page list before the loop changes memory, so a bad list leaves p
    // as it was.
    memory_pages(n, at);
    for (size_t i = 0; i < pages; i++) {
      size_t len = std::min(kPage, n - i * kPage);
      if (at[i]) std::memcpy(p + i * kPage, at[i], len);
      else std::memset(p + i * kPage, fill, len);
    }
    return;
  }
  uint64_t size = n;
  io(size);
  {
    std::vector<uint32_t> used;
    for (size_t i = 0; i < pages; i++) {
      size_t len = std::min(kPage, n - i * kPage);
      const uint8_t* q = p + i * kPage;
      for (size_t k = 0; k < len; k++)
        if (q[k] != fill) {
          used.push_back((uint32_t)i);
          break;
        }
    }
    w_->put_le(used.size(), 8);
    for (uint32_t i : used) {
      w_->put_le(i, 4);
      w_->put(p + (size_t)i * kPage, std::min(kPage, n - (size_t)i * kPage));
    }
  }
}

// Leaves in at one pointer for each page, null for a page that was not stored and so holds only
// the fill byte. The pointers lead into the snapshot's bytes, which must outlive their use.
void Archive::memory_pages(size_t n, std::vector<const uint8_t*>& at) {
  constexpr size_t kPage = 4096;
  if (!r_) throw std::logic_error("memory_pages: not restoring");
  uint64_t size = n;
  io(size);
  expect(size == n, std::to_string(size) + " bytes of memory where the board has " + std::to_string(n));
  size_t pages = (n + kPage - 1) / kPage;
  uint64_t count = r_->get_le(8);
  if (count > pages) fail(std::to_string(count) + " pages of memory where the board has " + std::to_string(pages));
  at.assign(pages, nullptr);
  for (uint64_t k = 0; k < count; k++) {
    uint32_t i = (uint32_t)r_->get_le(4);
    if (i >= pages) fail("memory page " + std::to_string(i) + " beyond the board's " + std::to_string(pages));
    at[i] = r_->take(std::min(kPage, n - (size_t)i * kPage));
  }
}

// A set iterates in sorted order, so equal sets give equal bytes.
void Archive::io(std::set<std::string>& s, size_t max) {
  std::vector<std::string> v(s.begin(), s.end());
  io(v, max);
  if (r_) s = std::set<std::string>(v.begin(), v.end());
}

void Archive::io(std::vector<std::string>& v, size_t max) {
  seq(v, max, [](Archive& a, std::string& x) { a.io(x, 4096); });
}

void Archive::io(Event& e) {
  bool armed = e.armed();
  Ps at = e.when();
  uint64_t seq = e.seq();
  io(armed);
  io(at);
  io(seq);
  // Events are remembered by address in both directions; check_events compares these with the
  // scheduler's list.
  seen_.insert(&e);
  if (r_) e.restore(armed, at, seq);
}

// Call it only after every model has gone through this archive. A forgotten event is a mistake in
// the program and not in the snapshot, hence logic_error instead of StateError.
void Archive::check_events(const Scheduler& s) const {
  for (const Event* e : s.events())
    if (!e->host_poll() && !seen_.count(e))
      throw std::logic_error("snapshot: the event \"" + e->name() + "\" was not saved by the model that owns it");
}

void Clock::state(Archive& a) {
  a.io(hz_, "MCLK");
  a.io(epoch_ps_, "epoch");
  a.io(epoch_cycles_, "epoch cycles");
  a.io(cycles, "cycles");
  // Board time is the epoch's time and the cycles since it at MCLK: the
  // count never runs behind its epoch, and the time it gives is one the
  // board can reach.  (Which MCLK the clock registers give is checked
  // where they are, in the clock and power block's section.)
  a.check(hz_ != 0, "MCLK", "MCLK of 0 Hz");
  a.check(cycles >= epoch_cycles_, "cycles",
          "the cycle count " + std::to_string(cycles) + " before its epoch's " + std::to_string(epoch_cycles_));
  // The count goes on from here: one a run can reach and still count on
  // from (2^60 cycles is centuries at any MCLK the PLL makes).
  a.check(cycles < (1ull << 60), "cycles", "a cycle count of " + std::to_string(cycles) + " that no run reaches");
  // The tests on hz_ and cycles protect the division and the unsigned subtraction below.
  if (a.loading() && hz_ != 0 && cycles >= epoch_cycles_) {
    // Multiplies before dividing to keep fractions of a second, which needs 128 bits: close to
    // 2^60 cycles times the picoseconds in a second does not fit in 64. At 64 MHz, 32 million
    // cycles past the epoch add half a second.
    unsigned __int128 t = (unsigned __int128)(cycles - epoch_cycles_) * kPsPerSec / hz_ + epoch_ps_;
    a.check(t < (unsigned __int128)kNever / 2, "cycles", "a board time beyond any run's");
  }
}

// Only the sequence counter is kept here; the events themselves are saved by the models that own
// them.
void Scheduler::state(Archive& a) { a.io(seq_); }

void IrqLine::state(Archive& a) { a.io(level_); }

void DmaRequest::state(Archive& a) { a.io(on_); }

// The longest bit a frame can have: a UART at its slowest (divisor 65536
// at the lowest MCLK) takes about 7 s.
constexpr Ps kMaxBitPs = 100 * kPsPerSec;

void SerialFrame::state(Archive& a, bool in_use) {
  a.io(bits);
  a.io(nbits, "frame length");
  a.io(bit_ps, "frame bit time");
  a.io_enum(code, 3, "frame line code");
  // A level change carries an empty frame with nbits 0. Its fields are still stored so that items
  // share one layout, but the limits below would wrongly reject it.
  if (!in_use) return;
  a.check(nbits >= 1 && nbits <= 32, "frame length", std::to_string(nbits) + " bits in a frame (1..32 fit)");
  a.check(bit_ps >= 1 && bit_ps <= kMaxBitPs, "frame bit time", "a frame's bit of " + std::to_string(bit_ps) + " ps");
}

// Sets the levels without calling on_cts or the taps, so owners must restore their own view of
// nCTS. The event is saved beside the queue it serves and comes back armed as it was.
void SerialPort::state(Archive& a) {
  a.io(rts_);
  a.io(cts_);
  a.seq(inflight_, 1u << 20, [](Archive& a, Item& i) {
    a.io(i.at);
    a.io(i.is_frame);
    i.f.state(a, i.is_frame);
    a.io(i.level);
  });
  a.io(ev_);
}

// Pointers mean nothing in another run, so the selection is saved as positions: with the second of
// two devices selected, sel is {1}. Devices must therefore be attached in the same order before
// loading.
void IicBus::state(Archive& a) {
  std::vector<int32_t> sel;
  for (IicDevice* d : selected_)
    sel.push_back((int32_t)(std::find(devices_.begin(), devices_.end(), d) - devices_.begin()));
  a.io(sel, devices_.size());
  // Must come before the positions are used as indexes below.
  for (int32_t i : sel) a.expect(i >= 0 && (size_t)i < devices_.size(), "an IIC device the bus does not have");
  if (a.loading()) {
    selected_.clear();
    for (int32_t i : sel) selected_.push_back(devices_[i]);
  }
  a.io(expect_address_);
  a.io(reading_);
}

}  // namespace vb
