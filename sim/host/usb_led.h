// The PC's part in the board's LED control, on the virtual USB host: LED
// words become LED command packets (usb/ledpacket.h) sent as bulk OUT
// transfers to endpoint 2, the pipe the PC's driver calls PIPE01.  Words
// given before the device is configured wait for it and go out in order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/host/usbhost.h"

namespace vb {

class UsbLedSender {
 public:
  static constexpr uint8_t kEndpoint = 2;   // endpoint 2 OUT

  explicit UsbLedSender(UsbHost& host);

  // The packet for one LED word.
  static std::vector<uint8_t> packet(uint16_t word);

  void send(uint16_t word);
  size_t pending() const { return queue_.size() + in_flight_; }
  // Called when a packet's transfer has ended (delivered or not).
  std::function<void(uint16_t word, const UsbResult& r)> on_sent;

 private:
  void flush();
  UsbHost& host_;
  std::deque<uint16_t> queue_;
  size_t in_flight_ = 0;
};

}  // namespace vb
