/*
 * Opens, binds and listens on a TCP socket in one call, and turns a failure of these steps into an
 * exception that carries the system's reason.
 */
#include "sim/host/listen.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vb {

int listen_tcp(const std::string& what, uint16_t port, uint16_t* bound, bool nonblock, uint32_t addr,
               int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblock ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) throw std::runtime_error(what + ": socket: " + strerror(errno));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(addr);
  if (bind(fd, (sockaddr*)&a, sizeof a) < 0 || ::listen(fd, backlog) < 0) {
    // errno is copied first because close and inet_ntop may overwrite it.
    std::string why = strerror(errno);
    close(fd);
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    throw std::runtime_error(what + ": cannot listen on " + ip + ":" + std::to_string(port) + ": " + why);
  }
  socklen_t len = sizeof a;
  // Reads the address back from the socket, so that a request for port 0 reports the port the
  // system chose.
  getsockname(fd, (sockaddr*)&a, &len);
  if (bound) *bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace vb
