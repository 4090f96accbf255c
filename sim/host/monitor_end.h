// Where the monitor console's command lines come from when it is not the
// terminal's (Ctrl-A :): a TCP port on the loopback address, one client at
// a time (vboard --monitor tcp:PORT), or standard input and output when the
// board's console is elsewhere (--monitor stdio).  Each line the client
// sends is one command; the reply follows, then the prompt "(vboard) ".
// Polled: it never blocks the board.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vb {

class MonitorEnd {
 public:
  // "stdio" or "tcp:PORT" (0-65535; 0: a free port the system picks).
  struct Endpoint {
    bool tcp = false;
    uint16_t port = 0;
    static bool parse(const std::string& s, Endpoint& out);
  };
  // Throws std::runtime_error when the port cannot be listened on.
  explicit MonitorEnd(const Endpoint& end);
  ~MonitorEnd();
  MonitorEnd(const MonitorEnd&) = delete;
  MonitorEnd& operator=(const MonitorEnd&) = delete;

  // The command handler: a line in, the reply out.
  std::function<std::string(const std::string&)> on_line;
  // A note for the person (a client came or went).
  std::function<void(const std::string&)> on_message;

  // Accepts a client, reads what has come and answers each whole line.
  void poll();
  std::string where() const;     // "127.0.0.1:5555" or "standard input"
  uint16_t port() const { return port_; }
  bool at_eof() const { return eof_; }   // stdio: standard input has ended

  static constexpr size_t kMaxLine = 4096;   // a longer line is refused

 private:
  void send(const std::string& s);
  void drop_client();
  bool tcp_;
  int listen_ = -1, in_ = -1, out_ = -1;
  uint16_t port_ = 0;
  std::string line_;
  bool overlong_ = false, eof_ = false;
};

}  // namespace vb
