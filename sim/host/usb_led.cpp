/*
 * Holds LED words until the USB device is configured, then sends each as a bulk OUT packet. send()
 * queues and flush() drains, run either at once or from the host's Configured event. Callbacks
 * given to the host hold only a weak copy of self_, which fails to lock once the sender is gone.
 */
#include "sim/host/usb_led.h"

#include "sim/core/number.h"

#include "usb/ledpacket.h"

namespace vb {

bool parse_led_word(const std::string& s, uint16_t& word) {
  uint64_t v;
  if (!parse_number(s, 0xffff, v)) return false;
  word = (uint16_t)v;
  return true;
}

UsbLedSender::UsbLedSender(UsbHost& host) : host_(host), self_(std::make_shared<UsbLedSender*>(this)) {
  std::weak_ptr<UsbLedSender*> self = self_;
  host_.on_event([self](UsbHost::Event e) {
    auto p = self.lock();
    if (!p || e != UsbHost::Event::Configured) return;
    (*p)->ever_configured_ = true;
    (*p)->flush();
  });
  // A device configured before the sender was made raises no new event, so the flag is taken from
  // the present state.
  if (host_.state() == UsbHost::State::Configured) ever_configured_ = true;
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
    // The word moves from queue_ to in_flight_ before the transfer is submitted, so pending()
    // counts it once throughout.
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

std::string UsbLedSender::unsent_report() const {
  if (pending() == 0) return "";
  std::string n = std::to_string(pending()) + (pending() == 1 ? " LED packet" : " LED packets");
  if (!ever_configured_) return "USB: " + n + " not sent: the board's USB device was never configured";
  if (host_.state() == UsbHost::State::Configured) return "USB: " + n + " still on the way when the run ended";
  return "USB: " + n + " not sent: the board's USB device is no longer configured";
}

}  // namespace vb
