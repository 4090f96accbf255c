/*
 * Gives a printable name for each USB handshake, and "?" for a value outside the enumeration.
 */
#include "sim/core/usb_cable.h"

namespace vb {

const char* usb_handshake_name(UsbHandshake h) {
  switch (h) {
    case UsbHandshake::Ack: return "ACK";
    case UsbHandshake::Nak: return "NAK";
    case UsbHandshake::Stall: return "STALL";
    case UsbHandshake::None: return "no answer";
  }
  return "?";
}

}  // namespace vb
