// Lumivo's way to a board exported over USB/IP (the Linux kernel's
// protocol, version 1.1.1), spoken here directly over TCP so that no
// kernel module is needed.  The server's device list gives the boards
// (device 0471:0222), named "usbip://HOST:PORT/BUSID".  Opening one imports
// it and enumerates it as a host's USB core would (device descriptor,
// configuration descriptor, SET_CONFIGURATION; SET_ADDRESS is the
// server's); it stays imported until Lumivo ends, or until the server
// drops it.  PIPE01 writes are bulk OUT URBs to endpoint 2.  Every wait on
// the server is bounded (kTimeoutMs).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pc/linux/access_base.h"

namespace lumivo {

class UsbIpAccess : public TransportAccess {
 public:
  static constexpr uint16_t kDefaultPort = 3240;
  static constexpr int kTimeoutMs = 5000;

  UsbIpAccess(std::string host, uint16_t port);
  ~UsbIpAccess() override;

 protected:
  bool List(std::vector<std::string>& paths, uint32_t& error) override;
  bool Open(const std::string& path, uint32_t& error) override;
  bool WriteOut(const std::string& path, const uint8_t* data, uint32_t n, uint32_t& written,
                uint32_t& error) override;

 private:
  struct Imported {
    int fd = -1;
    uint32_t devid = 0;
    uint32_t seqnum = 0;
  };
  int Connect(uint32_t& error);
  // One URB and its reply: status, and IN data into `in` (up to len).
  bool Urb(Imported& s, bool dir_in, uint32_t ep, const uint8_t* setup, const uint8_t* out, uint32_t len,
           std::vector<uint8_t>& in, int32_t& status);
  bool Control(Imported& s, uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length,
               std::vector<uint8_t>& in);
  bool Enumerate(Imported& s, const std::string& path);
  void Drop(const std::string& path);

  std::string host_;
  uint16_t port_;
  std::string prefix_;   // "usbip://HOST:PORT/"
  std::map<std::string, Imported> imported_;
};

// "HOST", "HOST:PORT" -> host and port; false when it is not one.
bool ParseHostPort(const std::string& s, std::string& host, uint16_t& port);

}  // namespace lumivo
