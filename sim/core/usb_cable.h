// The USB cable between a host port and a device's transceiver: the
// transactions a host can run against the function at the other end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vb {

enum class UsbHandshake { Ack, Nak, Stall, None };   // None: no answer
const char* usb_handshake_name(UsbHandshake h);

// What the host can do to the function on its port.  A transaction call is
// the whole transaction (token, data packet, handshake); the host accounts
// for its bus time.
class UsbFunction {
 public:
  virtual ~UsbFunction() = default;
  // The D+ pull-up is connected: the function is attached (full speed).
  virtual bool attached() const = 0;
  // The host starts (true) or ends (false) driving a bus reset (SE0).
  virtual void bus_reset(bool active) = 0;
  // Start of frame, with its 11-bit frame number.
  virtual void sof(uint16_t frame) = 0;
  // SETUP token + DATA0 packet of 8 bytes.
  virtual UsbHandshake setup(uint8_t addr, uint8_t ep, const uint8_t* data) = 0;
  // OUT token + DATA0/DATA1 packet (toggle 0/1).
  virtual UsbHandshake out(uint8_t addr, uint8_t ep, int toggle, const uint8_t* data, size_t n) = 0;
  // IN token.  Ack: `data` and `toggle` hold the function's packet, which
  // stays the function's until the host's ACK reaches it (in_acked, when
  // the packet and the handshake have crossed the wire).  A packet longer
  // than `max` is not acknowledged (babble): the function keeps it, and
  // sends it again at the next IN token.
  virtual UsbHandshake in(uint8_t addr, uint8_t ep, size_t max, int& toggle,
                          std::vector<uint8_t>& data) = 0;
  // The host's ACK of the packet the last IN token to (addr, ep) took.
  virtual void in_acked(uint8_t addr, uint8_t ep) = 0;

  // Set by the host: the function calls them when its pull-up changes and
  // when it drives resume signalling.
  std::function<void()> on_attach_change;
  std::function<void()> on_resume;
};

}  // namespace vb
