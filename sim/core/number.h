// Numbers typed by a person on a command line: decimal (no leading zeros:
// 010 is octal to C and ten to a person) or hexadecimal with 0x, from 0 to
// max, and nothing else (no sign, no blanks, no other base).
#pragma once

#include <cstdint>
#include <string>

namespace vb {

inline bool parse_number(const std::string& s, uint64_t max, uint64_t& out) {
  uint64_t v = 0;
  size_t i = 0;
  unsigned base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (s.size() > 1 && s[0] == '0') {
    return false;
  }
  if (i >= s.size()) return false;
  for (; i < s.size(); i++) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = (unsigned)(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = (unsigned)(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = (unsigned)(c - 'A' + 10);
    else return false;
    if (v > (max - d) / base) return false;
    v = v * base + d;
  }
  out = v;
  return true;
}

}  // namespace vb
