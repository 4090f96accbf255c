// The PC's part in the board's LED control, on the virtual USB host: LED
// words become LED command packets (usb/ledpacket.h) sent as bulk OUT
// transfers to endpoint 2, the pipe the PC's driver calls PIPE01.  Words
// given before the device is configured wait for it and go out in order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/host/usbhost.h"

namespace vb {

// An LED word as the command line gives it: decimal ("14") or hexadecimal
// with 0x ("0x0e"), 0 to 0xffff; no sign, blanks, octal or other bases.
// False on anything else.
bool parse_led_word(const std::string& s, uint16_t& word);

class UsbLedSender {
 public:
  static constexpr uint8_t kEndpoint = 2;   // endpoint 2 OUT

  // The sender may be destroyed before the host: the host's later events
  // and the ends of its transfers then find nothing to call.
  explicit UsbLedSender(UsbHost& host);

  // The packet for one LED word.
  static std::vector<uint8_t> packet(uint16_t word);

  void send(uint16_t word);
  size_t pending() const { return queue_.size() + in_flight_; }
  // Called when a packet's transfer has ended (delivered or not).
  std::function<void(uint16_t word, const UsbResult& r)> on_sent;

  // Whether the device was configured at any time since the sender was
  // made, and what to tell the user about words that never went out
  // (empty when every word was sent).
  bool ever_configured() const { return ever_configured_; }
  std::string unsent_report() const;

 private:
  void flush();
  UsbHost& host_;
  std::deque<uint16_t> queue_;
  size_t in_flight_ = 0;
  bool ever_configured_ = false;
  std::shared_ptr<UsbLedSender*> self_;   // expires with the sender
};

}  // namespace vb
