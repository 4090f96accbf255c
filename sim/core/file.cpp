#include "sim/core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vb {

std::vector<uint8_t> read_file(const std::string& path, size_t max_bytes) {
  auto fail = [&](const std::string& why) { throw std::runtime_error(path + ": " + why); };
  // Non-blocking open: a FIFO without a writer opens at once (and then
  // reads as empty) instead of waiting for one.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    fail(strerror(e));
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    fail("is a directory, not an image file");
  }
  auto too_large = [&](const std::string& size) {
    close(fd);
    fail("too large (" + size + "; at most " + std::to_string(max_bytes) + " bytes fit)");
  };
  if (S_ISREG(st.st_mode) && (uint64_t)st.st_size > max_bytes) too_large(std::to_string(st.st_size) + " bytes");
  // Blocking reads from here on (a pipe's writer may still be starting).
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<uint8_t> b;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      fail(strerror(e));
    }
    if (n == 0) break;
    if (b.size() + (size_t)n > max_bytes) too_large("more than " + std::to_string(max_bytes) + " bytes");
    b.insert(b.end(), buf, buf + n);
  }
  close(fd);
  return b;
}

}  // namespace vb
