// A small reader for 32-bit little-endian ARM ELF executables: loadable
// segments (at their load addresses), the symbol table and the notes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vb {

struct ElfSegment {
  uint32_t paddr;   // load address
  uint32_t vaddr;   // execution address
  std::vector<uint8_t> data;  // file bytes
  uint32_t memsz;
};

// A note (SHT_NOTE section entry): owner name, type, descriptor bytes.
struct ElfNote {
  std::string name;
  uint32_t type;
  std::vector<uint8_t> desc;
};

struct ElfSymbol {
  uint32_t value;
  uint32_t size;
};

class ElfImage {
 public:
  // Largest ELF file read (images with their debug information).
  static constexpr size_t kMaxFile = 64u << 20;
  // Throws std::runtime_error with a clear message (naming `path`) on a
  // missing, oversized or malformed file.
  static ElfImage read(const std::string& path);
  static ElfImage parse(const std::vector<uint8_t>& bytes, const std::string& path);
  static bool looks_like_elf(const std::vector<uint8_t>& bytes);

  uint32_t entry = 0;
  std::vector<ElfSegment> segments;
  std::map<std::string, ElfSymbol> symbols;
  std::vector<ElfNote> notes;
};

}  // namespace vb
