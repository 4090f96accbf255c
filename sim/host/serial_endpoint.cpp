#include "sim/host/serial_endpoint.h"
#include "sim/host/listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/core/number.h"

namespace vb {

bool SerialSpec::parse(const std::string& text, SerialSpec& out) {
  SerialSpec r;
  std::string s = text;
  const std::string kWait = ",wait";
  if (s.size() > kWait.size() && s.compare(s.size() - kWait.size(), kWait.size(), kWait) == 0) {
    s.erase(s.size() - kWait.size());
    r.wait = true;
    if (s != "pty" && s.rfind("tcp:", 0) != 0) return false;
  }
  if (s == "stdio") r.kind = Stdio;
  else if (s == "pty") r.kind = Pty;
  else if (s == "none") r.kind = None;
  else if (s.rfind("tcp:", 0) == 0) {
    uint64_t p;
    if (!parse_number(s.substr(4), 65535, p)) return false;
    r.kind = Tcp;
    r.port = (uint16_t)p;
  } else {
    return false;
  }
  out = r;
  return true;
}

namespace {
void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + strerror(errno)); }
}  // namespace

SerialEndpoint::SerialEndpoint(Board& b, UartHost& host, const SerialSpec& wanted, const std::string& name)
    : board_(b), host_(host), kind_(wanted.kind), name_(name) {
  if (kind_ == SerialSpec::Pty) {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 || grantpt(fd_) < 0 || unlockpt(fd_) < 0) fail(name_ + ": cannot open a pseudo-terminal");
    const char* path = ptsname(fd_);
    if (!path) fail(name_ + ": cannot open a pseudo-terminal");
    where_ = path;
    // Raw, as a serial line: no echo, no line editing, no CR/LF changes.
    slave_ = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) fail(name_ + ": cannot open " + where_);
    struct termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    set_nonblock(fd_);
    if (wanted.wait) {
      // Until a far end opens it nothing holds the pty's other side, so
      // the master reads as hung up (the settings stay with the pty).
      close(slave_);
      slave_ = -1;
    }
  } else if (kind_ == SerialSpec::Tcp) {
    listen_ = listen_tcp(name_, wanted.port, &port_);
    where_ = "127.0.0.1:" + std::to_string(port_);
  } else {
    throw std::invalid_argument(name_ + ": a serial endpoint is a pty or a TCP port");
  }
  wait_ = wanted.wait;
  host_.on_byte = [this](uint8_t c) { to_host(c); };
  poll_ = std::make_unique<Event>(b.sched, name_ + " endpoint poll", [this] { poll(); });
  poll_->set_host_poll();
  poll_->arm_in(kPoll);
}

SerialEndpoint::~SerialEndpoint() {
  host_.on_byte = nullptr;
  if (fd_ >= 0) close(fd_);
  if (slave_ >= 0) close(slave_);
  if (listen_ >= 0) close(listen_);
}

bool SerialEndpoint::far_end_open() {
  if (!wait_ || opened_) return true;
  if (kind_ == SerialSpec::Tcp) {
    poll();   // takes a client that has connected
    opened_ = tcp_client_;
  } else {
    struct pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, 0);
    if (!(p.revents & POLLHUP)) {
      opened_ = true;
      // Held open from now on, so that the pty stays as it is when the
      // far end closes it for a while.
      slave_ = open(where_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
  }
  if (opened_ && on_message) on_message(name_ + ": far end open on " + where_ + ": the board starts");
  return opened_;
}

// Needs an open fd_. With tcp_client_ false, the next poll accepts a new client.
void SerialEndpoint::drop_tcp_client() {
  close(fd_);
  fd_ = -1;
  tcp_client_ = false;
  if (on_message) on_message(name_ + ": client on " + where_ + " gone");
}

void SerialEndpoint::to_host(uint8_t c) {
  if (fd_ < 0) return;   // nobody attached: the character is lost on the line
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would arrive.
  ssize_t n = kind_ == SerialSpec::Tcp ? send(fd_, &c, 1, MSG_NOSIGNAL) : write(fd_, &c, 1);
  if (n == 1) return;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // Noted once, not for each lost byte. A new TCP client clears the flag.
    if (!dropped_noted_) {
      dropped_noted_ = true;
      board_.log.note(board_.now(), name_ + ": the host side does not read (" + where_ +
                                        "): characters from the board are dropped");
    }
    return;
  }
  // Other errors mean the TCP client is gone. A pty stays open, so a program can attach to it
  // later.
  if (kind_ == SerialSpec::Tcp) drop_tcp_client();
}

void SerialEndpoint::poll() {
  if (kind_ == SerialSpec::Tcp && !tcp_client_) {
    // The listening socket does not block, so this returns -1 when nobody is waiting.
    int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) {
      int one = 1;
      // Bytes go out one at a time; without this, TCP could hold them back to gather larger
      // packets.
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = c;
      tcp_client_ = true;
      dropped_noted_ = false;
      if (on_message) on_message(name_ + ": client attached on " + where_);
    }
  } else if (kind_ == SerialSpec::Tcp) {
    // One client at a time: a second one is turned away.
    int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) close(c);
  }
  // Read only what the board is ready for: the next bytes once the last
  // ones have gone (the host side's own buffer holds the rest).
  if (fd_ >= 0 && !host_.sending()) {
    char buf[256];
    ssize_t n = kind_ == SerialSpec::Tcp ? recv(fd_, buf, sizeof buf, 0) : read(fd_, buf, sizeof buf);
    if (n > 0) host_.send(std::string(buf, (size_t)n), true);
    else if (n == 0 && kind_ == SerialSpec::Tcp) drop_tcp_client();
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EIO && kind_ == SerialSpec::Tcp)
      drop_tcp_client();
  }
  poll_->arm_in(kPoll);
}

}  // namespace vb
