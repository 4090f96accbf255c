// dnwsend: sends a file to the audio and download monitor in the framing
// of the PC's DNW tool (4-byte little-endian total size, the file, 16-bit
// byte sum), to a serial port (a real board's, or a pty) at 115200 8N1, or
// to a file or standard output (to pipe into a virtual board's UART0:
// vboard takes its standard input as what arrives on UART0).
//
// Choose the monitor's download entry (0) first: the frame has no start
// marker, and the monitor takes whatever arrives once it waits for one.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/host/dnw.h"

using namespace vb;

namespace {

const char* kUsage =
    "usage: dnwsend [--port DEVICE [--baud N] | -o PATH] FILE\n"
    "Sends FILE to the audio and download monitor as a DNW download frame (4-byte\n"
    "little-endian total size, the file, 16-bit byte sum).  Choose the monitor's\n"
    "menu entry 0 (Download File by uart) first.\n"
    "\n"
    "  --port DEVICE  a serial port, e.g. /dev/ttyUSB0 or a pty: 8 data bits, no\n"
    "                 parity, 1 stop bit, no flow control (the default target:\n"
    "                 /dev/ttyS0)\n"
    "  --baud N       the port's rate (default 115200)\n"
    "  -o PATH        write the frame to PATH instead; - is standard output, e.g.\n"
    "                 { printf 0; dnwsend -o - song.wav; printf n1; } | vboard sound.elf\n"
    "  --help         this text\n"
    "  --version      the version of this program\n"
    "\n"
    "A file that does not fit the monitor's download area (at most 4,190,206\n"
    "bytes) is refused before anything is sent.  Progress goes to standard error:\n"
    "a bar on a terminal, a line per tenth otherwise.  At 115200 baud a 3.9 MB\n"
    "file takes about six minutes.\n";

[[noreturn]] void usage_error(const std::string& msg) {
  fprintf(stderr, "dnwsend: %s\n(see dnwsend --help)\n", msg.c_str());
  exit(2);
}

[[noreturn]] void fail(const std::string& msg) {
  fprintf(stderr, "dnwsend: %s\n", msg.c_str());
  exit(1);
}

speed_t speed_of(unsigned long baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
  }
}

// The port raw at the rate, 8N1, receiver on, no modem control or flow
// control.
void set_line(int fd, const std::string& dev, speed_t speed) {
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) fail(dev + ": not a serial port (" + strerror(errno) + ")");
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0 || tcsetattr(fd, TCSANOW, &t) != 0)
    fail(dev + ": cannot set the line (" + strerror(errno) + ")");
}

class Progress {
 public:
  explicit Progress(uint64_t total) : total_(total), tty_(isatty(2)), start_(std::chrono::steady_clock::now()) {}
  void update(uint64_t sent) {
    double s = seconds();
    if (tty_) {
      if (sent < total_ && s - last_ < 0.1) return;
      last_ = s;
      fprintf(stderr, "\r%s\x1b[K", dnw::progress_bar(sent, total_, s).c_str());
      if (sent == total_) fputc('\n', stderr);
    } else {
      int tenth = total_ ? (int)(sent * 10 / total_) : 10;
      if (tenth <= last_tenth_ && sent < total_) return;
      if (sent == total_ && done_) return;
      last_tenth_ = tenth;
      done_ = sent == total_;
      fprintf(stderr, "dnwsend: %s\n", dnw::progress_text(sent, total_, s).c_str());
    }
  }

 private:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  uint64_t total_;
  bool tty_;
  std::chrono::steady_clock::time_point start_;
  double last_ = -1;
  int last_tenth_ = -1;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string port, out, file;
  unsigned long baud = 115200;
  bool have_port = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](const char* opt) -> std::string {
      if (i + 1 >= argc) usage_error(std::string(opt) + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      printf("dnwsend %s\n", VBOARD_VERSION);
      return 0;
    } else if (a == "--port") {
      port = value("--port");
      have_port = true;
    } else if (a == "--baud") {
      std::string v = value("--baud");
      char* end = nullptr;
      baud = strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end || !speed_of(baud))
        usage_error("--baud takes a standard rate (1200 ... 921600), not " + v);
    } else if (a == "-o") {
      out = value("-o");
    } else if (a.size() > 1 && a[0] == '-') {
      usage_error("unknown option " + a);
    } else if (file.empty()) {
      file = a;
    } else {
      usage_error("more than one file given (" + file + ", " + a + ")");
    }
  }
  if (file.empty()) usage_error("no file given");
  if (have_port && !out.empty()) usage_error("give either --port or -o, not both");
  if (!have_port && out.empty()) port = "/dev/ttyS0";

  // Everything is checked before a byte goes out.
  std::vector<uint8_t> data;
  try {
    data = dnw::read_download(file);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  std::vector<uint8_t> f = dnw::frame(data);

  int fd;
  std::string target = out.empty() ? port : out == "-" ? "standard output" : out;
  if (!out.empty()) {
    fd = out == "-" ? 1 : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(out + ": " + strerror(errno));
  } else {
    fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(port + ": " + strerror(errno));
    set_line(fd, port, speed_of(baud));
  }

  fprintf(stderr, "dnwsend: %s (%s bytes, checksum 0x%04x) to %s\n", file.c_str(),
          dnw::grouped(data.size()).c_str(), dnw::checksum(data), target.c_str());
  Progress progress(f.size());
  size_t sent = 0;
  progress.update(0);
  while (sent < f.size()) {
    size_t chunk = std::min<size_t>(f.size() - sent, 256);
    ssize_t n = write(fd, f.data() + sent, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(target + ": " + strerror(errno) + " after " + dnw::grouped(sent) + " bytes");
    }
    sent += (size_t)n;
    // On a serial port, count what has left the line, not what the
    // driver buffers.
    if (out.empty() && sent == f.size()) tcdrain(fd);
    progress.update(sent);
  }
  if (out.empty()) tcdrain(fd);
  if (fd != 1 && close(fd) != 0) fail(target + ": " + strerror(errno));
  return 0;
}
