// The PC end of the monitor's serial download, as the DNW tool frames it:
// the total frame size (4 bytes, least significant first; it counts
// itself, the file and the checksum), the file, and the 16-bit sum of the
// file's bytes (least significant first).  Nothing comes back: no
// acknowledgement, no time-out.
//
// The monitor stores the file and its checksum from 0x0c400000 and refuses
// a frame whose file does not fit below 0x0c7ff000 (where its stack may
// reach); a sender refuses such a file before sending a byte.
//
// Used by the download sender tool (tools/dnwsend) and by vboard's --send
// and Ctrl-A s; it needs nothing of the virtual board but its file reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vb {
namespace dnw {

constexpr uint32_t kDownloadAddr = 0x0c400000;
constexpr uint32_t kDownloadEnd = 0x0c7ff000;
// The largest file a frame may carry: it and its two checksum bytes end
// below kDownloadEnd.
constexpr uint32_t kMaxFile = kDownloadEnd - kDownloadAddr - 2;

uint16_t checksum(const std::vector<uint8_t>& file);
// The frame of a file (at most kMaxFile bytes).
std::vector<uint8_t> frame(const std::vector<uint8_t>& file);

// Reads a file to send.  Throws std::runtime_error naming it when it
// cannot be read, is a directory, or does not fit the download area.
std::vector<uint8_t> read_download(const std::string& path);

// "45% 1,835,008 of 4,089,446 bytes, 11.2 kB/s, 3:21 left" (the rate and
// the time left once a rate is known).  With host_seconds (the wall time
// the same bytes took, when it is not the line's own time: an unpaced
// virtual board), the time left is the host's at that pace.
std::string progress_text(uint64_t sent, uint64_t total, double seconds, double host_seconds = 0);
// The same behind a bar of `width` characters: "[#########...........] 45% ...".
std::string progress_bar(uint64_t sent, uint64_t total, double seconds, int width = 30, double host_seconds = 0);
// 4089446 -> "4,089,446"
std::string grouped(uint64_t n);

}  // namespace dnw
}  // namespace vb
