/*
 * Turns the bytes of an executable into an ElfImage, reporting bad input as exceptions that name
 * the path. parse checks the header and the extent of both header tables first, then makes three
 * passes: program headers give the segments, note sections the notes, and symbol tables the name
 * map. Offsets and sizes found inside a table are checked again before the bytes they point to are
 * used. The result holds copies, so the input buffer may go once parse returns.
 */
#include "sim/core/elf.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/core/file.h"

namespace vb {

namespace {
// Copies with memcpy because off need not be aligned for T. The bytes are taken in host order,
// which matches the file on a little-endian host.
template <typename T>
T get(const std::vector<uint8_t>& b, size_t off, const std::string& path) {
  if (off + sizeof(T) > b.size()) throw std::runtime_error(path + ": truncated ELF file");
  T v;
  memcpy(&v, b.data() + off, sizeof(T));
  return v;
}
}  // namespace

bool ElfImage::looks_like_elf(const std::vector<uint8_t>& b) {
  return b.size() >= 4 && memcmp(b.data(), "\x7f" "ELF", 4) == 0;
}

ElfImage ElfImage::read(const std::string& path) { return parse(read_file(path, kMaxFile), path); }

ElfImage ElfImage::parse(const std::vector<uint8_t>& b, const std::string& path) {
  // An ELF32 header is 52 bytes, so past this test the fixed header reads below cannot run off the
  // end.
  if (b.size() < 52 || memcmp(b.data(), "\x7f" "ELF", 4) != 0)
    throw std::runtime_error(path + ": not an ELF file");
  if (b[4] != 1 || b[5] != 1)
    throw std::runtime_error(path + ": not a 32-bit little-endian ELF file");
  if (get<uint16_t>(b, 18, path) != 40) throw std::runtime_error(path + ": not an ARM ELF file");
  if (get<uint16_t>(b, 16, path) != 2) throw std::runtime_error(path + ": not an executable ELF file");
  ElfImage img;
  img.entry = get<uint32_t>(b, 24, path);
  uint32_t phoff = get<uint32_t>(b, 28, path), shoff = get<uint32_t>(b, 32, path);
  uint16_t phentsize = get<uint16_t>(b, 42, path), phnum = get<uint16_t>(b, 44, path);
  uint16_t shentsize = get<uint16_t>(b, 46, path), shnum = get<uint16_t>(b, 48, path);
  // Counts and sizes are checked against the file before anything is read.
  if (phnum == 0) throw std::runtime_error(path + ": no program headers");
  if (phentsize != 32) throw std::runtime_error(path + ": program header entries of " + std::to_string(phentsize) +
                                                " bytes (an ELF32 program header is 32)");
  // The sum is made in 64 bits: phoff 0xfffffff0 with one 32-byte entry would wrap to 0x10 in 32
  // bits and pass.
  if ((uint64_t)phoff + (uint64_t)phnum * phentsize > b.size())
    throw std::runtime_error(path + ": program headers beyond the end of the file");
  // A file with no section headers is accepted; it simply yields no notes and no symbols.
  if (shnum && (uint64_t)shoff + (uint64_t)shnum * shentsize > b.size())
    throw std::runtime_error(path + ": section headers beyond the end of the file");
  for (unsigned i = 0; i < phnum; i++) {
    size_t p = phoff + (size_t)i * phentsize;
    if (get<uint32_t>(b, p, path) != 1) continue;  // PT_LOAD
    uint32_t off = get<uint32_t>(b, p + 4, path), vaddr = get<uint32_t>(b, p + 8, path);
    uint32_t paddr = get<uint32_t>(b, p + 12, path), filesz = get<uint32_t>(b, p + 16, path);
    uint32_t memsz = get<uint32_t>(b, p + 20, path);
    if ((size_t)off + filesz > b.size()) throw std::runtime_error(path + ": segment beyond the end of the file");
    // data holds filesz bytes only. memsz is kept beside it, and any excess over filesz is not
    // filled in here.
    ElfSegment s{paddr, vaddr, std::vector<uint8_t>(b.begin() + off, b.begin() + off + filesz), memsz};
    img.segments.push_back(std::move(s));
  }
  if (img.segments.empty()) throw std::runtime_error(path + ": no loadable segments");
  // The loader copies each segment's file bytes to its load address; two
  // that overlap would leave one half overwritten by the other.
  for (size_t i = 0; i < img.segments.size(); i++)
    for (size_t j = i + 1; j < img.segments.size(); j++) {
      const ElfSegment &x = img.segments[i], &y = img.segments[j];
      // The ranges are half-open and count file bytes, not memsz. A segment at 0x1000 with 0x100
      // bytes has xe 0x1100, so another starting at 0x1100 does not overlap it.
      uint64_t xa = x.paddr, xe = xa + x.data.size(), ya = y.paddr, ye = ya + y.data.size();
      if (xa < ye && ya < xe) {
        char m[96];
        snprintf(m, sizeof m, ": load segments overlap (0x%08x-0x%08x and 0x%08x-0x%08x)", (uint32_t)xa,
                 (uint32_t)(xe - 1), (uint32_t)ya, (uint32_t)(ye - 1));
        throw std::runtime_error(path + m);
      }
    }
  // Notes: entries of name size, descriptor size, type, then the name and
  // the descriptor, each padded to 4 bytes.
  for (unsigned i = 0; i < shnum && shentsize >= 40; i++) {
    // The loop needs entries of at least 40 bytes, the size of an ELF32 section header. With
    // smaller ones the notes and the symbols are skipped without an error.
    size_t sh = shoff + (size_t)i * shentsize;
    if (get<uint32_t>(b, sh + 4, path) != 7) continue;  // SHT_NOTE
    uint32_t off = get<uint32_t>(b, sh + 16, path), size = get<uint32_t>(b, sh + 20, path);
    if ((uint64_t)off + size > b.size()) throw std::runtime_error(path + ": note section beyond the end of the file");
    uint64_t p = off, end = (uint64_t)off + size;
    while (p + 12 <= end) {
      uint32_t namesz = get<uint32_t>(b, p, path), descsz = get<uint32_t>(b, p + 4, path);
      uint32_t type = get<uint32_t>(b, p + 8, path);
      // A name size of 5 rounds up to 8, which puts the descriptor 20 bytes after the entry's
      // start. The 3ull widens the sum, so a size near 2^32 cannot wrap to a small one and slip
      // past the check against end.
      uint64_t name_at = p + 12, desc_at = name_at + ((namesz + 3ull) & ~3ull);
      uint64_t next = desc_at + ((descsz + 3ull) & ~3ull);
      if (next > end) throw std::runtime_error(path + ": malformed note");
      const char* n = reinterpret_cast<const char*>(b.data() + name_at);
      // namesz counts the terminating NUL, which strnlen leaves out of the string; a name without
      // one stops at namesz. The descriptor is copied without its padding.
      ElfNote note{std::string(n, strnlen(n, namesz)), type,
                   std::vector<uint8_t>(b.begin() + desc_at, b.begin() + desc_at + descsz)};
      img.notes.push_back(std::move(note));
      p = next;
    }
  }
  // Symbols from .symtab and its string table.
  for (unsigned i = 0; i < shnum && shentsize >= 40; i++) {
    size_t sh = shoff + (size_t)i * shentsize;
    if (get<uint32_t>(b, sh + 4, path) != 2) continue;  // SHT_SYMTAB
    uint32_t off = get<uint32_t>(b, sh + 16, path), size = get<uint32_t>(b, sh + 20, path);
    uint32_t link = get<uint32_t>(b, sh + 24, path), entsize = get<uint32_t>(b, sh + 36, path);
    // link is the section index of the string table, and it must be in range before that section's
    // header is read.
    if (link >= shnum) throw std::runtime_error(path + ": malformed symbol table");
    size_t strsh = shoff + (size_t)link * shentsize;
    uint32_t stroff = get<uint32_t>(b, strsh + 16, path), strsize = get<uint32_t>(b, strsh + 20, path);
    // The minimum of 16 covers the fields read from each entry and also keeps the loop moving, as
    // an entsize of 0 would never advance e.
    if (entsize < 16 || (size_t)off + size > b.size() || (size_t)stroff + strsize > b.size())
      throw std::runtime_error(path + ": malformed symbol table");
    for (uint32_t e = 0; e + entsize <= size; e += entsize) {
      uint32_t name = get<uint32_t>(b, off + e, path);
      uint32_t value = get<uint32_t>(b, off + e + 4, path), sz = get<uint32_t>(b, off + e + 8, path);
      uint8_t info = b[off + e + 12];
      uint16_t shndx = get<uint16_t>(b, off + e + 14, path);
      // Section index 0 marks a symbol this file refers to but does not define, so its value is no
      // address.
      if (name >= strsize || shndx == 0) continue;
      const char* n = reinterpret_cast<const char*>(b.data() + stroff + name);
      // The search for the NUL is bounded by what is left of the string table, so an unterminated
      // last name ends with the table.
      size_t len = strnlen(n, strsize - name);
      std::string s(n, len);
      if (s.empty() || s[0] == '$') continue;  // mapping symbols
      int type = info & 15;
      if (type == 4) continue;  // STT_FILE
      bool global = (info >> 4) != 0;
      auto it = img.symbols.find(s);
      // A non-local symbol replaces an entry of the same name, while a local one only fills a gap.
      // For info 0x12 the type is 2 and the binding 1, so it replaces.
      if (it == img.symbols.end() || global) img.symbols[s] = {value, sz};
    }
  }
  return img;
}

}  // namespace vb
