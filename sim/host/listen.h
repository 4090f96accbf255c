// A listening TCP socket for the far ends that serve on this machine (the
// gdb stub, serial ends on TCP, the monitor console, USB/IP): bound to an
// IPv4 address (the loopback address unless the caller says otherwise),
// SO_REUSEADDR so a restarted vboard gets its port back at once.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace vb {

// Returns the socket (close-on-exec, non-blocking if asked) and the port it
// got in *bound (port 0 asks the system for a free one).  Throws
// std::runtime_error "WHAT: cannot listen on ADDR:PORT: reason".
int listen_tcp(const std::string& what, uint16_t port, uint16_t* bound, bool nonblock = true,
               uint32_t addr = INADDR_LOOPBACK, int backlog = 1);

}  // namespace vb
