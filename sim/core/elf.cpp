#include "sim/core/elf.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vb {

namespace {
template <typename T>
T get(const std::vector<uint8_t>& b, size_t off, const std::string& path) {
  if (off + sizeof(T) > b.size()) throw std::runtime_error(path + ": truncated ELF file");
  T v;
  memcpy(&v, b.data() + off, sizeof(T));
  return v;
}
}  // namespace

bool ElfImage::looks_like_elf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char m[4] = {};
  f.read(m, 4);
  return f && memcmp(m, "\x7f" "ELF", 4) == 0;
}

ElfImage ElfImage::read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error(path + ": cannot open");
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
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
  for (unsigned i = 0; i < phnum; i++) {
    size_t p = phoff + (size_t)i * phentsize;
    if (get<uint32_t>(b, p, path) != 1) continue;  // PT_LOAD
    uint32_t off = get<uint32_t>(b, p + 4, path), vaddr = get<uint32_t>(b, p + 8, path);
    uint32_t paddr = get<uint32_t>(b, p + 12, path), filesz = get<uint32_t>(b, p + 16, path);
    uint32_t memsz = get<uint32_t>(b, p + 20, path);
    if ((size_t)off + filesz > b.size()) throw std::runtime_error(path + ": segment beyond the end of the file");
    ElfSegment s{paddr, vaddr, std::vector<uint8_t>(b.begin() + off, b.begin() + off + filesz), memsz};
    img.segments.push_back(std::move(s));
  }
  if (img.segments.empty()) throw std::runtime_error(path + ": no loadable segments");
  // Symbols from .symtab and its string table.
  for (unsigned i = 0; i < shnum && shentsize >= 40; i++) {
    size_t sh = shoff + (size_t)i * shentsize;
    if (get<uint32_t>(b, sh + 4, path) != 2) continue;  // SHT_SYMTAB
    uint32_t off = get<uint32_t>(b, sh + 16, path), size = get<uint32_t>(b, sh + 20, path);
    uint32_t link = get<uint32_t>(b, sh + 24, path), entsize = get<uint32_t>(b, sh + 36, path);
    size_t strsh = shoff + (size_t)link * shentsize;
    uint32_t stroff = get<uint32_t>(b, strsh + 16, path), strsize = get<uint32_t>(b, strsh + 20, path);
    if (entsize < 16 || (size_t)off + size > b.size() || (size_t)stroff + strsize > b.size())
      throw std::runtime_error(path + ": malformed symbol table");
    for (uint32_t e = 0; e + entsize <= size; e += entsize) {
      uint32_t name = get<uint32_t>(b, off + e, path);
      uint32_t value = get<uint32_t>(b, off + e + 4, path), sz = get<uint32_t>(b, off + e + 8, path);
      uint8_t info = b[off + e + 12];
      uint16_t shndx = get<uint16_t>(b, off + e + 14, path);
      if (name >= strsize || shndx == 0) continue;
      const char* n = reinterpret_cast<const char*>(b.data() + stroff + name);
      size_t len = strnlen(n, strsize - name);
      std::string s(n, len);
      if (s.empty() || s[0] == '$') continue;  // mapping symbols
      int type = info & 15;
      if (type == 4) continue;  // STT_FILE
      bool global = (info >> 4) != 0;
      auto it = img.symbols.find(s);
      if (it == img.symbols.end() || global) img.symbols[s] = {value, sz};
    }
  }
  return img;
}

}  // namespace vb
