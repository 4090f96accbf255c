/*
 * Turns a file into the byte frame sent over the serial line and formats the progress shown while
 * it goes. read_download checks and loads the file, and frame then wraps those bytes with their
 * length and checksum. The progress functions hold no state: the caller passes the running counts
 * each time.
 */
#include "sim/host/dnw.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/core/file.h"

namespace vb {
namespace dnw {

// Bytes ff ff 02 add up to 0x200. A wrap of the 32-bit sum would leave its low 16 bits correct.
uint16_t checksum(const std::vector<uint8_t>& file) {
  uint32_t sum = 0;
  for (uint8_t b : file) sum += b;
  return (uint16_t)sum;
}

std::vector<uint8_t> frame(const std::vector<uint8_t>& file) {
  if (file.size() > kMaxFile) throw std::length_error("file too large for a download frame");
  // A 3-byte file gives 9, sent as 09 00 00 00.
  uint32_t size = (uint32_t)file.size() + 6;
  std::vector<uint8_t> f;
  f.reserve(size);
  for (int i = 0; i < 4; i++) f.push_back((uint8_t)(size >> (8 * i)));
  f.insert(f.end(), file.begin(), file.end());
  uint16_t sum = checksum(file);
  f.push_back((uint8_t)sum);
  f.push_back((uint8_t)(sum >> 8));
  return f;
}

std::string grouped(uint64_t n) {
  std::string d = std::to_string(n), o;
  for (size_t i = 0; i < d.size(); i++) {
    // Counts the digits still to come; testing i keeps a comma from leading "123456".
    if (i && (d.size() - i) % 3 == 0) o += ',';
    o += d[i];
  }
  return o;
}

namespace {
std::string too_big(const std::string& path, const std::string& size) {
  char b[64];
  snprintf(b, sizeof b, "0x%08x", kDownloadAddr);
  return path + ": " + size + " does not fit the monitor's download area (at most " + grouped(kMaxFile) +
         " bytes from " + b + ")";
}
}  // namespace

std::vector<uint8_t> read_download(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error(path + ": " + strerror(errno));
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": is a directory, not a file to send");
  // Only a regular file's st_size is its length, so a pipe is left to the limit in read_file.
  if (S_ISREG(st.st_mode) && (uint64_t)st.st_size > kMaxFile)
    throw std::runtime_error(too_big(path, "a file of " + grouped((uint64_t)st.st_size) + " bytes"));
  try {
    return read_file(path, kMaxFile);
  } catch (const std::runtime_error& e) {
    // A pipe that goes on past the limit.
    if (std::string(e.what()).find("too large") != std::string::npos)
      throw std::runtime_error(too_big(path, "more than " + grouped(kMaxFile) + " bytes"));
    throw;
  }
}

std::string progress_text(uint64_t sent, uint64_t total, double seconds, double host_seconds) {
  int pct = total ? (int)(sent * 100 / total) : 100;
  std::string s = std::to_string(pct) + "% " + grouped(sent) + " of " + grouped(total) + " bytes";
  if (seconds > 0 && sent > 0) {
    double rate = sent / seconds;
    char b[64];
    if (rate >= 1000) snprintf(b, sizeof b, ", %.1f kB/s", rate / 1000);
    else snprintf(b, sizeof b, ", %.0f B/s", rate);
    s += b;
    if (sent < total) {
      // 1000 of 3000 bytes in 2 s, 4 s on the host, shows 500 B/s but 0:08 left.
      double pace = host_seconds > 0 ? sent / host_seconds : rate;
      long left = std::lround((total - sent) / pace);
      snprintf(b, sizeof b, ", %ld:%02ld left%s", left / 60, left % 60, host_seconds > 0 ? " (host time)" : "");
      s += b;
    }
  }
  return s;
}

std::string progress_bar(uint64_t sent, uint64_t total, double seconds, int width, double host_seconds) {
  // Needs sent <= total, or the count of dots goes negative.
  int filled = total ? (int)(sent * (uint64_t)width / total) : width;
  return "[" + std::string((size_t)filled, '#') + std::string((size_t)(width - filled), '.') + "] " +
         progress_text(sent, total, seconds, host_seconds);
}

}  // namespace dnw
}  // namespace vb
