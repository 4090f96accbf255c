// Lumivo's way to a board on this machine's USB: libusb-1.0.  The board is
// device 0471:0222, named by its node, "/dev/bus/usb/BBB/DDD".  Its one
// interface says it is a mass-storage device, so the kernel's storage
// driver may have bound to it: that driver is detached before the
// interface is claimed, and attached again when Lumivo ends.  The board
// stays claimed from its first open until then (or until it goes away);
// PIPE01 writes go to endpoint 2 OUT as bulk transfers.
#pragma once

#include <map>
#include <string>

#include "pc/linux/access_base.h"

struct libusb_context;
struct libusb_device_handle;

namespace lumivo {

class LibusbAccess : public TransportAccess {
 public:
  static constexpr uint16_t kVendor = 0x0471, kProduct = 0x0222;
  static constexpr int kInterface = 0;
  static constexpr unsigned char kEndpointOut = 0x02;
  static constexpr unsigned kWriteTimeoutMs = 5000;

  LibusbAccess();
  ~LibusbAccess() override;
  bool ok() const { return ctx_ != nullptr; }

 protected:
  bool List(std::vector<std::string>& paths, uint32_t& error) override;
  bool Open(const std::string& path, uint32_t& error) override;
  bool WriteOut(const std::string& path, const uint8_t* data, uint32_t n, uint32_t& written,
                uint32_t& error) override;

 private:
  struct Claimed {
    libusb_device_handle* h = nullptr;
    bool reattach = false;   // a kernel driver was detached from the interface
  };
  void Release(const std::string& path);
  libusb_context* ctx_ = nullptr;
  std::map<std::string, Claimed> claimed_;
};

}  // namespace lumivo
