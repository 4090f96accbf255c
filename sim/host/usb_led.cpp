#include "sim/host/usb_led.h"

#include "usb/ledpacket.h"

namespace vb {

UsbLedSender::UsbLedSender(UsbHost& host) : host_(host), self_(std::make_shared<UsbLedSender*>(this)) {
  std::weak_ptr<UsbLedSender*> self = self_;
  host_.on_event([self](UsbHost::Event e) {
    auto p = self.lock();
    if (p && e == UsbHost::Event::Configured) (*p)->flush();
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
  std::weak_ptr<UsbLedSender*> self = self_;
  while (!queue_.empty()) {
    uint16_t w = queue_.front();
    queue_.pop_front();
    in_flight_++;
    host_.bulk_out(kEndpoint, packet(w), [self, w](const UsbResult& r) {
      auto p = self.lock();
      if (!p) return;
      UsbLedSender* s = *p;
      s->in_flight_--;
      if (s->on_sent) s->on_sent(w, r);
    });
  }
}

}  // namespace vb
