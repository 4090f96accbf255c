// Reading an input file whole, once, with a bound: works for regular
// files, pipes and process substitutions (read once, never reopened), does
// not block on a FIFO that has no writer, and never reads more than the
// caller can use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vb {

// The file's bytes.  Throws std::runtime_error naming the file: it cannot
// be opened or read, is a directory, or holds more than max_bytes ("too
// large" with the limit).
std::vector<uint8_t> read_file(const std::string& path, size_t max_bytes);

}  // namespace vb
