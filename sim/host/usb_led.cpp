#include "sim/host/usb_led.h"

#include "usb/ledpacket.h"

namespace vb {

UsbLedSender::UsbLedSender(UsbHost& host) : host_(host) {
  host_.on_event([this](UsbHost::Event e) {
    if (e == UsbHost::Event::Configured) flush();
  });
}

std::vector<uint8_t> UsbLedSender::packet(uint16_t word) {
  std::vector<uint8_t> p(LEDCMD_SIZE);
  LedCmdBuild(p.data(), word);
  return p;
}

void UsbLedSender::send(uint16_t word) {
  queue_.push_back(word);
  if (host_.state() == UsbHost::State::Configured) flush();
}

void UsbLedSender::flush() {
  while (!queue_.empty()) {
    uint16_t w = queue_.front();
    queue_.pop_front();
    in_flight_++;
    host_.bulk_out(kEndpoint, packet(w), [this, w](const UsbResult& r) {
      in_flight_--;
      if (on_sent) on_sent(w, r);
    });
  }
}

}  // namespace vb
