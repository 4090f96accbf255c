/*
 * Prints a summary of a snapshot by parsing its bytes directly, without making a board. The
 * unwrapped body is split into top-level sections by their headers; the start of "board" and the
 * "clock" section nested in "chip" are then decoded field by field. A summary line whose section
 * is absent is left out, while a malformed header or value throws StateError.
 */
#include "sim/host/snapshot_info.h"

#include <cstdio>
#include <vector>

#include "sim/core/state.h"

namespace vb {

namespace {

// Text from the file, shown safely: printable ASCII as it is, the rest
// as \xHH.
std::string printable(const std::string& s) {
  std::string out;
  char b[8];
  for (unsigned char c : s) {
    // The backslash is escaped as well, so a \x in the result is never text from the file. A
    // newline comes out as \x0a.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += (char)c;
    } else {
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out;
}

std::string size_text(uint64_t n) {
  char b[32];
  // A unit is used from 10 upwards and rounded down: 10239 stays "10239 bytes", 10240 becomes "10
  // KB".
  if (n >= 10 * 1024 * 1024) std::snprintf(b, sizeof b, "%llu MB", (unsigned long long)(n >> 20));
  else if (n >= 10 * 1024) std::snprintf(b, sizeof b, "%llu KB", (unsigned long long)(n >> 10));
  else std::snprintf(b, sizeof b, "%llu bytes", (unsigned long long)n);
  return b;
}

// data points into the body passed to sections(), so a Section must not outlive that buffer.
struct Section {
  std::string name;
  uint32_t version;
  const uint8_t* data;
  uint64_t len;
};

// The sections at one level of a body (their payloads not opened).
std::vector<Section> sections(const uint8_t* p, uint64_t n) {
  std::vector<Section> v;
  uint64_t i = 0;
  while (i < n) {
    if (n - i < 1) throw StateError("snapshot: a section header is cut short");
    size_t nl = p[i];
    // A header is one length byte, the name, then 12 bytes: a 4-byte version and an 8-byte payload
    // length, both little-endian.
    if (n - i < 1 + nl + 12) throw StateError("snapshot: a section header is cut short");
    Section s;
    s.name.assign((const char*)p + i + 1, nl);
    const uint8_t* h = p + i + 1 + nl;
    s.version = (uint32_t)h[0] | (uint32_t)h[1] << 8 | (uint32_t)h[2] << 16 | (uint32_t)h[3] << 24;
    s.len = 0;
    for (int k = 0; k < 8; k++) s.len |= (uint64_t)h[4 + k] << (8 * k);
    s.data = h + 12;
    uint64_t start = i + 1 + nl + 12;
    // Compared by subtraction, since start + s.len could wrap round for a huge length; start <= n
    // holds from the check above.
    if (s.len > n - start)
      throw StateError("snapshot section \"" + printable(s.name) + "\" claims more bytes than the file holds");
    v.push_back(s);
    i = start + s.len;
  }
  return v;
}

const Section* find(const std::vector<Section>& v, const std::string& name) {
  for (const auto& s : v)
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace

std::string describe_snapshot(const Snapshot& snap) {
  std::vector<uint8_t> body = StateFile::unwrap(snap.file);
  std::vector<Section> top = sections(body.data(), body.size());
  std::string out;
  char b[200];
  std::snprintf(b, sizeof b, "snapshot format %u, %s\n", StateFile::kVersion, size_text(snap.file.size()).c_str());
  out += b;
  if (const Section* bs = find(top, "board")) {
    StateReader r(bs->data, (size_t)bs->len);
    // Reads an 8-byte length and that many characters. The limit is tested before the string is
    // allocated, so a corrupt length cannot ask for a huge one.
    auto text = [&r](const char* what) {
      uint64_t n = r.get_le(8);
      if (n > 256) r.fail(std::string(what) + " longer than 256 bytes");
      std::string s((size_t)n, '\0');
      r.get(&s[0], (size_t)n);
      return s;
    };
    std::string variant = text("the board variant");
    // The reader only moves forward, so these reads must keep the order of the fields: variant,
    // two flag bytes, image, entry.
    bool eeprom = r.get_le(1) != 0, nand = r.get_le(1) != 0;
    std::string image = text("the image");
    uint32_t entry = (uint32_t)r.get_le(4);
    out += "board:   \"" + printable(variant) + "\" variant, " + (eeprom ? "with" : "without") + " the EEPROM" +
           (nand ? ", NAND flash fitted" : "") + "\n";
    std::snprintf(b, sizeof b, "image:   %s (entry 0x%08x)\n", printable(image).c_str(), entry);
    out += b;
  }
  if (const Section* chip = find(top, "chip")) {
    std::vector<Section> in = sections(chip->data, chip->len);
    if (const Section* clk = find(in, "clock")) {
      StateReader r(clk->data, (size_t)clk->len);
      uint64_t hz = r.get_le(8), epoch_ps = r.get_le(8), epoch_cycles = r.get_le(8), cycles = r.get_le(8);
      // Keeps the next line from dividing by zero and its subtraction from wrapping.
      if (hz == 0 || cycles < epoch_cycles) r.fail("a clock that cannot be (MCLK 0 Hz, or cycles before its epoch)");
      // The product needs 128 bits: 48,000,000 cycles at 48 MHz is one second, but times 10^12 ps
      // it is 4.8e19, above the 64-bit limit of about 1.8e19.
      Ps t = epoch_ps + (Ps)((unsigned __int128)(cycles - epoch_cycles) * kPsPerSec / hz);
      std::snprintf(b, sizeof b, "time:    board time %s, %llu MCLK cycles at %llu Hz\n", fmt_time(t).c_str(),
                    (unsigned long long)cycles, (unsigned long long)hz);
      out += b;
    }
  }
  out += "sections:\n";
  for (const auto& s : top) {
    std::snprintf(b, sizeof b, "  %-16s version %u, %s\n", printable(s.name).c_str(), s.version, size_text(s.len).c_str());
    out += b;
  }
  return out;
}

}  // namespace vb
