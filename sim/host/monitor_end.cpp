/*
 * Carries a line-based console over standard input and output or over TCP, one client at a time.
 * The owner calls poll() repeatedly; it accepts a client if there is none, gathers bytes into
 * line_, passes each finished line to on_line and sends back the reply and a prompt. A departed
 * TCP client makes room for the next, while the end of standard input is final.
 */
#include "sim/host/monitor_end.h"
#include "sim/host/listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vb {

namespace {
const char kPrompt[] = "(vboard) ";

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
}  // namespace

// Port digits follow strtoul's base 0, so "tcp:0x10" means port 16. out is untouched on failure.
bool MonitorEnd::Endpoint::parse(const std::string& s, Endpoint& out) {
  if (s == "stdio") {
    out = {false, 0};
    return true;
  }
  if (s.rfind("tcp:", 0) != 0 || s.size() == 4) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long p = std::strtoul(s.c_str() + 4, &end, 0);
  if (*end || errno || p > 65535 || s[4] == '-' || s[4] == '+') return false;
  out = {true, (uint16_t)p};
  return true;
}

MonitorEnd::MonitorEnd(const Endpoint& end) : tcp_(end.tcp) {
  if (!tcp_) {
    in_ = 0;
    out_ = 1;
    set_nonblock(0);
    send(kPrompt);
    return;
  }
  listen_ = listen_tcp("monitor", end.port, &port_);
}

MonitorEnd::~MonitorEnd() {
  if (tcp_) drop_client();
  if (listen_ >= 0) close(listen_);
}

std::string MonitorEnd::where() const {
  return tcp_ ? "127.0.0.1:" + std::to_string(port_) : std::string("standard input");
}

void MonitorEnd::drop_client() {
  if (in_ >= 0) close(in_);
  in_ = out_ = -1;
  line_.clear();
  overlong_ = false;
}

// Waits about 1 ms after a write that cannot proceed, so a stalled reader costs the run roughly
// 100 ms at most. MSG_NOSIGNAL turns a vanished client into an error instead of a fatal SIGPIPE.
void MonitorEnd::send(const std::string& s) {
  if (out_ < 0) return;
  size_t off = 0;
  // Replies are small; a client that does not read them loses the rest.
  for (int tries = 0; off < s.size() && tries < 100; tries++) {
    ssize_t n = tcp_ ? ::send(out_, s.data() + off, s.size() - off, MSG_NOSIGNAL) : write(out_, s.data() + off, s.size() - off);
    if (n > 0) off += (size_t)n;
    else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    else usleep(1000);
  }
}

void MonitorEnd::poll() {
  if (tcp_ && in_ < 0) {
    // SOCK_NONBLOCK applies to the new client; the read loop below relies on it to end with
    // EAGAIN.
    int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return;
    in_ = out_ = c;
    if (on_message) on_message("monitor: a client attached on " + where());
    send(kPrompt);
  }
  if (in_ < 0 || eof_) return;
  char buf[512];
  for (;;) {
    ssize_t n = read(in_, buf, sizeof buf);
    if (n == 0) {
      if (tcp_) {
        if (on_message) on_message("monitor: the client went away");
        drop_client();
      } else {
        eof_ = true;
      }
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      if (tcp_) drop_client();
      else eof_ = true;
      return;
    }
    for (ssize_t i = 0; i < n; i++) {
      char c = buf[i];
      if (c == '\n') {
        // Accepts CR LF line ends too.
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        std::string reply = overlong_ ? "error: a line of more than " + std::to_string(kMaxLine) + " bytes\n"
                                      : on_line ? on_line(line_) : "";
        line_.clear();
        overlong_ = false;
        send(reply + kPrompt);
        if (in_ < 0) return;   // the command ended the client (quit)
      } else if (line_.size() < kMaxLine) {
        line_ += c;
      } else {
        // The excess is dropped until the newline, which then brings the error instead of running
        // a cut-off command.
        overlong_ = true;
      }
    }
  }
}

}  // namespace vb
