// Where the far end of a UART goes on the host: the terminal (stdio, see
// terminal.h), a pseudo-terminal that picocom, minicom or a script opens,
// a TCP port on the loopback interface, or nowhere (the UART sends into
// the void and reads nCTS asserted, as with no cable fitted).
//
// A pty or TCP end is the UART's host end (UartHost) with its bytes going
// to and from a file descriptor: the host end still decodes what the board
// sends at its own line rate, so a board programmed for another rate still
// shows as garbage with a warning.  Bytes from the host are sent paced
// (each waits until the board's receiver has taken the previous one) and
// read from the descriptor only as fast as the board takes them.  Bytes
// the board sends while nobody listens (no TCP client, a pty's buffer full)
// are dropped, as on an open line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/board/board.h"
#include "sim/host/uart_host.h"

namespace vb {

struct SerialSpec {
  enum Kind { Stdio, Pty, Tcp, None } kind = Stdio;
  uint16_t port = 0;       // Tcp: 0 = a free port the system picks
  bool wait = false;       // Pty, Tcp: the board waits at reset until a far end has opened
  // "stdio", "pty", "tcp:PORT" (0-65535, decimal or 0x hex), "none";
  // "pty,wait" and "tcp:PORT,wait".
  static bool parse(const std::string& s, SerialSpec& out);
};

class SerialEndpoint {
 public:
  // Connects `host` (the far end of one of board b's UARTs) to a new pty
  // or a listening TCP port.  Throws std::runtime_error when it cannot.
  SerialEndpoint(Board& b, UartHost& host, const SerialSpec& wanted, const std::string& name);
  ~SerialEndpoint();
  SerialEndpoint(const SerialEndpoint&) = delete;
  SerialEndpoint& operator=(const SerialEndpoint&) = delete;

  // "/dev/pts/5" or "127.0.0.1:5555": where to attach.
  const std::string& where() const { return where_; }
  const std::string& name() const { return name_; }   // "UART1"
  uint16_t port() const { return port_; }
  bool client_attached() const { return fd_ >= 0 && (kind_ == SerialSpec::Pty || tcp_client_); }
  // With ",wait": true once a far end has opened the pty or connected to
  // the port (looked at now, without waiting); the run holds the board at
  // reset until then.  Without it: true.
  bool far_end_open();
  bool waits() const { return wait_; }
  // Lines for the person (a client attached or gone).
  std::function<void(const std::string&)> on_message;

  // The host side is looked at every kPoll of board time.
  static constexpr Ps kPoll = kPsPerMs;

 private:
  void poll();
  void to_host(uint8_t c);
  void drop_tcp_client();

  Board& board_;
  UartHost& host_;
  SerialSpec::Kind kind_;
  std::string name_, where_;
  uint16_t port_ = 0;
  int fd_ = -1;            // pty master, or the TCP client
  int slave_ = -1;         // the pty's other side, held open so that it stays raw
  int listen_ = -1;
  bool tcp_client_ = false;
  bool wait_ = false, opened_ = false;
  bool dropped_noted_ = false;
  std::unique_ptr<Event> poll_;
};

}  // namespace vb
